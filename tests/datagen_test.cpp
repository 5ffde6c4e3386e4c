#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include <sys/resource.h>

#include "engine/eval/eval.h"
#include "engine/eval/initial.h"
#include "game/rule.h"
#include "play/datagen.h"
#include "play/run_file.h"
#include "test_engine.h"
#include "uci/pipe.h"
#include "util/file_lock.h"

namespace {

const char* const POSITIONS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K3 b - - 0 1",
    "1nbqkb1r/1ppp1ppp/4pn2/1P6/8/8/2PPPPPP/BN1QKBNR b Kk - 0 1",
};

// Small, even endings: with quick adjudication the games end within a few dozen plies,
// which keeps the sanitizer builds quick.
const std::vector<std::string> SHORT_GAME_OPENINGS = {
    "4k3/ppp2r2/8/8/8/8/PPP2R2/4K3 w - -",
    "2k5/pp3n2/8/8/8/8/PP3N2/2K5 w - -",
    "6k1/5ppp/4b3/8/8/4B3/5PPP/6K1 w - -",
};

// The short-game openings as a file in `dir`, for runs of the real tool.
std::string write_short_game_openings(const std::filesystem::path& dir) {
  const std::string path = (dir / "openings.epd").string();
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (const std::string& line : SHORT_GAME_OPENINGS) std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
  return path;
}

// A run of a few short games at a tiny node budget with the hand-set weights.
DatagenConfig tiny_run(const Weights& weights, uint32_t games, const std::filesystem::path& out) {
  DatagenConfig config;
  config.games = games;
  config.nodes = 300;
  config.weights = &weights;
  config.out = out.string();
  config.openings = SHORT_GAME_OPENINGS;
  config.random_plies = 2;
  config.adjudication = {true, true, 400, 2, 20, 3, 16};
  return config;
}

void no_progress(const DatagenProgress&) {}

TEST(DataRecord, PackedPositionsUnpackToTheSameMenAndSide) {
  const Engine& engine = test_engine();
  for (const char* fen : POSITIONS) {
    Board b = parse_fen(fen, engine);
    ASSERT_TRUE(b.valid()) << fen;
    DataRecord r = pack_record(b, {-123, GameResult::WhiteWins, 0xABCDEF, 300, 77, true});
    Board back;
    ASSERT_TRUE(unpack_board(r, engine, back)) << fen;
    for (Square s = 0; s < 64; ++s) {
      EXPECT_EQ(back.squares[s].side, b.squares[s].side) << fen << " square " << int(s);
      if (!b.square_is_empty(s)) {
        EXPECT_EQ(back.squares[s].piece, b.squares[s].piece) << fen;
      }
    }
    EXPECT_EQ(back.hash, b.hash);
    EXPECT_EQ(back.side_to_move, b.side_to_move);
    EXPECT_EQ(record_side_to_move(r), b.side_to_move);
    EXPECT_EQ(r.score, -123);
    EXPECT_EQ(record_result(r), GameResult::WhiteWins);
    EXPECT_EQ(record_game(r), 0xABCDEFu);
    EXPECT_EQ(r.ply, 255);  // capped
    EXPECT_EQ(r.game_moves, 39);
    EXPECT_TRUE(record_is_last_of_game(r));
  }
}

