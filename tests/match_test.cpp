#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/eval/initial.h"
#include "play/match.h"
#include "play/pgn.h"
#include "player_options.h"
#include "util/file_lock.h"
#include "uci/pipe.h"

namespace {

MatchConfig small_match(const Weights& w) {
  MatchConfig config;
  config.a.weights = &w;
  config.b.weights = &w;
  config.limit.kind = LimitKind::Nodes;
  config.limit.nodes = 400;
  // Quick verdicts keep the games short, also under the sanitizers.
  config.adjudication = {true, true, 400, 2, 20, 3, 16};
  config.games = 8;
  config.concurrency = 2;
  // Small tables, so that replacement decisions (which read the table's age) matter.
  config.a.tt_bits = 12;
  config.b.tt_bits = 12;
  config.openings = {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -",
                     "rnbqkbnr/pp1ppppp/8/2p5/4P3/8/PPPP1PPP/RNBQKBNR w KQkq -",
                     "rnbqkb1r/pppppppp/5n2/8/3P4/8/PPP1PPPP/RNBQKBNR w KQkq -"};
  return config;
}

TEST(Match, FixedNodesGiveTheSameMatchWhateverTheThreadsDo) {
  auto weights = initial_weights();
  std::atomic<bool> stop{false};
  MatchCounts first;
  // With two workers each plays two pairs, in an order the scheduler picks.
  for (unsigned concurrency : {2u, 1u}) {
    MatchConfig config = small_match(*weights);
    config.concurrency = concurrency;
    MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(game_count(r.tally.counts), 8u);
    // Each side's searched moves go to the player that made them, within its budget
    // (checked every 1,000 nodes, so a search may run up to that far past it).
    for (const SearchUse& use : r.tally.search_use) {
      EXPECT_GT(use.moves, 0u);
      EXPECT_GT(mean_of(use.depth, use.moves), 1.0);
      EXPECT_LE(mean_of(use.nodes, use.moves), 400.0 + 1000.0);
    }
    if (concurrency == 2) {
      first = r.tally.counts;
      continue;
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.tally.counts.pairs[i], first.pairs[i]) << i;
    EXPECT_EQ(r.tally.counts.wins, first.wins);
    EXPECT_EQ(r.tally.counts.draws, first.draws);
  }
}

TEST(Match, ASequentialTestStopsAtItsBound) {
  auto weights = initial_weights();
  // B values its men at half their worth: it loses more games than it wins, though not
  // every game, so the pairs spread.
  auto weaker = initial_weights();
  for (Unit& m : weaker->material) m = m * 0.5f;
  std::atomic<bool> stop{false};
  MatchConfig config = small_match(*weights);
  config.b.weights = weaker.get();
  config.games = 400;
  config.concurrency = 1;
  // Bounds of about ±0.1, reached after a few pairs that differ.
  config.sprt = SprtTest{-400, 400, 0.45, 0.45};
  MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.tally.sprt);
  EXPECT_NE(r.tally.sprt->verdict, SprtVerdict::Continue);
  EXPECT_LT(pair_count(r.tally.counts), 200u);
}

TEST(Match, AStoppedMatchCountsWholePairsOnly) {
  // Stopped after the first finished pair: a pair another worker is still playing is
  // dropped, its finished game included, so games are always twice the pairs.
  auto weights = initial_weights();
  std::atomic<bool> stop{false};
  MatchConfig config = small_match(*weights);
  config.openings = {"8/5k2/8/3p4/3P4/8/2K5/7R w - - 0 1"};  // a rook up: adjudicated at once
  MatchResult r = run_match(config, stop, [&](const MatchProgress&) { stop = true; });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.interrupted);
  EXPECT_EQ(game_count(r.tally.counts), 2 * pair_count(r.tally.counts));
  EXPECT_GE(pair_count(r.tally.counts), 1u);
  EXPECT_LT(pair_count(r.tally.counts), 4u);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void expect_same_counts(const MatchProgress& a, const MatchProgress& b) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.counts.pairs[i], b.counts.pairs[i]) << "pairs with " << i << " half points";
  EXPECT_EQ(a.counts.wins, b.counts.wins);
  EXPECT_EQ(a.counts.draws, b.counts.draws);
  EXPECT_EQ(a.counts.losses, b.counts.losses);
  EXPECT_EQ(a.time_losses[0], b.time_losses[0]);
  EXPECT_EQ(a.time_losses[1], b.time_losses[1]);
  ASSERT_EQ(a.sprt.has_value(), b.sprt.has_value());
  if (a.sprt) {
    EXPECT_EQ(a.sprt->verdict, b.sprt->verdict);
    EXPECT_DOUBLE_EQ(a.sprt->llr, b.sprt->llr);
  }
}

