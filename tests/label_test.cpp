#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <cstring>
#include <tuple>

#include "play/label.h"
#include "play/run_file.h"
#include "test_engine.h"
#include "toy_teacher.h"
#include "util/file_lock.h"

namespace {

using namespace std::chrono_literals;

// Positions the toy teacher answers normally; the kings' side squares are free, so its
// best moves e1f1 and e8f8 are legal.
const char* const NORMAL_W = "4k3/pppp4/8/8/8/8/PPPP4/4K3 w";
const char* const NORMAL_B = "4k3/ppp5/8/8/8/8/PPP5/4K3 b";
const char* const NORMAL_W2 = "4k3/pp6/8/8/8/8/PP6/4K3 w";
const char* const CASTLE_W = "r3k2r/8/8/8/8/8/8/R3K2R w";  // castles when shown the right
const char* const CASTLE_B = "r3k2r/8/8/8/8/8/8/R3K2R b";

std::string with_side(const char* placement, const char* side) { return std::string(placement) + " " + side; }

// The fixture's games: every kind of answer, a game whose last record is left out, a
// game that keeps no record at all, and a game number and results that must survive.
// They form one block, whose process every failure replaces: the hang comes last, since
// a fresh process after it would hang again on it.
std::vector<std::vector<std::string>> fixture_games() {
  return {
      {NORMAL_W, CASTLE_W, NORMAL_B, with_side(toy::MATE, "w")},
      {with_side(toy::MATE, "w"), with_side(toy::MATE, "b")},
      {with_side(toy::FLAKY, "w"), NORMAL_B, with_side(toy::TWICE, "w"), with_side(toy::GARBAGE, "w")},
      {NORMAL_W2, CASTLE_B, with_side(toy::HANG, "w")},
  };
}

std::vector<DataRecord> fixture_records() {
  std::vector<DataRecord> records;
  uint32_t game = 40;
  for (const std::vector<std::string>& positions : fixture_games()) {
    const int plies = static_cast<int>(positions.size()) * 2 + 10;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      Board b = parse_fen(positions[i] + " - - 0 1", test_engine());
      EXPECT_TRUE(b.valid()) << positions[i];
      const GameResult result = game % 3 == 0 ? GameResult::WhiteWins : game % 3 == 1 ? GameResult::Draw : GameResult::BlackWins;
      records.push_back(pack_record(b, {static_cast<int16_t>(-500 + 7 * i), result, game, static_cast<int>(2 * i + 5),
                                        plies, i + 1 == positions.size()}));
    }
    game += 7;
  }
  return records;
}

void write_records(const std::filesystem::path& path, const std::vector<DataRecord>& records) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_TRUE(append_records(f, records));
  std::fclose(f);
}

std::vector<DataRecord> read_records(const std::filesystem::path& path) {
  std::string error;
  std::optional<std::vector<DataRecord>> r = read_data_file(path.string(), error);
  EXPECT_TRUE(r) << error;
  return r ? *r : std::vector<DataRecord>{};
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture's toy leaves 3 of its 13 records unscored, far more than a run may: every
// run of it that goes through all the games fails on that, and on nothing else.
void expect_unscored_failure(const LabelResult& r) {
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("out.bin: the teacher could not score 3 of the 13 records (23.1%"), std::string::npos)
      << r.error;
}

struct LabelFixture : ::testing::Test {
  pipe_run::TempDir dir;
  std::filesystem::path in = dir.path / "in.bin", out = dir.path / "out.bin";
  LabelConfig config;

  void SetUp() override {
    write_records(in, fixture_records());
    config.in = in.string();
    config.out = out.string();
    config.teacher.command = {toy::write_script(dir.path)};
    config.teacher.timeout = 1s;
    config.limit = {UciLimitKind::Nodes, 1000};
  }

  // Each run sees toy::TWICE fail its two tries.
  LabelResult run(const std::atomic<bool>& stop) {
    std::filesystem::remove(dir.path / "twice");
    return run_label(config, stop, [](const LabelProgress&) {});
  }
  LabelResult run() {
    std::atomic<bool> stop{false};
    return run(stop);
  }
};