// Every way a record can fail to be one the writer makes, with its fault; unpack_board
// refuses exactly those.
TEST(DataRecord, CorruptRecordsAreRefusedWithTheirFault) {
  const Board start = parse_fen(POSITIONS[0], test_engine());
  const DataRecord good = pack_record(start, {0, GameResult::Draw, 0, 0, 0, false});
  const struct {
    const char* fault;
    void (*spoil)(DataRecord&);
  } cases[] = {
      // The men are taken square by square, a1 a2 a7 a8 b1 ...: nibble 0 is the rook on
      // a1, 1 the pawn on a2, 2 the pawn on a7, 3 the rook on a8.
      {"more than 32 men", [](DataRecord& r) { r.occupied |= bit(2); }},
      {"a man of no kind", [](DataRecord& r) { r.pieces[0] = 0x07; }},
      {"men beyond its occupied squares", [](DataRecord& r) { r.occupied &= ~bit(1); }},
      {"not one white king", [](DataRecord& r) { r.pieces[0] = 0x05; }},
      {"not one black king", [](DataRecord& r) { r.pieces[1] = 0xBD; }},
      {"a pawn on the first or last rank", [](DataRecord& r) { r.pieces[0] = 0x00; }},
      {"no result", [](DataRecord& r) { r.info |= 3; }},
      {"flags the format does not have", [](DataRecord& r) { r.info |= 0x40; }},
  };
  Board b;
  EXPECT_EQ(record_fault(good), nullptr);
  EXPECT_TRUE(unpack_board(good, test_engine(), b));
  for (const auto& c : cases) {
    DataRecord r = good;
    c.spoil(r);
    ASSERT_NE(record_fault(r), nullptr) << c.fault;
    EXPECT_STREQ(record_fault(r), c.fault);
    EXPECT_FALSE(unpack_board(r, test_engine(), b)) << c.fault;
  }
  EXPECT_FALSE(unpack_board(DataRecord{}, test_engine(), b));  // no men at all
}

// A record of the start position in game `game` at ply `ply` of `plies`, flagged last or not.
DataRecord game_record(uint32_t game, int ply, bool last, GameResult result = GameResult::Draw, int plies = 80) {
  static const Board start = parse_fen(POSITIONS[0], test_engine());
  return pack_record(start, {0, result, game, ply, plies, last});
}