// A match stopped after its first finished pair, its log's last line torn as a kill
// leaves it, and resumed at another concurrency ends with the counts, time losses and
// verdict of the match that never stopped, at the pair where its test stopped it.
TEST(Match, AResumedMatchEndsAsAnUninterruptedOne) {
  auto weights = initial_weights();
  // B values its men at half their worth. From these even endings most pairs are two
  // draws, some a draw and a loss: the test of A 200 Elo weaker (H0) against equal (H1)
  // takes a few pairs to accept H1.
  auto weaker = initial_weights();
  for (Unit& m : weaker->material) m = m * 0.5f;
  pipe_run::TempDir dir;
  MatchConfig config = small_match(*weights);
  config.b.weights = weaker.get();
  config.limit.nodes = 200;
  // Small even endings: with quick adjudication the games are short.
  config.openings = {"4k3/ppp2r2/8/8/8/8/PPP2R2/4K3 w - -", "2k5/pp3n2/8/8/8/8/PP3N2/2K5 w - -",
                     "6k1/5ppp/4b3/8/8/4B3/5PPP/6K1 w - -"};
  config.games = 40;
  config.sprt = SprtTest{-200, 0, 0.05, 0.05};
  config.concurrency = 1;
  std::atomic<bool> stop{false};
  config.pair_log = (dir.path / "whole.pairs").string();
  MatchResult whole = run_match(config, stop, [](const MatchProgress&) {});
  ASSERT_TRUE(whole.ok) << whole.error;
  ASSERT_TRUE(whole.tally.sprt);
  EXPECT_NE(whole.tally.sprt->verdict, SprtVerdict::Continue) << "the test should stop the match";
  EXPECT_GE(pair_count(whole.tally.counts), 3u) << "the test should take a few pairs";

  config.pair_log = (dir.path / "stopped.pairs").string();
  config.pgn_path = (dir.path / "stopped.pgn").string();
  config.concurrency = 2;
  MatchResult first = run_match(config, stop, [&](const MatchProgress&) { stop = true; });
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.interrupted);
  ASSERT_LT(pair_count(first.tally.counts), pair_count(whole.tally.counts));
  std::ofstream(config.pair_log, std::ios::app) << "7 2";

  stop = false;
  // A new match may not write into the log of another.
  EXPECT_FALSE(run_match(config, stop, [](const MatchProgress&) {}).ok);
  config.resume = true;
  MatchResult resumed = run_match(config, stop, [](const MatchProgress&) {});
  ASSERT_TRUE(resumed.ok) << resumed.error;
  EXPECT_GE(resumed.pairs_from_log, 1u);
  expect_same_counts(whole.tally, resumed.tally);

  // Resumed once more, the log alone gives the same result and no game is played.
  const auto pgn_bytes = std::filesystem::file_size(config.pgn_path);
  MatchResult again = run_match(config, stop, [](const MatchProgress&) {});
  ASSERT_TRUE(again.ok) << again.error;
  expect_same_counts(whole.tally, again.tally);
  EXPECT_EQ(std::filesystem::file_size(config.pgn_path), pgn_bytes);

  // The log belongs to its players, limit and seed.
  config.seed = 2;
  MatchResult other = run_match(config, stop, [](const MatchProgress&) {});
  EXPECT_FALSE(other.ok);
  EXPECT_NE(other.error.find("another match"), std::string::npos) << other.error;
  EXPECT_NE(other.error.find("'seed'"), std::string::npos) << other.error;
}


