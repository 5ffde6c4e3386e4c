// The real engine under a long, seeded, reproducible stream of commands: good and bad
// "position", "go" with every kind of limit and with bad arguments, "stop" at random
// moments, "isready" during searches, every option with good and bad values, and garbage.
// A model of the position (the engine's own position reading, run here) tells which
// moves each "bestmove" may name.
//
// ORVANE_STRESS_COMMANDS=N sets the number of commands (default 1000) and
// ORVANE_STRESS_SEED=S the seed; a failure names both, so that it can be repeated.
// ORVANE_STRESS_BACKLOG=N lets N searches wait for their answer at once (default 2).
// ORVANE_SEARCH_MS=N sets how long each search of ThreadedSearches runs (default 150).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "game/legal.h"
#include "game/rule.h"
#include "uci/options.h"
#include "uci/pipe.h"
#include "uci/position.h"
#include "util/io.h"

namespace {

using namespace pipe_run;
using namespace std::chrono_literals;

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

const char* const FENS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
    "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
    "2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9",
    "rk5r/8/8/8/8/8/8/RK5R w AHah - 0 1",
    "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1",        // checkmate
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",        // stalemate
    "7k/8/6K1/8/8/8/8/1R6 b - - 0 1",        // one legal move
    "7k/5PP1/6K1/8/3pP3/8/8/8 b - e3 0 1",   // mate beside an en-passant square
    "8/8/8/8/8/8/6k1/4K2R w K - 0 1",
    "4k3/8/8/8/8/8/8/4K3 w - - 99 150",
};

const char* const BAD_FENS[] = {
    "", "8/8/8/8/8/8/8/8 w - -", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR W KQkq -",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e9", "k7/8/8/8/8/8/8/K6q b - -",
    "kk6/8/8/8/8/8/8/K7 w - -", "pppppppp/8/8/8/8/8/8/K6k w - -", "x", "rnbqkbnr/pppppppp w",
};

const char* const GARBAGE[] = {
    "", " ", "\t", "hello", "go!", "positionstartpos", "Stop", "setoption name",
    "setoption name Foo value 3", "setoption value 5", "\xC3\xA9t\xC3\xA9", "\xE3\x80\x80", "debug on",
    "register later", "ponderhit", "0000", "e2e4",
};

// What the generator knows of the engine between commands.
struct Model {
  Engine* engine;  // own copy of the engine block: castling notation as applied at "go"
  Board position;
  std::string chess960 = "false";  // stored UCI_Chess960 text
  std::string threads = "1";       // stored Threads text
  uint8_t threads_in_force = 1;
};

// One "go" that awaits its "bestmove": the root, the castling notation in force, and
// whether 0000 is a right answer.
struct PendingGo {
  Board root;
  bool standard_castling;
  bool no_move_allowed;
  std::string line;
  bool reported = false;  // an "info" line with a root result (a pv) came
};

class Stress {
 public:
  Stress(uint64_t seed, const std::filesystem::path& dir)
      : random_(seed), process_({ORVANE_BINARY}, dir) {
    model_.engine = new Engine;
    build_tables(model_.engine->tables);
    model_.position = parse_fen(START_FEN, *model_.engine);
  }
  ~Stress() { delete model_.engine; }