// A game ends at its flagged record, and also where the records stop being one game's: a
// torn game is left out, whatever follows it.
TEST(DataRecord, GamesSplitAtTheirLastRecordAndWhereAGameBreaks) {
  using R = GameResult;
  const struct {
    const char* what;
    std::vector<DataRecord> records;
    std::vector<GameSpan> games;
  } cases[] = {
      {"whole games", {game_record(4, 0, false), game_record(4, 3, true), game_record(5, 1, true)}, {{0, 2}, {2, 1}}},
      {"a torn tail", {game_record(4, 0, true), game_record(5, 0, false), game_record(5, 2, false)}, {{0, 1}}},
      {"another number", {game_record(4, 0, false), game_record(4, 1, false), game_record(7, 2, true)}, {{2, 1}}},
      {"the same number, plies from the start",
       {game_record(4, 10, false), game_record(4, 11, false), game_record(4, 2, false), game_record(4, 6, true)},
       {{2, 2}}},
      {"the same ply twice", {game_record(4, 3, false), game_record(4, 3, true)}, {{1, 1}}},
      {"plies at the cap", {game_record(4, 254, false), game_record(4, 300, false), game_record(4, 400, true)},
       {{0, 3}}},
      {"another result", {game_record(4, 0, false), game_record(4, 1, true, R::WhiteWins)}, {{1, 1}}},
      {"another length", {game_record(4, 0, false, R::Draw, 80), game_record(4, 1, true, R::Draw, 90)}, {{1, 1}}},
      {"nothing whole", {game_record(4, 0, false)}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<GameSpan> games = split_games(c.records);
    ASSERT_EQ(games.size(), c.games.size()) << c.what;
    for (std::size_t g = 0; g < games.size(); ++g) {
      EXPECT_EQ(games[g].first, c.games[g].first) << c.what;
      EXPECT_EQ(games[g].size, c.games[g].size) << c.what;
    }
    const std::size_t end = games.empty() ? 0 : games.back().first + games.back().size;
    EXPECT_EQ(complete_prefix(c.records), end) << c.what;
  }
}

// A file that is not whole records, or mostly records of no position, is refused naming
// the first bad record; a few bad ones pass, and --stats tells them.
TEST(DataFile, GarbageAndShortFilesAreRefusedNamingTheFirstBadRecord) {
  pipe_run::TempDir dir;
  std::vector<DataRecord> good;
  for (int i = 0; i < 40; ++i) good.push_back(game_record(i / 4, i % 4, i % 4 == 3));
  std::string noise(1000003, '\0');
  std::mt19937_64 random(5);
  for (char& c : noise) c = static_cast<char>(random());
  const auto bytes = [](const std::vector<DataRecord>& records) {
    return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(DataRecord));
  };
  std::vector<DataRecord> few_bad = good, many_bad = good;
  for (int i : {7, 9, 30}) few_bad[i].info |= 3;
  for (int i = 5; i < 16; ++i) many_bad[i].pieces[3] = 0xEE;
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // null: read
    TornRecord torn = TornRecord::Refuse;
  } cases[] = {
      {"noise.bin", noise,
       "noise.bin: 1000003 bytes, not a whole number of 32-byte records: record 31250 is cut short after 3 bytes"},
      {"records-of-noise.bin", noise.substr(0, 1000000),
       "records-of-noise.bin: not a data file: 31250 of its 31250 records describe no position; the first is "
       "record 0: "},
      {"torn.bin", bytes(good) + "abc",
       "torn.bin: 1283 bytes, not a whole number of 32-byte records: record 40 is cut short after 3 bytes"},
      {"torn-resumed.bin", bytes(good) + "abc", nullptr, TornRecord::Allow},
      {"many-bad.bin", bytes(many_bad),
       "many-bad.bin: not a data file: 11 of its 40 records describe no position; the first is record 5: "},
      {"one-bad.bin", bytes({many_bad[5]}),
       "one-bad.bin: not a data file: 1 of its 1 records describe no position; the first is record 0: "},
      {"few-bad.bin", bytes(few_bad), nullptr},
      {"empty.bin", "", nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = (dir.path / c.name).string();
    pipe_run::write_file(path, c.bytes);
    std::string error;
    const auto records = read_data_file(path, error, c.torn);
    if (c.error == nullptr) {
      ASSERT_TRUE(records) << c.name << ": " << error;
      EXPECT_EQ(records->size(), c.bytes.size() / sizeof(DataRecord)) << c.name;
      continue;
    }
    EXPECT_FALSE(records) << c.name;
    EXPECT_EQ(error.rfind(path.substr(0, path.size() - std::strlen(c.name)) + c.error, 0), 0u) << error;
  }
  std::string error;
  const auto few = read_data_file((dir.path / "few-bad.bin").string(), error);
  ASSERT_TRUE(few) << error;
  EXPECT_NE(data_statistics(*few).find("3 records describe no position, skipped; the first is record 7: no result"),
            std::string::npos);

  // The tool says the same and fails.
  const pipe_run::RunResult stats = pipe_run::run({ORVANE_DEV_BINARY, "datagen", "--stats", "noise.bin"}, dir.path, "");
  EXPECT_EQ(stats.exit_code, 1);
  EXPECT_NE(stats.err.find("noise.bin: 1000003 bytes, not a whole number"), std::string::npos) << stats.err;
}