// A match of one pair, a rook up from the start: adjudicated at once.
MatchConfig one_pair_match(const Weights& w, const pipe_run::TempDir& dir) {
  MatchConfig config = small_match(w);
  config.games = 2;
  config.concurrency = 1;
  config.openings = {"8/5k2/8/3p4/3P4/8/2K5/7R w - - 0 1"};
  config.pair_log = (dir.path / "m.pairs").string();
  config.pgn_path = (dir.path / "m.pgn").string();
  return config;
}

TEST(Match, ARefusedResumeNamesTheSettingThatDiffers) {
  auto weights = initial_weights();
  auto other_weights = initial_weights();
  other_weights->material[Knight] = other_weights->material[Knight] * 0.9f;
  pipe_run::TempDir dir;
  MatchConfig config = one_pair_match(*weights, dir);
  std::atomic<bool> stop{false};
  ASSERT_TRUE(run_match(config, stop, [](const MatchProgress&) {}).ok);
  // The log records the settings as text, after its format line.
  const std::string log = read_text(config.pair_log);
  EXPECT_EQ(log.rfind("orvane pair log 2\n", 0), 0u) << log;
  EXPECT_NE(log.find("\nlimit nodes 400\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nseed 1\n"), std::string::npos) << log;
  config.resume = true;
  // A torn last line, as a kill leaves it: a refused resume leaves it too.
  std::ofstream(config.pair_log, std::ios::app) << "1 2";
  const std::string torn = read_text(config.pair_log);
  struct Case {
    const char* setting;
    std::function<void(MatchConfig&)> change;
  };
  const Case cases[] = {
      {"'seed'", [](MatchConfig& c) { c.seed = 2; }},
      {"'limit'", [](MatchConfig& c) { c.limit.nodes = 401; }},
      {"'limit'", [](MatchConfig& c) { c.limit = {LimitKind::Clock, 10.0f, 0.1f}; }},
      {"'b-weights'", [&](MatchConfig& c) { c.b.weights = other_weights.get(); }},
      {"'a-hash'", [](MatchConfig& c) { c.a.tt_bits = 13; }},
      {"'a-threads'", [](MatchConfig& c) { c.a.threads = 2; }},
      {"'b-move-overhead'", [](MatchConfig& c) { c.b.move_overhead = 0.01f; }},
      {"'b-draw-score'", [](MatchConfig& c) { c.b.draw_score = 5; }},
      {"'adjudication'", [](MatchConfig& c) { c.adjudication.draw_moves = 4; }},
      {"'chess960'", [](MatchConfig& c) { c.chess960 = true; }},
      {"'openings'", [](MatchConfig& c) { c.openings.push_back("4k3/8/8/8/8/8/8/R3K3 w - - 0 1"); }},
  };
  for (const Case& c : cases) {
    MatchConfig changed = config;
    c.change(changed);
    const MatchResult r = run_match(changed, stop, [](const MatchProgress&) {});
    EXPECT_FALSE(r.ok) << c.setting;
    EXPECT_NE(r.error.find("another match: setting " + std::string(c.setting)), std::string::npos) << r.error;
  }
  EXPECT_EQ(read_text(config.pair_log), torn);
  // The number of games, the test and the names may change: the log alone finishes it.
  MatchConfig more = config;
  more.sprt = SprtTest{0, 10, 0.05, 0.05};
  more.a.name = "new";
  const MatchResult r = run_match(more, stop, [](const MatchProgress&) {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.pairs_from_log, 1u);
  EXPECT_EQ(read_text(config.pair_log), log);
}

TEST(Match, ALogOfAnEarlierBuildResumesByItsHash) {
  // That build's first line for these settings (players without weights, so that no game
  // needs to be played: the log holds the one pair).
  pipe_run::TempDir dir;
  MatchConfig config;
  config.limit.kind = LimitKind::Nodes;
  config.limit.nodes = 400;
  config.adjudication = {true, true, 400, 2, 20, 3, 16};
  config.a.tt_bits = 12;
  config.b.tt_bits = 12;
  config.seed = 7;
  config.games = 2;
  config.openings = {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -"};
  config.pair_log = (dir.path / "old.pairs").string();
  config.resume = true;
  pipe_run::write_file(config.pair_log, "orvane pair log 1 b3c08faf2ffecab1\n0 2 1 0 0\n");
  std::atomic<bool> stop{false};
  const MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.pairs_from_log, 1u);
  EXPECT_EQ(r.tally.counts.pairs[3], 1u);
  config.seed = 8;
  const MatchResult other = run_match(config, stop, [](const MatchProgress&) {});
  EXPECT_FALSE(other.ok);
  EXPECT_NE(other.error.find("earlier build"), std::string::npos) << other.error;
  pipe_run::write_file(config.pair_log, "some other file\n");
  EXPECT_NE(run_match(config, stop, [](const MatchProgress&) {}).error.find("not a pair log"), std::string::npos);
}

TEST(Match, TheLargestGameCountIsPlayedAsItsPairs) {
  // 4294967295 games are 2^31 pairs; counted in 32 bits they were none.
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  MatchConfig config = one_pair_match(*weights, dir);
  config.games = std::numeric_limits<uint32_t>::max();
  std::atomic<bool> stop{false};
  const MatchResult r = run_match(config, stop, [&](const MatchProgress&) { stop = true; });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.tally.pairs_total, uint64_t{1} << 31);
  EXPECT_GE(pair_count(r.tally.counts), 1u);
  EXPECT_TRUE(r.interrupted);
}