TEST(RecordFen, ShowsTheCastlingRightsTheMenAllow) {
  struct Case {
    const char* position;
    bool infer;
    const char* fen;
  };
  const Case cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w", true, "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 4"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w", false, "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 4"},
      {"1r2k2r/8/8/8/8/8/8/R3K1R1 b", true, "1r2k2r/8/8/8/8/8/8/R3K1R1 b Qk - 0 4"},  // rooks off their corners
      {"r4k1r/8/8/8/8/8/8/R4K1R w", true, "r4k1r/8/8/8/8/8/8/R4K1R w - - 0 4"},    // kings off their squares
      {"4k3/8/8/8/8/8/8/r3K2R w", true, "4k3/8/8/8/8/8/8/r3K2R w K - 0 4"},        // a rook of the other side
  };
  for (const Case& c : cases) {
    Board b = parse_fen(std::string(c.position) + " - - 0 1", test_engine());
    ASSERT_TRUE(b.valid()) << c.position;
    const DataRecord r = pack_record(b, {0, GameResult::Draw, 0, 7, 20, true});
    EXPECT_EQ(record_fen(r, c.infer), std::optional<std::string>(c.fen)) << c.position;
  }
  // A record whose side not to move stands in check is no position.
  Board b = parse_fen("4k3/8/8/4r3/8/8/8/4K3 w - - 0 1", test_engine());
  ASSERT_TRUE(b.valid());
  DataRecord r = pack_record(b, {0, GameResult::Draw, 0, 0, 20, true});
  EXPECT_TRUE(record_fen(r, true));
  r.info |= RECORD_BLACK_TO_MOVE;
  EXPECT_FALSE(record_fen(r, true));
}

TEST(TeacherVerdict, ReadsTheScoreAndTheBestMove) {
  struct Case {
    const char* fen;
    UciSearch search;
    TeacherVerdict::Kind kind;
    int white_score;
    bool castles;
  };
  const char* castling = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  const char* black = "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1";
  const char* promotion = "N5K1/1kPn4/5P2/7P/8/8/8/8 w - - 0 48";
  auto ok = [](const char* move, std::optional<InfoScore> score) { return UciSearch{true, "", score, move}; };
  const Case cases[] = {
      {castling, ok("e1f1", InfoScore{false, 35, false}), TeacherVerdict::Score, 35, false},
      {black, ok("e8f8", InfoScore{false, 35, false}), TeacherVerdict::Score, -35, false},  // to White's view
      {castling, ok("e1g1", InfoScore{false, 20, false}), TeacherVerdict::Score, 20, true},
      {castling, ok("e1a1", InfoScore{false, 20, false}), TeacherVerdict::Score, 20, true},  // the king onto its rook
      {black, ok("e8c8", InfoScore{false, 0, false}), TeacherVerdict::Score, 0, true},
      {promotion, ok("c7c8q", InfoScore{false, 900, false}), TeacherVerdict::Score, 900, false},
      {promotion, ok("c7c8n", InfoScore{false, 100, true}), TeacherVerdict::Score, 100, false},  // a bound is a score
      {castling, ok("e1f1", InfoScore{true, 3, false}), TeacherVerdict::Mate, 0, false},
      {castling, ok("e1f1", InfoScore{false, 9001, false}), TeacherVerdict::Mate, 0, false},
      {black, ok("e8f8", InfoScore{false, 9001, false}), TeacherVerdict::Mate, 0, false},
      {castling, ok("e1f1", std::nullopt), TeacherVerdict::Failed, 0, false},  // no score
      // Beyond a record's 16 bits: the teacher's fault, whichever side is to move.
      {black, ok("e8f8", InfoScore{false, INT_MIN, false}), TeacherVerdict::Failed, 0, false},
      {castling, ok("e1f1", InfoScore{false, INT_MAX, false}), TeacherVerdict::Failed, 0, false},
      {black, ok("e8f8", InfoScore{false, -32768, false}), TeacherVerdict::Failed, 0, false},
      {black, ok("e8f8", InfoScore{false, 32767, false}), TeacherVerdict::Mate, 0, false},
      {black, ok("e8f8", InfoScore{true, INT_MIN, false}), TeacherVerdict::Mate, 0, false},
      {castling, ok("e1e3", InfoScore{false, 1, false}), TeacherVerdict::Failed, 0, false},
      {castling, ok("(none)", InfoScore{false, 1, false}), TeacherVerdict::Failed, 0, false},
      {"4k3/8/8/8/8/8/8/R3K2R w - - 0 1", ok("e1g1", InfoScore{false, 1, false}), TeacherVerdict::Failed, 0, false},
      {castling, UciSearch{false, "no 'bestmove' within 5 ms", std::nullopt, ""}, TeacherVerdict::Failed, 0, false},
  };
  for (const Case& c : cases) {
    const TeacherVerdict v = read_verdict(c.search, c.fen);
    EXPECT_EQ(v.kind, c.kind) << c.fen << " " << c.search.best_move << " " << v.failure;
    if (c.kind == TeacherVerdict::Score) {
      EXPECT_EQ(v.white_score, c.white_score) << c.fen << " " << c.search.best_move;
    }
    EXPECT_EQ(v.castles, c.castles) << c.fen << " " << c.search.best_move;
  }
  const TeacherVerdict beyond = read_verdict(ok("e8f8", InfoScore{false, INT_MIN, false}), black);
  EXPECT_EQ(beyond.failure, "the score cp -2147483648 is beyond the range of a record's score (-32767 to 32767)");
}

