#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine/eval/eval.h"
#include "engine/eval/initial.h"
#include "game/rule.h"
#include "play/datagen.h"
#include "test_engine.h"
#include "uci/pipe.h"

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

TEST(DataRecord, CorruptRecordsAreRefused) {
  DataRecord r{};
  Board b;
  EXPECT_FALSE(unpack_board(r, test_engine(), b));  // no kings
  Board start = parse_fen(POSITIONS[0], test_engine());
  r = pack_record(start, {0, GameResult::Draw, 0, 0, 0, false});
  r.pieces[0] = 0x77;  // kind 7 is no piece
  EXPECT_FALSE(unpack_board(r, test_engine(), b));
}

TEST(DataRecord, CompletePrefixEndsAtTheLastFinishedGame) {
  Board start = parse_fen(POSITIONS[0], test_engine());
  std::vector<DataRecord> records;
  for (bool last : {false, true, false, false, true, false, false})
    records.push_back(pack_record(start, {0, GameResult::Draw, 1, 0, 0, last}));
  EXPECT_EQ(complete_prefix(records), 5u);
  records.resize(1);
  EXPECT_EQ(complete_prefix(records), 0u);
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

}  // namespace

// The real tool killed hard in the middle of a run: --resume cuts any torn tail and the
// file ends with whole games, every game number once.
TEST(Datagen, AKilledRunResumesToAValidFile) {
  pipe_run::TempDir dir;
  pipe_run::put_weights(dir.path);
  const std::string out = (dir.path / "data.bin").string();
  const std::string openings = (dir.path / "openings.epd").string();
  {
    std::FILE* f = std::fopen(openings.c_str(), "w");
    for (const std::string& line : SHORT_GAME_OPENINGS) std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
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