TEST(Match, AFailedPgnWriteFailsTheMatch) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  MatchConfig config = one_pair_match(*weights, dir);
  config.pgn_path = "/dev/full";
  std::atomic<bool> stop{false};
  const MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("/dev/full: write failed"), std::string::npos) << r.error;
  // The pair whose games were not written is not logged: a resume plays it again.
  const std::string log = read_text(config.pair_log);
  EXPECT_EQ(log.find("\n0 "), std::string::npos) << log;
}

TEST(Match, ASecondMatchOnOnePairLogIsRefused) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  MatchConfig config = one_pair_match(*weights, dir);
  config.resume = true;
  std::atomic<bool> stop{false};
  {
    // The lock another match would hold while it runs.
    FileLock running;
    std::string error;
    ASSERT_EQ(lock_file(running, config.pair_log, error), LockOutcome::Taken) << error;
    const MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(config.pair_log + ": another match is using this pair log"), std::string::npos) << r.error;
    EXPECT_FALSE(std::filesystem::exists(config.pgn_path));
    EXPECT_EQ(std::filesystem::file_size(config.pair_log), 0u);
  }
  const MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(game_count(r.tally.counts), 2u);
}

TEST(Match, APgnIsContinuedOnlyWithItsPairLog) {
  // A PGN left by an earlier match, with its pair log gone or never kept: a new log
  // would append this match's games to the other's. The match is refused and leaves
  // both files as they were.
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  const std::string earlier = "[Event \"earlier\"]\n\n1. e4 {adjudication: draw} 1/2-1/2\n\n";
  std::atomic<bool> stop{false};
  for (bool resume : {false, true})
    for (bool keep_log : {true, false}) {
      MatchConfig config = one_pair_match(*weights, dir);
      config.resume = resume && keep_log;
      if (!keep_log) config.pair_log.clear();
      pipe_run::write_file(config.pgn_path, earlier);
      const MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
      EXPECT_FALSE(r.ok) << resume << keep_log;
      EXPECT_NE(r.error.find(config.pgn_path + ": holds the games of an earlier match"), std::string::npos) << r.error;
      EXPECT_EQ(read_text(config.pgn_path), earlier);
      EXPECT_FALSE(std::filesystem::exists(dir.path / "m.pairs"));
    }
  // With its own log the PGN grows on a resume.
  MatchConfig config = one_pair_match(*weights, dir);
  std::filesystem::remove(config.pgn_path);
  ASSERT_TRUE(run_match(config, stop, [](const MatchProgress&) {}).ok);
  const auto bytes = std::filesystem::file_size(config.pgn_path);
  config.resume = true;
  config.games = 4;
  ASSERT_TRUE(run_match(config, stop, [](const MatchProgress&) {}).ok);
  EXPECT_GT(std::filesystem::file_size(config.pgn_path), bytes);
}