// Every kind of answer in one run: scores in place, the other fields as they were, the
// left-out records counted by their reason, one retry each, and the games in order.
TEST_F(LabelFixture, WritesTheTeachersScoresAndLeavesOutWhatItCannotScore) {
  const LabelResult r = run();
  expect_unscored_failure(r);
  EXPECT_NE(r.error.find("; the first: "), std::string::npos) << r.error;
  EXPECT_EQ(r.teacher_name, "Toy Teacher 1");
  EXPECT_EQ(r.input_games, 4u);
  EXPECT_EQ(r.counts.games, 4u);
  EXPECT_EQ(r.counts.records, 13u);
  EXPECT_EQ(r.counts.written, 7u);
  EXPECT_EQ(r.counts.mates, 3u);
  EXPECT_EQ(r.counts.unscorable, 3u);  // twice, garbage, hang
  EXPECT_EQ(r.counts.unreadable, 0u);
  EXPECT_EQ(r.counts.answered, 11u);   // the garbage answer's move is legal
  EXPECT_EQ(r.counts.castling, 1u);
  EXPECT_EQ(r.counts.castling_rights, 2u);
  EXPECT_FALSE(r.first_failure.empty());
  // One process to read the name, one for the games, and one more start for each failed
  // try: the flaky record once, the three that fail twice each; and one after the second
  // death of the twice-failing record, for the next record. The garbage answer leaves a
  // process that searched to its end, which goes on.
  EXPECT_EQ(toy::starts(dir.path), 2 + 1 + 3 + 1);

  const std::vector<DataRecord> input = fixture_records();
  const std::vector<DataRecord> output = read_records(out);
  // The records kept, by their index in the input.
  const std::size_t kept[] = {0, 1, 2, 6, 7, 10, 11};
  ASSERT_EQ(output.size(), std::size(kept));
  for (std::size_t i = 0; i < output.size(); ++i) {
    const DataRecord& from = input[kept[i]];
    const std::string fen = *record_fen(from, true);
    const int teacher = static_cast<int>(fen.size());
    EXPECT_EQ(output[i].score, record_side_to_move(from) == White ? teacher : -teacher) << i;
    DataRecord a = output[i], b = from;
    a.score = b.score = 0;
    a.info &= static_cast<uint8_t>(~RECORD_LAST_OF_GAME);
    b.info &= static_cast<uint8_t>(~RECORD_LAST_OF_GAME);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "record " << i << " changed beyond its score";
  }
  // The last kept record of each game carries the flag, the mate-only game none at all.
  std::vector<bool> last;
  for (const DataRecord& o : output) last.push_back(record_is_last_of_game(o));
  EXPECT_EQ(last, (std::vector<bool>{false, false, true, false, true, false, true}));
  const std::string run_file = file_text(run_file_path(config.out));
  EXPECT_NE(run_file.find("\nempty 1\n"), std::string::npos) << run_file;
  // The games the teacher failed on are no empty games: their losses are listed instead.
  EXPECT_NE(run_file.find("\nunscored 2 2 2\nunscored 3 1 2\n"), std::string::npos) << run_file;
  EXPECT_EQ(run_file.find("empty 2"), std::string::npos) << run_file;
  EXPECT_NE(run_file.find("\nteacher-limit nodes 1000\n"), std::string::npos) << run_file;
  EXPECT_NE(run_file.find("\nteacher-name Toy Teacher 1\n"), std::string::npos) << run_file;
}

TEST_F(LabelFixture, OutputDoesNotDependOnTheThreadsNorOnCastlingBeingShown) {
  const LabelResult one = run();
  expect_unscored_failure(one);
  const std::string reference = file_text(out);
  std::filesystem::remove(out);
  std::filesystem::remove(run_file_path(config.out));
  config.threads = 3;
  expect_unscored_failure(run());
  EXPECT_EQ(file_text(out), reference);

  // Without the rights the castling position is answered with a plain king move.
  std::filesystem::remove(out);
  std::filesystem::remove(run_file_path(config.out));
  config.infer_castling = false;
  const LabelResult none = run();
  expect_unscored_failure(none);
  EXPECT_EQ(none.counts.castling, 0u);
  EXPECT_EQ(none.counts.castling_rights, 0u);
  EXPECT_EQ(none.counts.written, one.counts.written);
  EXPECT_NE(file_text(run_file_path(config.out)).find("\ncastling none\n"), std::string::npos);
}