// The score histogram has the same bins on both sides of 0, and each score falls in the
// one its label names: -1000 and -999 are in different bins, as 999 and 1000 are.
TEST(DataFile, StatisticsBinTheScoresAlikeOnBothSides) {
  const int scores[] = {-32000, -1000, -999, -901, -901, -900, -801, -1, 0, 99, 901, 999, 1000, 32000};
  std::vector<DataRecord> records;
  for (int i = 0; i < static_cast<int>(std::size(scores)); ++i) {
    records.push_back(game_record(0, i, i + 1 == static_cast<int>(std::size(scores))));
    records.back().score = static_cast<int16_t>(scores[i]);
  }
  const std::string text = data_statistics(records);
  const std::string histogram = text.substr(text.find("search score"));
  const std::pair<const char*, int> bins[] = {
      {"<= -1000", 2}, {"-999.. -901", 3}, {"-900.. -801", 2}, {"-100..   -1", 1}, {"0..   99", 2},
      {"900..  999", 2}, {">= 1000", 2}, {"-1000..", -1}, {"800..  899", 0},
  };
  for (const auto& [label, count] : bins) {
    const std::size_t at = histogram.find(std::string(label) + " ");
    if (count < 0) {
      EXPECT_EQ(at, std::string::npos) << label << "\n" << histogram;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << label << "\n" << histogram;
    const std::string line = histogram.substr(at, histogram.find('\n', at) - at);
    EXPECT_EQ(std::stoi(line.substr(line.find_last_of(' '))), count) << line;
  }
  // Twenty-two bins, eleven a side of 0.
  EXPECT_EQ(std::count(histogram.begin(), histogram.end(), '\n'), 23) << histogram;
}

TEST(GameRules, Outcomes) {
  const Engine& engine = test_engine();
  struct Case {
    const char* fen;
    std::optional<EndReason> reason;
  } cases[] = {
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", EndReason::Checkmate},
      {"7k/8/6QK/8/8/8/8/8 b - - 0 1", EndReason::Stalemate},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", EndReason::InsufficientMaterial},
      {"4k3/8/8/8/8/8/8/3NK3 w - - 0 1", EndReason::InsufficientMaterial},
      {"2b1k3/8/8/8/8/8/8/3BKB2 w - - 0 1", EndReason::InsufficientMaterial},    // all bishops on light squares
      {"3bk3/8/8/8/8/8/8/3BK3 w - - 0 1", std::nullopt},                       // bishops of both colours
      {"4k3/8/8/8/8/8/8/2N1K1N1 w - - 0 1", std::nullopt},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", std::nullopt},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 100 80", EndReason::FiftyMoves},
  };
  for (const Case& c : cases) {
    Board b = parse_fen(c.fen, engine);
    ASSERT_TRUE(b.valid()) << c.fen;
    b.reversible_plies = std::string_view(c.fen).find(" 100 ") != std::string_view::npos ? 100 : 0;
    auto outcome = rule_outcome(b, {b.position_key()});
    EXPECT_EQ(outcome.has_value(), c.reason.has_value()) << c.fen;
    if (outcome && c.reason) {
      EXPECT_EQ(outcome->second, *c.reason) << c.fen;
    }
  }
  // The third occurrence of a position is a draw, the second is not.
  Board b = parse_fen(POSITIONS[0], engine);
  EXPECT_FALSE(rule_outcome(b, {b.position_key(), b.position_key()}));
  auto third = rule_outcome(b, {b.position_key(), 1, b.position_key(), 2, b.position_key()});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->second, EndReason::Repetition);
}

// Two games at a tiny budget: the file holds exactly the records the games give, they
// read back exactly, and a second run with the same seed writes the same bytes.
TEST(Datagen, SmallRunWritesWholeGamesReproducibly) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  DatagenConfig config = tiny_run(*weights, 2, dir.path / "run0.bin");
  std::atomic<bool> stop{false};
  std::vector<DataRecord> read[2];
  for (int run = 0; run < 2; ++run) {
    config.out = (dir.path / ("run" + std::to_string(run) + ".bin")).string();
    DatagenResult r = run_datagen(config, stop, no_progress);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.games_played, 2u);
    std::string error;
    auto records = read_data_file(config.out, error);
    ASSERT_TRUE(records) << error;
    EXPECT_EQ(records->size(), r.positions);
    EXPECT_EQ(std::filesystem::file_size(config.out), r.positions * sizeof(DataRecord));
    EXPECT_EQ(complete_prefix(*records), records->size());
    read[run] = *records;
  }
  ASSERT_GT(read[0].size(), 0u);
  ASSERT_EQ(read[0].size(), read[1].size());
  EXPECT_EQ(std::memcmp(read[0].data(), read[1].data(), read[0].size() * sizeof(DataRecord)), 0);
  // Every record is a legal, quiet position with both kings and a plain score.
  for (const DataRecord& r : read[0]) {
    Board b;
    ASSERT_TRUE(unpack_board(r, test_engine(), b));
    EXPECT_LE(std::abs(r.score), MATE_BOUND);
    EXPECT_LT(record_game(r), 2u);
  }
  // An existing file is refused without --resume.
  DatagenResult again = run_datagen(config, stop, no_progress);
  EXPECT_FALSE(again.ok);
}