// A resume cuts the PGN back to the games of the pairs its log holds: a kill inside the
// last pair's PGN write tears its games, and a kill between its PGN write and its log
// line leaves them whole but unlogged. Either way the pair is played again and the
// resumed PGN is the uninterrupted one, each round once and every game with its result.
TEST(Match, AResumeCutsThePgnBackToThePairsOfItsLog) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  MatchConfig config = one_pair_match(*weights, dir);
  config.games = 4;
  std::atomic<bool> stop{false};
  ASSERT_TRUE(run_match(config, stop, [](const MatchProgress&) {}).ok);
  const std::string pgn = read_text(config.pgn_path), log = read_text(config.pair_log);
  ASSERT_EQ(whole_pgn_games(pgn).size(), 4u);
  const std::string log_without_last = log.substr(0, log.rfind('\n', log.size() - 2) + 1);
  ASSERT_EQ(log_without_last.find("\n1 "), std::string::npos);  // pair 1 is the one to play again
  ASSERT_NE(log_without_last.find("\n0 "), std::string::npos);
  config.resume = true;
  for (std::size_t cut : {std::size_t{0}, std::size_t{300}}) {
    pipe_run::write_file(config.pgn_path, pgn.substr(0, pgn.size() - cut));
    pipe_run::write_file(config.pair_log, log_without_last);
    const MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.pairs_from_log, 1u) << cut;
    EXPECT_EQ(read_text(config.pgn_path), pgn) << "cut " << cut;
    EXPECT_EQ(read_text(config.pair_log), log) << "cut " << cut;
  }
}

// Matches of adjoining ranges of pairs play each pair as the whole match does: their
// pair logs together hold the whole match's lines, and each counts its own pairs only.
TEST(Match, RangesOfPairsJoinIntoTheWholeMatch) {
  auto weights = initial_weights();
  auto weaker = initial_weights();
  for (Unit& m : weaker->material) m = m * 0.5f;
  pipe_run::TempDir dir;
  std::atomic<bool> stop{false};
  // The pair lines of a log, after its header of settings.
  const auto log_lines = [](const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] >= '0' && line[0] <= '9') lines.push_back(line);
    return lines;
  };
  MatchConfig config = small_match(*weights);
  config.b.weights = weaker.get();
  config.games = 10;
  config.pair_log = (dir.path / "whole.pairs").string();
  MatchResult whole = run_match(config, stop, [](const MatchProgress&) {});
  ASSERT_TRUE(whole.ok) << whole.error;
  std::vector<std::string> expected = log_lines(config.pair_log);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 5u);

  std::vector<std::string> joined;
  uint64_t pairs = 0;
  for (auto [first, end] : {std::pair{0u, 2u}, std::pair{2u, 5u}}) {
    config.first_pair = first;
    config.games = 2 * end;
    config.pair_log = (dir.path / ("part" + std::to_string(first) + ".pairs")).string();
    MatchResult r = run_match(config, stop, [](const MatchProgress&) {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.tally.pairs_total, end - first);
    EXPECT_EQ(pair_count(r.tally.counts), end - first);
    pairs += pair_count(r.tally.counts);
    std::vector<std::string> lines = log_lines(config.pair_log);
    joined.insert(joined.end(), lines.begin(), lines.end());
  }
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(pairs, 5u);
  EXPECT_EQ(joined, expected);
}