// A hard kill leaves a torn game behind; a stop drops the games in flight. Either way the
// resumed run ends with the file of a run that never stopped.
TEST_F(LabelFixture, ResumesAfterATornGameAndAfterAStop) {
  expect_unscored_failure(run());
  const std::string reference = file_text(out);
  const std::vector<DataRecord> labelled = read_records(out);
  ASSERT_EQ(labelled.size(), 7u);

  // Games 0 and 2 whole (game 1 listed as empty), then a torn part of game 3.
  {
    std::vector<DataRecord> torn(labelled.begin(), labelled.begin() + 6);
    write_records(out, torn);
    std::ofstream(out, std::ios::binary | std::ios::app) << "half a record";
  }
  // The run file lists the teacher's failures in game 2: the resume labels it again, and
  // game 3, whose records the cut took, afresh.
  config.resume = true;
  const LabelResult resumed = run();
  expect_unscored_failure(resumed);
  EXPECT_EQ(resumed.games_skipped, 2u);
  EXPECT_EQ(resumed.games_retried, 1u);
  EXPECT_EQ(resumed.counts.games, 2u);
  EXPECT_EQ(file_text(out), reference);
  std::string run_file = file_text(run_file_path(config.out));
  EXPECT_EQ(run_file.find("empty 1"), run_file.rfind("empty 1")) << run_file;
  EXPECT_EQ(run_file.find("unscored 2"), run_file.rfind("unscored 2")) << run_file;

  // The output gone and its run file kept: the resume starts afresh, the games listed
  // once.
  std::filesystem::remove(out);
  expect_unscored_failure(run());
  EXPECT_EQ(file_text(out), reference);
  run_file = file_text(run_file_path(config.out));
  EXPECT_EQ(run_file.find("empty 1"), run_file.rfind("empty 1")) << run_file;
  EXPECT_EQ(run_file.find("unscored 3"), run_file.rfind("unscored 3")) << run_file;

  // A stop while the teacher hangs on the last game's last record: one thread labels the
  // games in order, so the hang begins soon after the first three games are written.
  std::filesystem::remove(out);
  std::filesystem::remove(run_file_path(config.out));
  config.resume = false;
  config.teacher.timeout = 20s;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::error_code ec;
    while (std::filesystem::file_size(out, ec) < 5 * sizeof(DataRecord)) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  const auto begin = std::chrono::steady_clock::now();
  const LabelResult stopped = run(stop);
  stopper.join();
  ASSERT_TRUE(stopped.ok) << stopped.error;
  EXPECT_TRUE(stopped.interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);
  EXPECT_EQ(read_records(out).size(), 5u);  // games 0 to 2
  config.resume = true;
  config.teacher.timeout = 1s;
  const LabelResult finished = run();
  expect_unscored_failure(finished);
  EXPECT_FALSE(finished.interrupted);
  EXPECT_EQ(file_text(out), reference);
}

// A run that fails on its records stays failed when resumed, until the cause is gone: the
// resume asks the teacher again about the games it had failed on. A run whose records are
// all mate scores writes nothing, and fails on every resume.
TEST_F(LabelFixture, AFailedRunStaysFailedUntilItsTeacherScores) {
  expect_unscored_failure(run());
  const int first_starts = toy::starts(dir.path);
  config.resume = true;
  expect_unscored_failure(run());
  EXPECT_GT(toy::starts(dir.path), first_starts + 2);  // it asked again, with retries

  toy::heal(dir.path);
  const LabelResult healed = run();
  ASSERT_TRUE(healed.ok) << healed.error;
  EXPECT_EQ(healed.games_retried, 2u);
  EXPECT_EQ(healed.counts.unscorable, 0u);
  EXPECT_EQ(read_records(out).size(), 3u + 4u + 3u);
  const std::string run_file = file_text(run_file_path(config.out));
  EXPECT_EQ(run_file.find("unscored"), std::string::npos) << run_file;
  // Done: a resume only checks the file.
  const LabelResult again = run();
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.counts.games, 0u);

  Board mate = parse_fen(std::string(toy::MATE) + " w - - 0 1", test_engine());
  write_records(in, {pack_record(mate, {0, GameResult::Draw, 0, 4, 20, false}),
                     pack_record(mate, {0, GameResult::Draw, 0, 6, 20, true})});
  std::filesystem::remove(out);
  std::filesystem::remove(run_file_path(config.out));
  for (bool resume : {false, true}) {
    config.resume = resume;
    const LabelResult r = run();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("out.bin: no record written: all 2 records were left out"), std::string::npos) << r.error;
  }
}