// Runs of adjoining ranges of games, joined and sorted by game, hold the bytes of one run
// of all the games; a range is part of its run's settings, so a resume of another range
// is refused.
TEST(Datagen, RangesOfGamesJoinIntoTheWholeRun) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  std::atomic<bool> stop{false};
  DatagenConfig whole = tiny_run(*weights, 5, dir.path / "whole.bin");
  ASSERT_TRUE(run_datagen(whole, stop, no_progress).ok);
  std::vector<DataRecord> joined;
  std::string error;
  for (auto [first, games] : {std::pair{0u, 2u}, std::pair{2u, 1u}, std::pair{3u, 2u}}) {
    DatagenConfig part = tiny_run(*weights, games, dir.path / ("part" + std::to_string(first) + ".bin"));
    part.first_game = first;
    part.threads = 2;
    DatagenResult r = run_datagen(part, stop, no_progress);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.games_played, games);
    auto records = read_data_file(part.out, error);
    ASSERT_TRUE(records) << error;
    for (const DataRecord& rec : *records) {
      EXPECT_GE(record_game(rec), first);
      EXPECT_LT(record_game(rec), first + games);
    }
    std::stable_sort(records->begin(), records->end(),
                     [](const DataRecord& a, const DataRecord& b) { return record_game(a) < record_game(b); });
    joined.insert(joined.end(), records->begin(), records->end());
  }
  auto all = read_data_file(whole.out, error);
  ASSERT_TRUE(all) << error;
  std::stable_sort(all->begin(), all->end(),
                   [](const DataRecord& a, const DataRecord& b) { return record_game(a) < record_game(b); });
  ASSERT_EQ(joined.size(), all->size());
  EXPECT_EQ(std::memcmp(joined.data(), all->data(), all->size() * sizeof(DataRecord)), 0);

  DatagenConfig other = tiny_run(*weights, 2, dir.path / "part3.bin");
  other.first_game = 2;
  other.resume = true;
  DatagenResult refused = run_datagen(other, stop, no_progress);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("first-game"), std::string::npos) << refused.error;
}

// A run killed in the middle of writing a game leaves a torn tail; resuming cuts it and
// plays the missing games with the seeds of a full run.
TEST(Datagen, ResumeAfterATornWriteGivesTheFullRunsGames) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  DatagenConfig config = tiny_run(*weights, 3, dir.path / "full.bin");
  std::atomic<bool> stop{false};
  ASSERT_TRUE(run_datagen(config, stop, no_progress).ok);
  std::string error;
  auto full = *read_data_file(config.out, error);

  // The first game whole, then half of the second game and half a record.
  std::vector<std::size_t> ends;  // one past the last record of each game
  for (std::size_t i = 0; i < full.size(); ++i)
    if (record_is_last_of_game(full[i])) ends.push_back(i + 1);
  ASSERT_GE(ends.size(), 2u) << full.size() << " records";
  const std::size_t first_end = ends[0];
  ASSERT_GT(ends[1] - first_end, 2u);
  const std::string torn = (dir.path / "torn.bin").string();
  {
    std::FILE* f = std::fopen(torn.c_str(), "wb");
    std::fwrite(full.data(), sizeof(DataRecord), first_end + 2, f);
    std::fwrite(&full[first_end + 2], 1, 13, f);
    std::fclose(f);
  }
  std::filesystem::copy_file(run_file_path(config.out), run_file_path(torn));
  config.out = torn;
  config.resume = true;
  DatagenResult r = run_datagen(config, stop, no_progress);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.games_skipped, 1u);
  EXPECT_EQ(r.games_played, 2u);
  auto resumed = *read_data_file(torn, error);
  EXPECT_EQ(std::filesystem::file_size(torn), resumed.size() * sizeof(DataRecord));
  ASSERT_EQ(resumed.size(), full.size());
  auto by_game = [](const DataRecord& a, const DataRecord& b) { return record_game(a) < record_game(b); };
  std::stable_sort(full.begin(), full.end(), by_game);
  std::stable_sort(resumed.begin(), resumed.end(), by_game);
  EXPECT_EQ(std::memcmp(full.data(), resumed.data(), full.size() * sizeof(DataRecord)), 0);
}