TEST(Match, PairLogLinesReadBackAndBadOnesAreRefused) {
  PairOutcome p;
  p.index = 12345678901ull;
  p.first = 2;
  p.second = 1;
  p.time_losses[1] = 1;
  std::string line = pair_log_line(p);
  ASSERT_EQ(line.back(), '\n');
  line.pop_back();
  const std::optional<PairOutcome> back = read_pair_log_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->index, p.index);
  EXPECT_EQ(back->first, 2);
  EXPECT_EQ(back->second, 1);
  EXPECT_EQ(back->time_losses[0], 0u);
  EXPECT_EQ(back->time_losses[1], 1u);
  for (const char* bad : {"", "1 2 1 0", "1 3 1 0 0", "1 2 1 0 0 0", "1 2 -1 0 0", "1 2 1 2 1", "x 2 1 0 0"})
    EXPECT_FALSE(read_pair_log_line(bad)) << bad;
}

TEST(Match, OpeningOrderIsAShuffleFixedByTheSeed) {
  std::vector<std::size_t> a = opening_order(50, 7), b = opening_order(50, 7), c = opening_order(50, 8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  std::sort(a.begin(), a.end());
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(a[i], i);
}

TEST(Match, BothPlayersOfAGameGetTheirOwnSearchSeed) {
  // The search threads are seeded from the player's thread counter; even game seeds once
  // gave both players the same counter.
  auto weights = initial_weights();
  PlayerConfig config;
  config.weights = weights.get();
  config.tt_bits = 12;
  Player white(config), black(config);
  for (uint64_t game_seed = 0; game_seed < 64; ++game_seed) {
    white.new_game(player_seed(game_seed, White));
    black.new_game(player_seed(game_seed, Black));
    EXPECT_NE(white.engine->thread_counter.load(), black.engine->thread_counter.load()) << game_seed;
  }
}

TEST(GameClock, EveryMoveRecordsItsBudgetAndTheClockBeforeIt) {
  auto weights = initial_weights();
  PlayerConfig config;
  config.weights = weights.get();
  config.tt_bits = 12;
  config.move_overhead = 0.005f;  // below the increment, so that every budget is positive
  Player white(config), black(config);
  white.new_game(1);
  black.new_game(2);
  MoveLimit limit;
  limit.kind = LimitKind::Clock;
  limit.base = 0.3f;
  limit.increment = 0.01f;
  const Board start = parse_fen("8/5k2/8/3p4/3P4/8/2K5/7R w - - 0 1", *white.engine);
  const GameRecord game = play_game(start, white, black, limit, {true, true, 400, 2, 20, 3, 16});
  ASSERT_FALSE(game.moves.empty());
  float clocks[2] = {limit.base, limit.base};
  Side us = start.side_to_move;
  auto check = [&](const PlayedMove& m) {
    EXPECT_FLOAT_EQ(m.clock, clocks[us]);
    // The hard budget never reaches past the clock less the overhead.
    EXPECT_LE(m.budget, m.clock - config.move_overhead + 1e-6f);
    if (m.searched && m.clock > 2 * config.move_overhead) {
      EXPECT_GT(m.budget, 0.0f);
    }
    clocks[us] = clocks[us] - m.seconds + limit.increment;
    us = us == White ? Black : White;
  };
  for (const PlayedMove& m : game.moves) check(m);
  // A loss on time keeps the move that came too late.
  EXPECT_EQ(game.late_move.has_value(), game.reason == EndReason::TimeForfeit);
  if (game.late_move) {
    EXPECT_EQ(game.time_loser, us);
    EXPECT_FLOAT_EQ(game.late_move->clock, clocks[us]);
    EXPECT_GT(game.late_move->seconds, game.late_move->clock);
  }
}

// The adjudication both game loops share: the streaks it counts, their bounds and what
// restarts them. Each case's verdict comes with its last score and not before.
TEST(Adjudicator, CountsStreaksOfWonAndDeadScores) {
  using Verdict = std::optional<std::pair<GameResult, EndReason>>;
  const Adjudication quick{true, true, 400, 2, 20, 3, 16};  // wins in 4 plies, draws in 6 from ply 16
  Adjudication no_wins = quick, no_draws = quick;
  no_wins.wins = false;
  no_draws.draws = false;
  const Verdict white{{GameResult::WhiteWins, EndReason::AdjudicatedWin}};
  const Verdict black{{GameResult::BlackWins, EndReason::AdjudicatedWin}};
  const Verdict draw{{GameResult::Draw, EndReason::AdjudicatedDraw}};
  struct Case {
    const char* name;
    Adjudication rules;
    int first_ply;
    std::vector<int> white_scores;  // one a ply from first_ply on
    Verdict verdict;
  };
  const Case cases[] = {
      {"four plies at or beyond the win score", quick, 1, {400, 900, 450, 401}, white},
      {"three are not enough", quick, 1, {500, 500, 500}, std::nullopt},
      {"a score inside the bound restarts the streak", quick, 1, {500, 500, 399, 500, 500, 500}, std::nullopt},
      {"a change of sign restarts it", quick, 1, {500, 500, 500, -500, -500, -500, -400}, black},
      {"six quiet plies from the draw ply", quick, 16, {20, -20, 0, 5, -5, 20}, draw},
      {"quiet plies before it do not count", quick, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"... and from it they do", quick, 12, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, draw},
      {"a score beyond the draw score restarts the count", quick, 16, {0, 0, 0, 21, 0, 0, 0, 0, 0}, std::nullopt},
      {"wins off", no_wins, 1, {500, 500, 500, 500, 500, 500}, std::nullopt},
      {"draws off", no_draws, 16, {0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    Adjudicator adjudicator(c.rules);
    for (std::size_t i = 0; i < c.white_scores.size(); ++i) {
      adjudicator.observe(c.white_scores[i], c.first_ply + static_cast<int>(i));
      const bool last = i + 1 == c.white_scores.size();
      EXPECT_EQ(adjudicator.verdict(), last ? c.verdict : std::nullopt) << c.name << ", score " << i;
    }
  }
}

TEST(MatchOptions, ThePlayerOptionsAreTheEnginesAndRefuseWhatItWouldClamp) {
  // Each value the engine takes as it is gives the engine's own reading; one that
  // "setoption" would clamp (Hash 0 counts as 1, Hash 40000 as 32768) is refused.
  struct Case {
    const char* name;
    const char* value;
    bool ok;
  };
  const Case cases[] = {
      {"Hash", "0", false},          {"Hash", "1", true},           {"Hash", "15", true},
      {"Hash", "100", true},         {"Hash", "32768", true},       {"Hash", "32769", false},
      {"Hash", "40000", false},      {"Hash", "-1", false},         {"Threads", "0", false},
      {"Threads", "1", true},        {"Threads", "64", true},       {"Threads", "65", false},
      {"Move Overhead", "0", true},  {"MoveOverhead", "10000", true}, {"Move Overhead", "10001", false},
      {"Draw Score", "-100", true},  {"DrawScore", "100", true},    {"Draw Score", "101", false},
      {"Draw Score", "-101", false}, {"Draw Score", "1.5", false},  {"Ponder", "1", false},
  };
  for (const Case& c : cases) {
    PlayerConfig player;
    EXPECT_EQ(set_player_option(player, c.name, c.value), c.ok) << c.name << " " << c.value;
    if (!c.ok) continue;
    const std::string name = c.name;
    if (name == "Hash") {
      EXPECT_EQ(player.tt_bits, parse_hash_bits(c.value));
    } else if (name == "Threads") {
      EXPECT_EQ(player.threads, parse_threads(c.value));
    } else if (name.find("Overhead") != std::string::npos) {
      EXPECT_EQ(player.move_overhead, parse_move_overhead(c.value));
    } else {
      EXPECT_EQ(player.draw_score, parse_draw_score(c.value));
    }
  }
  EXPECT_EQ(parse_hash_bits("0"), uint8_t{16});
  EXPECT_EQ(parse_hash_bits("40000"), uint8_t{31});
}

}  // namespace