// A resume that asks again about the games the teacher failed on writes the run file
// without their lines and with the cut, then cuts the output: a kill before the cut or
// after it, before the run file is written again, leaves a run that resumes to the same
// file.
TEST_F(LabelFixture, AKillWhileTheRetryCutsTheOutputLeavesARunThatResumes) {
  expect_unscored_failure(run());
  const std::string reference = file_text(out), lines = file_text(run_file_path(config.out));
  // As the retry writes it: the lines of games 2 and 3 gone, the output's first three
  // records (game 0's; game 1 is empty) kept.
  std::string cutting = lines;
  for (const char* line : {"unscored 2 2 2\n", "unscored 3 1 2\n"}) {
    ASSERT_NE(cutting.find(line), std::string::npos) << lines;
    cutting.erase(cutting.find(line), std::strlen(line));
  }
  cutting += "cut 3\n";
  config.resume = true;
  for (bool cut_done : {false, true}) {
    SCOPED_TRACE(cut_done ? "killed after the cut" : "killed before the cut");
    pipe_run::write_file(run_file_path(config.out), cutting);
    pipe_run::write_file(out, cut_done ? reference.substr(0, 3 * sizeof(DataRecord)) : reference);
    const LabelResult r = run();
    expect_unscored_failure(r);
    EXPECT_EQ(r.games_skipped, 2u);
    EXPECT_EQ(file_text(out), reference);
    EXPECT_EQ(file_text(run_file_path(config.out)), lines);
  }
}

// No teacher holds a file of the run open: each lists its descriptors as it starts.
TEST_F(LabelFixture, NoTeacherHoldsTheRunsFiles) {
  toy::heal(dir.path);
  const std::string listing = (dir.path / "listing.sh").string();
  std::ofstream(listing) << "#!/bin/sh\nls -l /proc/$$/fd > '" << dir.path.string() << "/fds.'$$\nexec '"
                         << config.teacher.command[0] << "'\n";
  std::filesystem::permissions(listing, std::filesystem::perms::owner_all);
  config.teacher.command = {listing};
  config.threads = 2;
  const LabelResult r = run();
  ASSERT_TRUE(r.ok) << r.error;
  int teachers = 0;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir.path)) {
    if (!entry.path().filename().string().starts_with("fds.")) continue;
    ++teachers;
    const std::string fds = file_text(entry.path());
    for (const char* file : {"out.bin", "in.bin"}) EXPECT_EQ(fds.find(file), std::string::npos) << fds;
  }
  EXPECT_EQ(teachers, 2);  // the one that gives the name, the one for the block
}

// Only a few records of each game: drawn by the seed, in the game's order, still whole
// games of a data file; the sample is a setting of the run.
TEST_F(LabelFixture, LabelsAFewRecordsOfEachGame) {
  toy::heal(dir.path);
  config.per_game = 2;
  config.seed = 5;
  const LabelResult r = run();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.counts.records, 8u);  // 2 of each game
  const std::vector<DataRecord> output = read_records(out);
  const std::vector<GameSpan> games = split_games(output);
  EXPECT_EQ(records_in(games), output.size());
  ASSERT_EQ(games.size(), 3u);  // the game of mates keeps none
  for (const GameSpan& g : games) EXPECT_LE(g.size, 2u);
  EXPECT_EQ(output.size(), r.counts.written);
  const std::string five = file_text(out);

  // The same seed draws the same records, another seed others; a resume checks both.
  for (uint64_t seed : {5u, 6u}) {
    config.seed = seed;
    config.out = (dir.path / ("seed" + std::to_string(seed) + ".bin")).string();
    ASSERT_TRUE(run().ok);
    if (seed == 5) EXPECT_EQ(file_text(config.out), five);
    else EXPECT_NE(file_text(config.out), five);
  }
  config.out = out.string();
  config.resume = true;
  for (auto [per_game, seed, key] : {std::tuple{3u, 5u, "per-game"}, std::tuple{2u, 7u, "seed"}}) {
    config.per_game = per_game;
    config.seed = seed;
    const LabelResult refused = run();
    EXPECT_NE(refused.error.find(std::string("setting '") + key + "' differs"), std::string::npos) << refused.error;
  }
  config.per_game = 0;
  EXPECT_NE(run().error.find("setting 'per-game'"), std::string::npos);  // a run of every record
}