  void run(uint64_t commands) {
    send("setoption name Hash value 16");
    for (uint64_t i = 0; i < commands && !::testing::Test::HasFailure(); ++i) {
      switch (pick(20)) {
        case 0: case 1: case 2: case 3: send_position(); break;
        case 4: case 5: case 6: case 7: case 8: send_go(); break;
        case 9: case 10: send("stop"); break;
        case 11: case 12: send_isready(); break;
        case 13: case 14: case 15: send_setoption(); break;
        case 16: ucinewgame(); break;
        case 17: if (pick(4) == 0) send_uci(); else send_isready(pick(4) == 0 ? " now" : ""); break;
        default: send(GARBAGE[pick(std::size(GARBAGE))]); break;
      }
      if (pick(3) == 0) std::this_thread::sleep_for(std::chrono::microseconds(pick(1500)));
      read_available();
      wait_for_answers(backlog_);
    }
    send("quit");
    RunResult result = process_.finish(120s);
    for (const std::string& line : split_lines(result.out)) check_output(line);
    EXPECT_FALSE(result.timed_out) << "the last lines sent:\n" << recent_lines();
    EXPECT_EQ(result.exit_code, 0) << "signal " << result.signal;
    EXPECT_TRUE(pending_.empty()) << pending_.size() << " \"go\" without \"bestmove\", first: " << pending_.front().line;
    EXPECT_EQ(readyok_, isready_);
    EXPECT_EQ(uciok_, uci_);
    for (const std::string& line : split_lines(result.err))
      ASSERT_TRUE(line.starts_with("UCI: ")) << "standard error: " << line;
  }

  uint64_t searches() const { return searches_; }