// A run that cannot start its games fails with the reason and writes nothing: an
// opening that does not read, or no start within the tries that is not lopsided.
TEST(Datagen, RunWithoutAPlayableStartFails) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  struct Case {
    std::vector<std::string> openings;
    int random_plies;
    const char* error;
  } cases[] = {
      {{SHORT_GAME_OPENINGS[0], "4k3/8/8/8/8/8/8/4K3 w KQ -"}, 2, "opening 2 is not a position: "},
      {{"4k3/8/8/8/8/8/8/2QQK3 w - -", "2qqk3/8/8/8/8/8/8/4K3 b - -"}, 0, "no playable start"},  // two queens up
  };
  std::atomic<bool> stop{false};
  for (const Case& c : cases) {
    DatagenConfig config = tiny_run(*weights, 2, dir.path / "data.bin");
    config.openings = c.openings;
    config.random_plies = c.random_plies;
    DatagenResult r = run_datagen(config, stop, no_progress);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_EQ(r.positions, 0u);
    EXPECT_TRUE(!std::filesystem::exists(config.out) || std::filesystem::file_size(config.out) == 0);
    std::filesystem::remove(config.out);
  }
}

// A resume continues only the run recorded beside the data: any setting that changes the
// games is refused by name, with the files left as they were; more games extend the run.
TEST(Datagen, ResumeChecksTheRunsSettings) {
  auto weights = initial_weights();
  auto other_weights = initial_weights();
  other_weights->tempo.mg += 1.0f;
  pipe_run::TempDir dir;
  DatagenConfig base = tiny_run(*weights, 1, dir.path / "data.bin");
  std::atomic<bool> stop{false};
  ASSERT_TRUE(run_datagen(base, stop, no_progress).ok);
  const auto size = std::filesystem::file_size(base.out);
  base.resume = true;

  struct Change {
    const char* key;
    void (*apply)(DatagenConfig&, const Weights&);
  } changes[] = {
      {"seed", [](DatagenConfig& c, const Weights&) { c.seed = 2; }},
      {"nodes", [](DatagenConfig& c, const Weights&) { c.nodes = 301; }},
      {"weights", [](DatagenConfig& c, const Weights& w) { c.weights = &w; }},
      {"openings", [](DatagenConfig& c, const Weights&) { c.openings.pop_back(); }},
      {"random-plies", [](DatagenConfig& c, const Weights&) { c.random_plies = 3; }},
      {"chess960-share", [](DatagenConfig& c, const Weights&) { c.chess960_share = 0.25; }},
      {"max-opening-score", [](DatagenConfig& c, const Weights&) { c.max_opening_score = 300; }},
      {"adjudication", [](DatagenConfig& c, const Weights&) { c.adjudication.draw_from_ply = 17; }},
  };
  for (const Change& change : changes) {
    DatagenConfig config = base;
    config.games = 3;
    change.apply(config, *other_weights);
    DatagenResult r = run_datagen(config, stop, no_progress);
    EXPECT_FALSE(r.ok) << change.key;
    EXPECT_NE(r.error.find(std::string("setting '") + change.key + "' differs"), std::string::npos) << r.error;
    EXPECT_EQ(std::filesystem::file_size(base.out), size);
  }
  std::string error;
  auto recorded = read_run_file(run_file_path(base.out), DATAGEN_RUN, error);
  ASSERT_TRUE(recorded) << error;
  EXPECT_EQ(recorded->games, 1u);

  DatagenConfig more = base;
  more.games = 3;
  DatagenResult r = run_datagen(more, stop, no_progress);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.games_skipped, 1u);
  EXPECT_EQ(r.games_played, 2u);
  EXPECT_EQ(read_run_file(run_file_path(base.out), DATAGEN_RUN, error)->games, 3u);

  // Without its run file, a data file cannot be checked, so it is not resumed.
  std::filesystem::remove(run_file_path(base.out));
  r = run_datagen(more, stop, no_progress);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("no run file"), std::string::npos) << r.error;
}