TEST_F(LabelFixture, RefusesWhatItCannotContinue) {
  expect_unscored_failure(run());
  const std::string labelled = file_text(out);
  struct Case {
    const char* what;
    std::function<void(LabelConfig&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"a new run over an output", [](LabelConfig& c) { c.resume = false; }, "exists (give --resume"},
      {"another limit", [](LabelConfig& c) { c.limit = {UciLimitKind::Depth, 1000}; }, "setting 'teacher-limit' differs"},
      {"another option", [](LabelConfig& c) { c.teacher.options = {{"Hash", "2"}}; }, "setting 'teacher-options' differs"},
      {"no castling", [](LabelConfig& c) { c.infer_castling = false; }, "setting 'castling' differs"},
      {"another teacher", [](LabelConfig& c) { c.teacher.command.push_back("--x"); }, "setting 'teacher' differs"},
  };
  for (const Case& c : cases) {
    LabelConfig changed = config;
    changed.resume = true;
    c.change(changed);
    const LabelResult r = run_label(changed, std::atomic<bool>{false}, [](const LabelProgress&) {});
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
    EXPECT_EQ(file_text(out), labelled) << c.what << " changed the output";
  }
  // One run at a time writes an output: a second one is refused by the file's name.
  {
    FileLock running;
    std::string error;
    ASSERT_EQ(lock_file(running, config.out, error), LockOutcome::Taken) << error;
    config.resume = true;
    const LabelResult r = run();
    EXPECT_NE(r.error.find("out.bin: another run is writing this file"), std::string::npos) << r.error;
    EXPECT_EQ(file_text(out), labelled);
  }
  // Other input: its hash differs.
  std::vector<DataRecord> other = fixture_records();
  other.pop_back();
  other.back().info |= RECORD_LAST_OF_GAME;
  write_records(in, other);
  config.resume = true;
  LabelResult r = run();
  EXPECT_NE(r.error.find("setting 'input' differs"), std::string::npos) << r.error;
  // An output without its run file.
  std::filesystem::remove(run_file_path(config.out));
  r = run();
  EXPECT_NE(r.error.find("no run file"), std::string::npos) << r.error;
  // A teacher that cannot be started.
  config.teacher.command = {(dir.path / "missing").string()};
  r = run();
  EXPECT_NE(r.error.find("could not be started"), std::string::npos) << r.error;
}