 private:
  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random_); }
  std::string number(uint64_t n) { return std::to_string(pick(n)); }

  // The lines sent last, shown when the engine stops answering.
  std::string recent_lines() const {
    std::string text;
    for (const std::string& line : recent_) text += "  " + line.substr(0, 300) + "\n";
    return text;
  }

  void send(const std::string& line) {
    recent_.push_back(line);
    if (recent_.size() > 60) recent_.pop_front();
    ASSERT_TRUE(process_.send_bytes(line + "\n")) << "the engine stopped reading at: " << line;
  }

  static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t feed = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, feed - at));
      at = feed + 1;
    }
    return lines;
  }

  // The model runs the engine's own reading of the words, so its complaints are silenced.
  void model_position(const std::vector<std::string_view>& words) {
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    position_command(words, model_.position, *model_.engine);
    dup2(saved, STDERR_FILENO);
    close(null);
    close(saved);
  }

  std::string random_moves(Board board, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      switch (pick(12)) {
        case 0: text += " e9e4"; continue;
        case 1: text += " zz"; continue;
        case 2: text += " a1a1"; continue;  // reads, but is no legal move
        case 3: if (i > 0) { text += " a7a8k"; continue; } break;
        default: break;
      }
      std::vector<Move> moves = legal_moves(board);
      if (moves.empty()) break;
      Move m = moves[pick(moves.size())];
      if (board.squares[move_from(m)].piece == Pawn && on_last_rank(move_to(m)))
        m = static_cast<Move>(m | (Knight + 1 + pick(4)) << 12);
      text += " " + move_to_text(board, m);
      make_move(board, m);
    }
    return text;
  }

  void send_position() {
    std::string line = "position";
    Board base = parse_fen(START_FEN, *model_.engine);
    switch (pick(8)) {
      case 0: case 1: line += " startpos"; break;
      case 2: line += " fen " + std::string(BAD_FENS[pick(std::size(BAD_FENS))]); break;
      case 3: line += pick(2) ? " foo startpos" : ""; break;
      default: {
        const char* fen = FENS[pick(std::size(FENS))];
        line += std::string(" fen ") + fen;
        base = parse_fen(fen, *model_.engine);
        if (!base.valid()) base = parse_fen(START_FEN, *model_.engine);
      }
    }
    if (pick(4) != 0) {
      // Now and then a game far longer than the key history.
      int count = pick(30) == 0 ? 200 + static_cast<int>(pick(200)) : static_cast<int>(pick(40));
      line += " moves" + random_moves(base, count);
    }
    if (pick(40) == 0) line += " " + std::string(4000 + pick(8000), 'x');  // an over-long word
    std::vector<std::string_view> words = split_words(line);
    model_position(std::vector<std::string_view>(words.begin() + 1, words.end()));
    send(line);
  }

  std::string limit_words() {
    switch (pick(12)) {
      case 0: return "depth " + std::to_string(1 + pick(7));
      case 1: return "nodes " + std::to_string(1 + pick(30000));
      case 2: return "movetime " + number(25);
      case 3: return "wtime " + number(3000) + " btime " + number(3000) + " winc " + number(50) + " binc " + number(50);
      case 4: return "wtime " + number(500) + " btime " + number(500) + " movestogo " + number(40);
      case 5: return "infinite";
      case 6: return "";
      case 7: return "depth x nodes";                    // bad values
      case 8: return "ponder wtime 100 btime 100 foo";  // unknown words
      case 9: return "depth 0 nodes 0";
      case 10: return "movetime 99999999999 depth 2";   // out of range
      default: return "depth " + std::to_string(1 + pick(3)) + " nodes " + std::to_string(1 + pick(5000));
    }
  }

  void send_go() {
    std::string line = "go " + limit_words();
    if (auto standard = parse_standard_castling(model_.chess960)) model_.engine->standard_castling = *standard;
    if (auto threads = parse_threads(model_.threads)) model_.threads_in_force = *threads;
    bool no_move = legal_moves(model_.position).empty() || model_.threads_in_force == 0;
    pending_.push_back({model_.position, model_.engine->standard_castling, no_move, line});
    ++searches_;
    send(line);
    // Now and then "isready" during the search, and a pause before what ends it.
    if (pick(3) == 0) {
      int count = 1 + static_cast<int>(pick(3));
      for (int i = 0; i < count; ++i) send_isready();
    }
    if (pick(2) == 0) std::this_thread::sleep_for(std::chrono::microseconds(pick(3000)));
  }

  void send_isready(const std::string& extra = "") {
    ++isready_;
    send("isready" + extra);
  }

  void send_uci() {
    ++uci_;
    send("uci");
  }

  void ucinewgame() {
    model_.position = parse_fen(START_FEN, *model_.engine);
    send("ucinewgame");
  }

  void send_setoption() {
    std::string name, value;
    switch (pick(6)) {
      case 0: {
        // Small tables: each new one is cleared at once, as is the table at "ucinewgame".
        const char* values[] = {"1", "2", "8", "16", "32", "0", "-5", "abc", "", "4.5"};
        name = "Hash", value = values[pick(std::size(values))];
        break;
      }
      case 1: {
        const char* bad[] = {"", "x", "-3", "2 3", "1e3"};
        name = "Threads", value = pick(3) ? std::to_string(1 + pick(8)) : bad[pick(std::size(bad))];
        model_.threads = value;
        break;
      }
      case 2: {
        const char* bad[] = {"", "-1", "fast", "99999999999"};
        name = "Move Overhead", value = pick(3) ? number(10001) : bad[pick(std::size(bad))];
        break;
      }
      case 3: {
        const char* bad[] = {"", "+-", "draw", "40000"};
        name = "Draw Score", value = pick(3) ? std::to_string(static_cast<int>(pick(201)) - 100) : bad[pick(std::size(bad))];
        break;
      }
      case 4: {
        const char* values[] = {"true", "false", "TRUE", "yes", ""};
        name = "UCI_Chess960", value = values[pick(std::size(values))];
        model_.chess960 = value;
        break;
      }
      default: name = pick(2) ? "hash" : "Nonexistent Option", value = "7"; break;
    }
    std::string line = "setoption name " + name;
    if (!value.empty() || pick(2)) line += " value " + value;
    send(line);
  }

  // Keeps the engine close behind: with a backlog every "stop" would come long after its
  // search began. Each "go" but the last has a later line that ends its search, so the
  // oldest must answer; one that does not within a minute has hung.
  void wait_for_answers(std::size_t at_most) {
    auto deadline = Clock::now() + 60s;
    while (pending_.size() > at_most && !::testing::Test::HasFailure()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      std::optional<std::string> line = process_.read_line(std::max(left, 0ms));
      ASSERT_TRUE(line) << "no \"bestmove\" within a minute for: " << pending_.front().line
                        << "\nthe last lines sent:\n" << recent_lines();
      check_output(*line);
    }
  }

  void read_available() {
    while (auto line = process_.read_line(0ms)) check_output(*line);
  }

  void check_output(const std::string& line) {
    if (line.starts_with("info ")) {
      if (line.find(" pv ") != std::string::npos && !pending_.empty()) pending_.front().reported = true;
      return;
    }
    if (line.starts_with("id ") || line.starts_with("option name ")) return;
    if (line == "readyok") return void(++readyok_);
    if (line == "uciok") return void(++uciok_);
    ASSERT_TRUE(line.starts_with("bestmove ")) << "unexpected output: " << line;
    ASSERT_FALSE(pending_.empty()) << "a \"bestmove\" without its \"go\": " << line;
    PendingGo go = pending_.front();
    pending_.pop_front();
    std::string word = line.substr(9);
    // The notation of that "go", while the model reads its answer.
    bool notation_now = model_.engine->standard_castling;
    model_.engine->standard_castling = go.standard_castling;
    std::vector<Move> legal = legal_moves(go.root);
    std::optional<Move> move = move_from_text(go.root, word);
    model_.engine->standard_castling = notation_now;
    // A search stopped before its first root result has no move to name.
    if (word == "0000") {
      EXPECT_TRUE(go.no_move_allowed || !go.reported) << "bestmove 0000 after a result of: " << go.line;
      return;
    }
    bool listed = move && std::find(legal.begin(), legal.end(), static_cast<Move>(*move & 0xFFF)) != legal.end();
    EXPECT_TRUE(listed) << "illegal " << line << " after: " << go.line;
  }

  std::mt19937_64 random_;
  Process process_;
  Model model_;
  std::deque<PendingGo> pending_;
  std::deque<std::string> recent_;
  // Searches that may wait for their answer at once (ORVANE_STRESS_BACKLOG, default 2).
  std::size_t backlog_ = env_number("ORVANE_STRESS_BACKLOG", 2);
  uint64_t isready_ = 0, readyok_ = 0, uci_ = 0, uciok_ = 0, searches_ = 0;
};