// A game with no position worth writing is listed in the run file, so a resume does not
// play it again; a line torn by a kill at the end of the run file is dropped.
TEST(Datagen, GamesWithoutRecordsAreNotReplayed) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  DatagenConfig config = tiny_run(*weights, 3, dir.path / "data.bin");
  config.openings = {"4k3/8/8/8/8/8/8/4K3 w - -"};  // a draw before the first move
  std::atomic<bool> stop{false};
  DatagenResult r = run_datagen(config, stop, no_progress);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.games_played, 3u);
  EXPECT_EQ(r.positions, 0u);
  {
    std::FILE* f = std::fopen(run_file_path(config.out).c_str(), "a");
    std::fputs("empty 4", f);
    std::fclose(f);
  }
  config.resume = true;
  config.games = 5;
  r = run_datagen(config, stop, no_progress);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.games_skipped, 3u);
  EXPECT_EQ(r.games_played, 2u);
  std::string error;
  auto run = read_run_file(run_file_path(config.out), DATAGEN_RUN, error);
  ASSERT_TRUE(run) << error;
  std::vector<uint64_t> empty = run->empty_games;
  std::sort(empty.begin(), empty.end());
  EXPECT_EQ(empty, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
}

// The same for a run of a later range: the games it lists as empty are its own, by their
// numbers in the whole run.
TEST(Datagen, ALaterRangesGamesWithoutRecordsAreNotReplayed) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  DatagenConfig config = tiny_run(*weights, 3, dir.path / "data.bin");
  config.openings = {"4k3/8/8/8/8/8/8/4K3 w - -"};
  config.first_game = 5;
  std::atomic<bool> stop{false};
  ASSERT_TRUE(run_datagen(config, stop, no_progress).ok);
  config.resume = true;
  const DatagenResult r = run_datagen(config, stop, no_progress);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.games_skipped, 3u);
  EXPECT_EQ(r.games_played, 0u);
  std::string error;
  const std::optional<RunFile> run = read_run_file(run_file_path(config.out), DATAGEN_RUN, error);
  ASSERT_TRUE(run) << error;
  EXPECT_EQ(run->empty_games, (std::vector<uint64_t>{5, 6, 7}));
}

// One run at a time writes a data file: another, new or resumed, is refused by the file's
// name and changes nothing.
TEST(Datagen, AFileThatAnotherRunWritesIsRefused) {
  auto weights = initial_weights();
  pipe_run::TempDir dir;
  DatagenConfig config = tiny_run(*weights, 1, dir.path / "cc.bin");
  std::atomic<bool> stop{false};
  FileLock running;
  std::string error;
  ASSERT_EQ(lock_file(running, config.out, error), LockOutcome::Taken) << error;
  for (bool resume : {false, true}) {
    config.resume = resume;
    const DatagenResult r = run_datagen(config, stop, no_progress);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cc.bin: another run is writing this file"), std::string::npos) << r.error;
    EXPECT_FALSE(std::filesystem::exists(run_file_path(config.out)));
  }
}

}  // namespace