// The project's own engine as the teacher: real UCI, and the same labels with any number
// of threads.
TEST(Label, LabelsWithTheProjectsEngine) {
  pipe_run::TempDir dir;
  const std::vector<DataRecord> input = fixture_records();
  std::vector<DataRecord> normal;  // the fixture's positions without the misbehaving ones
  for (std::size_t i : {0, 1, 2, 10, 11}) normal.push_back(input[i]);
  for (DataRecord& r : normal) r.info &= static_cast<uint8_t>(~RECORD_LAST_OF_GAME);
  normal[2].info |= RECORD_LAST_OF_GAME;
  normal[4].info |= RECORD_LAST_OF_GAME;
  write_records(dir.path / "in.bin", normal);
  LabelConfig config;
  config.in = (dir.path / "in.bin").string();
  config.teacher.command = {toy::write_engine_launcher(dir.path)};
  config.teacher.options = {{"Hash", "1"}};
  config.limit = {UciLimitKind::Nodes, 2000};
  std::string reference;
  for (unsigned threads : {1u, 3u}) {
    config.threads = threads;
    config.out = (dir.path / ("out" + std::to_string(threads) + ".bin")).string();
    const LabelResult r = run_label(config, std::atomic<bool>{false}, [](const LabelProgress&) {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.teacher_name.rfind("Orvane", 0), 0u) << r.teacher_name;
    EXPECT_EQ(r.counts.written, normal.size());
    const std::string text = file_text(config.out);
    if (threads == 1) reference = text;
    else EXPECT_EQ(text, reference);
  }
  // The engine's scores from White's view, not the fixture's: the pawn endings are near
  // even, and in the rook position the side to move takes a rook on the open file.
  const std::vector<DataRecord> out = read_records(config.out);
  ASSERT_EQ(out.size(), normal.size());
  for (std::size_t i : {0, 2, 3}) EXPECT_LT(std::abs(out[i].score), 300) << i;
  EXPECT_GT(out[1].score, 400);
  EXPECT_LT(out[4].score, -400);
}

// A teacher whose answer depends on what its process searched before, as the own
// engine's draw noise does, only plainly: it scores each search with the count of the
// searches its process has made. It exits at chosen searches of chosen positions: for
// each FEN, the numbers of its asks (counted over all processes, from 1) on which it
// fails, or "every".
struct Failure {
  std::string fen;
  std::string asks;
};
std::string write_counting_teacher(const std::filesystem::path& dir, const std::string& name,
                                   const std::vector<Failure>& failures) {
  const std::string d = dir.string(), path = d + "/" + name + ".sh";
  std::ofstream script(path);
  script << "#!/bin/sh\nn=0\nwhile read -r line; do case \"$line\" in\n"
         << "  uci) echo 'id name Counting Teacher'; echo uciok ;;\n"
         << "  isready) echo readyok ;;\n"
         << "  'position fen '*) fen=${line#position fen } ;;\n"
         << "  go*) n=$((n + 1))\n"
         << "    case \"$fen\" in\n";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const std::string count = d + "/" + name + ".asks" + std::to_string(i);
    script << "      '" << failures[i].fen << "') k=$(( $(cat '" << count << "' 2>/dev/null || echo 0) + 1 )); echo $k > '"
           << count << "'; case ' " << failures[i].asks << " ' in *\" $k \"*|*' every '*) exit 1 ;; esac ;;\n";
  }
  script << "    esac\n"
         << "    echo \"info depth 1 score cp $n\"; echo 'bestmove e1f1' ;;\n"
         << "  quit) exit 0 ;;\n"
         << "esac; done\n";
  script.close();
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Whatever a teacher's process searched before, a record's label is the same with any
// number of threads, after a retry on a fresh process and after a resume within a block:
// the block's process has always made the same searches before it. A record the teacher
// fails on twice is left out, and the block goes on with the labels of a run without
// failures; a failure while a fresh process asks the block's earlier records again is no
// try of the record's own; and a block whose earlier records no fresh process gets
// through leaves out all its later records, never writing another label. The records are
// White to move, each with a move number of its own, so each label is the count itself.
TEST(Label, ARecordsLabelDoesNotDependOnWhatItsProcessSearchedBeforeNorOnAFailure) {
  pipe_run::TempDir dir;
  std::vector<DataRecord> input;
  for (uint32_t game = 0; game < 70; ++game) {
    const std::vector<const char*> positions = game == 0 ? std::vector{NORMAL_W, NORMAL_W2, NORMAL_W}
                                                         : std::vector{NORMAL_W};
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const Board b = parse_fen(std::string(positions[i]) + " - - 0 1", test_engine());
      const int ply = game == 0 ? static_cast<int>(2 * i) : static_cast<int>(2 * (game + 2));
      input.push_back(pack_record(b, {0, GameResult::Draw, game, ply, 200, i + 1 == positions.size()}));
    }
  }
  write_records(dir.path / "in.bin", input);
  auto fen = [&](std::size_t record) { return *record_fen(input[record], true); };
  LabelConfig config;
  config.in = (dir.path / "in.bin").string();
  config.teacher.timeout = 5s;
  config.limit = {UciLimitKind::Nodes, 1000};
  auto label = [&](const std::string& name, unsigned threads, bool resume, const std::vector<Failure>& failures) {
    config.out = (dir.path / (name + ".bin")).string();
    config.threads = threads;
    config.resume = resume;
    // The teacher is a setting of the run: a resume asks the reference's.
    config.teacher.command = {write_counting_teacher(dir.path, failures.empty() ? "reference" : name, failures)};
    return run_label(config, std::atomic<bool>{false}, [](const LabelProgress&) {});
  };

  // The reference: one thread, the teacher never failing. The count starts again with
  // each block: the first closes after 64 records (game 61), the second holds the rest.
  ASSERT_TRUE(label("reference", 1, false, {}).ok);
  const std::string reference = file_text(dir.path / "reference.bin");
  const std::vector<DataRecord> labels = read_records(dir.path / "reference.bin");
  ASSERT_EQ(labels.size(), input.size());
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(labels[i].score, static_cast<int>(i % LABEL_BLOCK_RECORDS) + 1) << "record " << i;

  {
    const LabelResult r = label("threads", 3, false, {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(file_text(dir.path / "threads.bin"), reference);
  }

  struct Case {
    const char* name;
    std::vector<Failure> failures;
    std::vector<std::size_t> left_out;  // by index in the input
  };
  std::vector<std::size_t> rest_of_block;  // record 7 (game 5) to the first block's end
  for (std::size_t i = 7; i < LABEL_BLOCK_RECORDS; ++i) rest_of_block.push_back(i);
  const Case cases[] = {
      {"retried", {{fen(1), "1"}}, {}},
      {"failed-twice", {{fen(7), "1 2"}}, {7}},
      // Record 7's second try waits for two fresh processes: the first fails on record 3.
      {"failed-again-earlier", {{fen(3), "2"}, {fen(7), "1"}}, {}},
      {"lost-block", {{fen(7), "every"}}, rest_of_block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LabelResult r = label(c.name, 1, false, c.failures);
    EXPECT_EQ(r.counts.unscorable, c.left_out.size());
    std::string expected;
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (std::find(c.left_out.begin(), c.left_out.end(), i) == c.left_out.end())
        expected.append(reinterpret_cast<const char*>(&labels[i]), sizeof(DataRecord));
    EXPECT_EQ(file_text(dir.path / (std::string(c.name) + ".bin")), expected);
    // A share of 2% of the records is the most a run may leave out.
    EXPECT_EQ(r.ok, c.left_out.size() <= 1) << r.error;
  }

  // Resumed after game 9 of the first block and after game 64 of the second: the fresh
  // process asks the block's earlier records again, unwritten.
  for (std::size_t games : {10u, 65u}) {
    const std::string cut = "cut" + std::to_string(games);
    std::filesystem::copy_file(dir.path / "reference.bin", dir.path / (cut + ".bin"));
    std::filesystem::copy_file(dir.path / "reference.bin.run", dir.path / (cut + ".bin.run"));
    std::filesystem::resize_file(dir.path / (cut + ".bin"), (games + 2) * sizeof(DataRecord));
    const LabelResult r = label(cut, 2, true, {});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(file_text(dir.path / (cut + ".bin")), reference) << games;
  }
}

// The command: its summary, the exit status of a stop by a signal, and the resume.
TEST(Label, TheCommandStopsOnASignalAndResumes) {
  pipe_run::TempDir dir;
  write_records(dir.path / "in.bin", fixture_records());
  const std::vector<std::string> command = {ORVANE_DEV_BINARY, "label", "--in", "in.bin", "--out", "out.bin",
                                            "--teacher", toy::write_script(dir.path), "--teacher-nodes", "100",
                                            "--teacher-timeout", "20", "--threads", "1"};
  {
    pipe_run::Process p(command, dir.path);
    // Soon after the first three games are written, the teacher hangs on the last one's
    // last record for the whole timeout.
    std::error_code ec;
    for (int i = 0; i < 2000 && std::filesystem::file_size(dir.path / "out.bin", ec) < 5 * sizeof(DataRecord); ++i)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    ::kill(p.pid(), SIGINT);
    const pipe_run::RunResult r = p.finish(15s);
    EXPECT_EQ(r.exit_code, 128 + SIGINT) << r.out << r.err;
    EXPECT_NE(r.err.find("stopped by SIGINT"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("with --resume continues the run"), std::string::npos) << r.err;
  }
  // With its teacher mended, the resume labels again the game it had failed on.
  toy::heal(dir.path);
  std::vector<std::string> resume = command;
  resume[std::size(resume) - 3] = "1";  // the timeout is no setting of the run
  resume.push_back("--resume");
  const pipe_run::RunResult r = pipe_run::run(resume, dir.path, "", 30s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("label: 2 games, 7 of 7 records written"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(resumed)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 games of the earlier run labelled again"), std::string::npos) << r.out;
  EXPECT_EQ(read_records(dir.path / "out.bin").size(), 10u);

  // A teacher that scores nothing is a failed run, though every record was tried.
  {
    Board b = parse_fen(std::string(toy::HANG) + " w - - 0 1", test_engine());
    write_records(dir.path / "dies.bin", {pack_record(b, {0, GameResult::Draw, 0, 0, 20, true})});
    std::vector<std::string> argv = command;
    argv[3] = "dies.bin";
    argv[5] = "dies-out.bin";
    argv[std::size(argv) - 3] = "0.2";
    std::filesystem::remove(dir.path / "healed");
    const pipe_run::RunResult dies = pipe_run::run(argv, dir.path, "", 30s);
    EXPECT_EQ(dies.exit_code, 1) << dies.out << dies.err;
    EXPECT_NE(dies.err.find("dies-out.bin: the teacher could not score 1 of the 1 records (100.0%"), std::string::npos)
        << dies.err;
  }

  struct Bad {
    std::vector<std::string> words;
    const char* error;
  };
  const std::vector<std::string> base = {"label", "--in", "a", "--out", "b", "--teacher", "t"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> words = base;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  for (const Bad& bad : {Bad{with({}), "exactly one of --teacher-nodes and --teacher-depth"},
                         Bad{with({"--teacher-nodes", "1", "--teacher-depth", "1"}), "exactly one of"},
                         Bad{with({"--teacher-nodes", "1", "--teacher-option", "Hash"}), "'Hash' is not NAME=VALUE"},
                         Bad{with({"--teacher-nodes", "1", "--seed", "3"}), "--seed needs --per-game"},
                         Bad{with({"--teacher-nodes", "1", "--per-game", "0"}), "--per-game"},
                         Bad{{"label", "--in", "a", "--out", "b", "--teacher-nodes", "1"}, "--teacher is required"}}) {
    std::vector<std::string> argv = {ORVANE_DEV_BINARY};
    argv.insert(argv.end(), bad.words.begin(), bad.words.end());
    const pipe_run::RunResult r = pipe_run::run(argv, dir.path, "");
    EXPECT_EQ(r.exit_code, 2) << bad.error;
    EXPECT_NE(r.err.find(bad.error), std::string::npos) << r.err;
  }
}

}  // namespace