TEST(UciStress, RandomCommandStream) {
  uint64_t commands = env_number("ORVANE_STRESS_COMMANDS", 1000);
  uint64_t seed = env_number("ORVANE_STRESS_SEED", 20261221);
  SCOPED_TRACE("ORVANE_STRESS_COMMANDS=" + std::to_string(commands) + " ORVANE_STRESS_SEED=" + std::to_string(seed));
  EngineDir dir;
  Stress stress(seed, dir.path);
  stress.run(commands);
  RecordProperty("searches", static_cast<int>(stress.searches()));
}

// Four threads on a few positions, each search stopped after a while with "isready"
// answered meanwhile: the sanitizer builds' look at the threads sharing the table.
TEST(UciStress, ThreadedSearches) {
  auto search_time = std::chrono::milliseconds(env_number("ORVANE_SEARCH_MS", 150));
  EngineDir dir;
  Process p({ORVANE_BINARY}, dir.path);
  p.send("setoption name Threads value 4");
  p.send("setoption name Hash value 32");
  p.send("isready");
  EXPECT_EQ(p.read_until("readyok").back(), "readyok");
  Engine* model = new Engine;
  build_tables(model->tables);
  for (const char* fen : {FENS[0], FENS[1], FENS[3], FENS[7]}) {
    SCOPED_TRACE(fen);
    Board root = parse_fen(fen, *model);
    p.send(std::string("setoption name UCI_Chess960 value ") + (fen == FENS[7] ? "true" : "false"));
    model->standard_castling = fen != FENS[7];
    p.send(std::string("position fen ") + fen);
    p.send("go infinite");
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(search_time / 4);
      p.send("isready");
      EXPECT_EQ(p.read_until("readyok").back(), "readyok");
    }
    p.send("stop");
    std::vector<std::string> lines = p.read_until("bestmove");
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines.back().starts_with("bestmove "));
    std::vector<Move> legal = legal_moves(root);
    std::optional<Move> move = move_from_text(root, lines.back().substr(9));
    EXPECT_TRUE(move && std::find(legal.begin(), legal.end(), static_cast<Move>(*move & 0xFFF)) != legal.end())
        << lines.back();
  }
  delete model;
  p.send("quit");
  RunResult r = p.finish(60s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