// Runs the tool in `dir` with its output and error in files there and the size of every
// file it writes limited to `file_limit` bytes (0: no limit); returns its exit status.
int run_datagen_tool(const std::filesystem::path& dir, std::vector<std::string> args, rlim_t file_limit) {
  args.insert(args.begin(), {ORVANE_DEV_BINARY, "datagen"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (file_limit) {
      // A write past the limit then fails with EFBIG instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{file_limit, file_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A failed write stops the run with the error and a data file of whole games; once the
// disk takes writes again, a resume completes the run with every game exactly once.
TEST(Datagen, AFailedWriteStopsTheRunOnWholeGames) {
  pipe_run::TempDir dir;
  pipe_run::put_weights(dir.path);
  const std::string out = (dir.path / "data.bin").string();
  const std::string openings = write_short_game_openings(dir.path);
  const std::vector<std::string> args = {"--out", out, "--games", "6", "--nodes", "300", "--threads", "3",
                                         "--openings", openings};
  const rlim_t limit = 30 * sizeof(DataRecord) + 7;  // a game or two, then a torn one
  EXPECT_EQ(run_datagen_tool(dir.path, args, limit), 1);
  std::ifstream err(dir.path / "err.txt");
  const std::string errors((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(errors.find("data.bin: write failed: "), std::string::npos) << errors;
  std::string error;
  auto records = read_data_file(out, error);
  ASSERT_TRUE(records) << error;
  EXPECT_LE(std::filesystem::file_size(out), limit);
  EXPECT_EQ(std::filesystem::file_size(out), records->size() * sizeof(DataRecord));
  EXPECT_EQ(complete_prefix(*records), records->size());

  std::vector<std::string> resume = args;
  resume.push_back("--resume");
  ASSERT_EQ(run_datagen_tool(dir.path, resume, 0), 0);
  records = read_data_file(out, error);
  ASSERT_TRUE(records) << error;
  EXPECT_EQ(complete_prefix(*records), records->size());
  std::vector<uint64_t> games = read_run_file(run_file_path(out), DATAGEN_RUN, error)->empty_games;
  for (const DataRecord& r : *records)
    if (record_is_last_of_game(r)) games.push_back(record_game(r));
  std::sort(games.begin(), games.end());
  EXPECT_EQ(games, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
}

// The real tool killed hard in the middle of a run: --resume cuts any torn tail and the
// file ends with whole games, every game number once.
TEST(Datagen, AKilledRunResumesToAValidFile) {
  pipe_run::TempDir dir;
  pipe_run::put_weights(dir.path);
  const std::string out = (dir.path / "data.bin").string();
  const std::string openings = write_short_game_openings(dir.path);
  auto run = [&](bool resume) {
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(ORVANE_DEV_BINARY, ORVANE_DEV_BINARY, "datagen", "--out", out.c_str(), "--games", "12", "--nodes", "400",
            "--threads", "3", "--openings", openings.c_str(), "--random-plies", "2", resume ? "--resume" : nullptr,
            nullptr);
      _exit(127);
    }
    return child;
  };
  pid_t first = run(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  kill(first, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  pid_t second = run(true);
  waitpid(second, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string error;
  auto records = read_data_file(out, error);
  ASSERT_TRUE(records) << error;
  EXPECT_EQ(std::filesystem::file_size(out), records->size() * sizeof(DataRecord));
  EXPECT_EQ(complete_prefix(*records), records->size());
  std::vector<uint32_t> finished;
  for (const DataRecord& r : *records)
    if (record_is_last_of_game(r)) finished.push_back(record_game(r));
  std::sort(finished.begin(), finished.end());
  EXPECT_EQ(std::adjacent_find(finished.begin(), finished.end()), finished.end());
  EXPECT_GE(finished.size(), 10u);  // a game may end without a position worth writing
}
