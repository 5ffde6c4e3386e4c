// orvane_cross_check: drives a cross-built engine through pipes, as a GUI does, and prints
// what it answered in a form the scripts of tests/cross compare with the native engine's:
//
//   talk  [--crlf] -- COMMAND...       a scripted UCI conversation
//   bench [--crlf] FILE DEPTH -- COMMAND...
//                                      each position of FILE (one FEN a line) searched to
//                                      DEPTH with one thread and a fresh 16 MiB table, as
//                                      orvane-dev bench searches it: its nodes and best move
//   hash  [--crlf] MIB -- COMMAND...   whether the engine takes a Hash of MIB
//   games [--crlf-a] [--crlf-b] COUNT NODES -- COMMAND_A... -- COMMAND_B...
//                                      games between two engines, both fed every command:
//                                      A plays White in the odd games, B in the even ones,
//                                      and the engine not to move must give the same answer;
//                                      White searches NODES a move, Black four times that
//
// COMMAND runs in a fresh folder holding the project's weights (with --dir DIR, in DIR),
// with its input lines ended by CR LF. --crlf says that the engine's own lines end in CR LF (a Windows build);
// without it they must end in a bare line feed. Any fault (a missing or malformed reply,
// an illegal move, a wrong line end, two engines that disagree, an exit status other than
// 0) ends the run with "FAIL: " and the reason on standard error and status 1.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/setup.h"
#include "game/board.h"
#include "game/legal.h"
#include "game/rule.h"
#include "play/game.h"
#include "uci/position.h"
#include "uci/pipe.h"
#include "util/number.h"

namespace {

using namespace std::chrono_literals;

// Generous bounds that only catch a hung engine: the first start of Wine sets up its
// folder, and qemu runs the ARM build many times slower.
constexpr auto START_TIMEOUT = 180s;
constexpr auto REPLY_TIMEOUT = 300s;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "FAIL: %s\n", message.c_str());
  std::exit(1);
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// An info line without what depends on the clock (time, nps, hashfull).
std::string without_timing(std::string_view line) {
  std::vector<std::string_view> words = words_of(line);
  std::string kept;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if ((words[i] == "time" || words[i] == "nps" || words[i] == "hashfull") && i + 1 < words.size()) {
      ++i;
      continue;
    }
    if (!kept.empty()) kept += ' ';
    kept += words[i];
  }
  return kept;
}

// The value after `key` in a line of words.
std::optional<std::string> field(std::string_view line, std::string_view key) {
  std::vector<std::string_view> words = words_of(line);
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == key) return std::string(words[i + 1]);
  return std::nullopt;
}

// One engine on pipes.
class Remote {
 public:
  Remote(std::string name, const std::vector<std::string>& command, bool crlf)
      : name_(std::move(name)), crlf_(crlf), process_(command, run_dir.empty() ? dir_.path : run_dir) {}

  static inline std::filesystem::path run_dir;  // --dir: where the engines run

  const std::string& name() const { return name_; }

  void send(std::string_view line) {
    if (!process_.send_bytes(std::string(line) + "\r\n", REPLY_TIMEOUT)) fail(name_ + ": cannot send '" + std::string(line) + "'");
  }

  // The next line of standard output, checked for its line end and given without it.
  std::string line(std::chrono::seconds timeout = REPLY_TIMEOUT) {
    std::optional<std::string> got = process_.read_line(timeout);
    if (!got) fail(name_ + ": no reply (the engine ended or hangs); its errors: " + process_.errors());
    return without_line_end(*got, "standard output");
  }

  // Lines up to and including the first that starts with `prefix`.
  std::vector<std::string> until(std::string_view prefix, std::chrono::seconds timeout = REPLY_TIMEOUT) {
    std::vector<std::string> lines;
    do lines.push_back(line(timeout));
    while (!lines.back().starts_with(prefix));
    return lines;
  }

  // What the engine wrote to standard error since the last call, line by line.
  std::vector<std::string> errors() {
    const std::string& all = process_.errors();
    std::vector<std::string> lines;
    std::size_t feed;
    while ((feed = all.find('\n', errors_read_)) != std::string::npos) {
      lines.push_back(without_line_end(all.substr(errors_read_, feed - errors_read_), "standard error"));
      errors_read_ = feed + 1;
    }
    return lines;
  }

  // Ends the input and waits for the exit: its status, and nothing left unread.
  int finish() {
    pipe_run::RunResult result = process_.finish(REPLY_TIMEOUT);
    if (result.timed_out) fail(name_ + ": did not end after the end of its input");
    if (!result.out.empty()) fail(name_ + ": unexpected output at the end: " + result.out);
    return result.exit_code;
  }

 private:
  std::string without_line_end(std::string line, const char* stream) {
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    if (cr != crlf_ || line.find('\r') != std::string::npos)
      fail(name_ + ": a line on " + stream + " does not end in " + (crlf_ ? "CR LF" : "a bare LF") + ": " + line);
    return line;
  }

  std::string name_;
  bool crlf_;
  pipe_run::EngineDir dir_;
  pipe_run::Process process_;
  std::size_t errors_read_ = 0;
};

// The positions the conversation and the games reach, to judge the engines' moves by
// the rules.
struct Rules {
  std::unique_ptr<Engine> engine = make_engine(nullptr);

  Board position(std::string_view fen, const std::vector<std::string>& moves = {}) {
    Board board = parse_fen(fen, *engine);
    if (!board.valid()) fail("the check's own position does not read: " + std::string(fen));
    for (const std::string& text : moves)
      if (!play(board, text)) fail("the check's own move " + text + " is not legal");
    return board;
  }

  // Plays the move when it is legal, by the rules the position command applies.
  static bool play(Board& board, std::string_view text) { return play_move_word(board, text) == MoveWordResult::Played; }
  static bool is_legal_move(const Board& board, std::string_view text) {
    Board after = board;
    return play(after, text);
  }
};

// The move of a "bestmove" line, which must be legal in `board` (or 0000 without a
// legal move).
std::string checked_best_move(const std::string& name, const Board& board, const std::string& line) {
  std::vector<std::string_view> words = words_of(line);
  if (words.size() != 2 || words[0] != "bestmove") fail(name + ": not a bestmove line: " + line);
  std::string move(words[1]);
  if (move == "0000" ? !legal_moves(board).empty() : !Rules::is_legal_move(board, move))
    fail(name + ": '" + line + "' is not a legal answer in " + board_to_fen(board));
  return move;
}

// A search whose result does not depend on the clock: every line, without its timing.
void print_search(Remote& engine, const Board& board, const std::string& go) {
  engine.send(go);
  std::vector<std::string> lines = engine.until("bestmove");
  std::printf("%s\n", go.c_str());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].starts_with("info ")) fail(engine.name() + ": unexpected line during a search: " + lines[i]);
    std::printf("  %s\n", without_timing(lines[i]).c_str());
  }
  std::printf("  bestmove %s\n", checked_best_move(engine.name(), board, lines.back()).c_str());
}

// A search stopped by the clock or by "stop": only that it ends with a legal move.
void check_timed_search(Remote& engine, const Board& board, const std::string& go) {
  engine.send(go);
  std::vector<std::string> lines = engine.until("bestmove");
  checked_best_move(engine.name(), board, lines.back());
  std::printf("%s\n  a legal bestmove after %s\n", go.c_str(), lines.size() > 1 ? "info lines" : "no info line");
}

void ready(Remote& engine) {
  engine.send("isready");
  if (std::string got = engine.line(); got != "readyok") fail(engine.name() + ": '" + got + "' where readyok was due");
}

constexpr const char* MIDDLEGAME = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
constexpr const char* CHESS960 = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";
constexpr const char* MATE_IN_ONE = "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1";
constexpr const char* STALEMATE = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";

int talk(const std::vector<std::string>& command, bool crlf) {
  Rules rules;
  Remote engine("engine", command, crlf);
  engine.send("uci");
  for (const std::string& line : engine.until("uciok", START_TIMEOUT)) std::printf("%s\n", line.c_str());
  ready(engine);
  engine.send("no such command");
  engine.send("stop");  // no search runs: nothing to stop
  engine.send("setoption name Hash value 32");
  engine.send("setoption name Threads value 1");
  engine.send("ucinewgame");
  ready(engine);

  engine.send("position startpos moves e2e4 c7c5 g1f3");
  print_search(engine, rules.position(START_FEN, {"e2e4", "c7c5", "g1f3"}), "go depth 9");
  engine.send(std::string("position fen ") + MIDDLEGAME);
  print_search(engine, rules.position(MIDDLEGAME), "go nodes 30000");
  engine.send(std::string("position fen ") + MATE_IN_ONE);
  print_search(engine, rules.position(MATE_IN_ONE), "go depth 6");
  engine.send(std::string("position fen ") + STALEMATE);
  print_search(engine, rules.position(STALEMATE), "go depth 3");

  engine.send("setoption name UCI_Chess960 value true");
  ready(engine);
  rules.engine->standard_castling = false;
  engine.send(std::string("position fen ") + CHESS960 + " moves e1f3");
  print_search(engine, rules.position(CHESS960, {"e1f3"}), "go depth 8");
  engine.send("setoption name UCI_Chess960 value false");
  ready(engine);
  rules.engine->standard_castling = true;

  // Searches the clock ends, with several threads, and one that "stop" ends while
  // "isready" is answered during it.
  const Board after_e4 = rules.position(START_FEN, {"e2e4"});
  engine.send("setoption name Threads value 3");
  engine.send("position startpos moves e2e4");
  check_timed_search(engine, after_e4, "go movetime 300");
  check_timed_search(engine, after_e4, "go wtime 3000 btime 2000 winc 30 binc 30");
  engine.send("go infinite");
  if (std::string first = engine.line(); !first.starts_with("info depth"))
    fail("engine: '" + first + "' where the infinite search's first info line was due");
  engine.send("isready");
  std::vector<std::string> lines = engine.until("readyok");
  for (const std::string& line : lines)
    if (line.starts_with("bestmove")) fail("engine: the infinite search ended before stop: " + line);
  engine.send("stop");
  checked_best_move("engine", after_e4, engine.until("bestmove").back());
  std::printf("go infinite, isready, stop\n  readyok during the search, a legal bestmove after stop\n");

  engine.send("setoption name Threads value 1");
  engine.send("quit");
  const int status = engine.finish();
  for (const std::string& line : engine.errors()) std::printf("error: %s\n", line.c_str());
  std::printf("exit status %d\n", status);
  return 0;
}

int bench(const std::string& file, int depth, const std::vector<std::string>& command, bool crlf) {
  std::ifstream in(file);
  std::vector<std::string> fens;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) fens.push_back(line);
  if (fens.empty()) fail("no positions in " + file);
  Rules rules;
  rules.engine->standard_castling = false;  // the list holds Chess960 positions
  Remote engine("engine", command, crlf);
  engine.send("uci");
  engine.until("uciok", START_TIMEOUT);
  engine.send("setoption name UCI_Chess960 value true");
  uint64_t total = 0;
  for (const std::string& fen : fens) {
    // A table of another size first, so that each position gets a fresh one, as bench's.
    engine.send("setoption name Hash value 1");
    ready(engine);
    engine.send("setoption name Hash value 16");
    ready(engine);
    engine.send("position fen " + fen);
    engine.send("go depth " + std::to_string(depth));
    std::vector<std::string> lines = engine.until("bestmove");
    std::optional<std::string> nodes = lines.size() > 1 ? field(lines[lines.size() - 2], "nodes") : std::nullopt;
    std::optional<uint64_t> count = nodes ? parse_decimal<uint64_t>(*nodes) : std::nullopt;
    if (!count) fail("engine: no node count before the bestmove for " + fen);
    total += *count;
    std::string move = checked_best_move("engine", rules.position(fen), lines.back());
    std::printf("%s: %llu nodes, bestmove %s\n", fen.c_str(), static_cast<unsigned long long>(*count), move.c_str());
  }
  std::printf("bench: %llu nodes\n", static_cast<unsigned long long>(total));
  engine.send("quit");
  if (int status = engine.finish(); status != 0) fail("engine: exit status " + std::to_string(status));
  return 0;
}

int hash(const std::string& mib, const std::vector<std::string>& command, bool crlf) {
  Remote engine("engine", command, crlf);
  engine.send("uci");
  engine.until("uciok", START_TIMEOUT);
  ready(engine);
  engine.send("setoption name Hash value " + mib);
  ready(engine);
  // The table in use searches on after a refusal.
  engine.send("go depth 4");
  engine.until("bestmove");
  std::vector<std::string> errors = engine.errors();
  engine.send("quit");
  if (int status = engine.finish(); status != 0) fail("engine: exit status " + std::to_string(status));
  const std::string refusal = "UCI: not enough memory for option 'Hash': '" + mib + "'";
  if (errors.empty()) {
    std::printf("Hash %s: taken\n", mib.c_str());
  } else if (errors.size() == 1 && errors[0] == refusal) {
    std::printf("Hash %s: refused\n", mib.c_str());
  } else {
    std::string all;
    for (const std::string& e : errors) all += "\n  " + e;
    fail("engine: unexpected errors after Hash " + mib + ":" + all);
  }
  return 0;
}

// Openings the games start from, so that they differ.
const std::vector<std::vector<std::string>> OPENINGS = {
    {"e2e4", "e7e5", "g1f3", "b8c6"},
    {"d2d4", "d7d5", "c2c4", "e7e6"},
    {"e2e4", "c7c5", "g1f3", "d7d6"},
    {"c2c4", "g8f6", "b1c3", "e7e5"},
};
constexpr int MAX_PLIES = 400;
// Black searches this many times White's nodes, so that games are won and lost too.
constexpr uint64_t BLACK_NODES_FACTOR = 4;

// A search's answer: the best move and the last info line's node count.
struct Answer {
  std::string move;
  std::string nodes;
  bool operator==(const Answer&) const = default;
};

Answer answer(Remote& engine, const Board& board) {
  std::vector<std::string> lines = engine.until("bestmove");
  Answer a;
  a.move = checked_best_move(engine.name(), board, lines.back());
  if (lines.size() > 1) a.nodes = field(lines[lines.size() - 2], "nodes").value_or("");
  return a;
}

int games(int count, uint64_t nodes, const std::vector<std::string>& command_a,
          const std::vector<std::string>& command_b, bool crlf_a, bool crlf_b) {
  Rules rules;
  Remote a("A", command_a, crlf_a), b("B", command_b, crlf_b);
  for (Remote* engine : {&a, &b}) {
    engine->send("uci");
    engine->until("uciok", START_TIMEOUT);
    engine->send("setoption name Hash value 16");
  }
  for (int game = 1; game <= count; ++game) {
    const std::vector<std::string>& opening = OPENINGS[(game - 1) / 2 % OPENINGS.size()];
    Remote& white = game % 2 == 1 ? a : b;
    Remote& black = game % 2 == 1 ? b : a;
    for (Remote* engine : {&a, &b}) {
      engine->send("ucinewgame");
      ready(*engine);
    }
    Board board = rules.position(START_FEN, opening);
    std::vector<std::string> moves = opening;
    std::vector<uint64_t> keys{board.position_key()};
    std::optional<std::pair<GameResult, EndReason>> outcome;
    while (!(outcome = rule_outcome(board, keys)) && static_cast<int>(moves.size()) < MAX_PLIES) {
      std::string position = "position startpos moves";
      for (const std::string& m : moves) position += " " + m;
      for (Remote* engine : {&a, &b}) {
        engine->send(position);
        engine->send("go nodes " + std::to_string(board.side_to_move == White ? nodes : BLACK_NODES_FACTOR * nodes));
      }
      Answer from_a = answer(a, board), from_b = answer(b, board);
      if (from_a != from_b)
        fail("game " + std::to_string(game) + ": the engines disagree in " + board_to_fen(board) + ": A " + from_a.move +
             " (" + from_a.nodes + " nodes), B " + from_b.move + " (" + from_b.nodes + " nodes)");
      Remote& mover = board.side_to_move == White ? white : black;
      const Answer& played = &mover == &a ? from_a : from_b;
      Rules::play(board, played.move);
      moves.push_back(played.move);
      keys.push_back(board.position_key());
    }
    const char* result = !outcome ? "1/2-1/2" : outcome->first == GameResult::WhiteWins ? "1-0"
                         : outcome->first == GameResult::BlackWins ? "0-1" : "1/2-1/2";
    std::printf("game %d: %s (White) - %s (Black) %s, %s after %zu plies\n ", game, white.name().c_str(),
                black.name().c_str(), result, outcome ? end_reason_text(outcome->second) : "stopped by length",
                moves.size());
    for (const std::string& m : moves) std::printf(" %s", m.c_str());
    std::printf("\n");
  }
  for (Remote* engine : {&a, &b}) {
    engine->send("quit");
    if (!engine->errors().empty()) fail(engine->name() + ": wrote errors during the games");
    if (int status = engine->finish(); status != 0) fail(engine->name() + ": exit status " + std::to_string(status));
  }
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: orvane_cross_check talk [--dir DIR] [--crlf] -- COMMAND...\n"
               "       orvane_cross_check bench [--dir DIR] [--crlf] FILE DEPTH -- COMMAND...\n"
               "       orvane_cross_check hash [--dir DIR] [--crlf] MIB -- COMMAND...\n"
               "       orvane_cross_check games [--dir DIR] [--crlf-a] [--crlf-b] COUNT NODES -- COMMAND_A... -- COMMAND_B...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) usage();
  const std::string mode = args[0];
  std::vector<std::string> plain, commands[2];
  bool crlf = false, crlf_a = false, crlf_b = false;
  int separators = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--" && separators < (mode == "games" ? 2 : 1)) ++separators;
    else if (separators > 0) commands[separators - 1].push_back(args[i]);
    else if (args[i] == "--crlf") crlf = true;
    else if (args[i] == "--crlf-a") crlf_a = true;
    else if (args[i] == "--crlf-b") crlf_b = true;
    else if (args[i] == "--dir" && i + 1 < args.size()) Remote::run_dir = args[++i];
    else plain.push_back(args[i]);
  }
  if (commands[0].empty()) usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (mode == "talk" && plain.empty()) return talk(commands[0], crlf);
  if (mode == "hash" && plain.size() == 1) return hash(plain[0], commands[0], crlf);
  if (mode == "bench" && plain.size() == 2) {
    std::optional<int> depth = parse_decimal<int>(plain[1]);
    if (!depth || *depth < 1) usage();
    return bench(plain[0], *depth, commands[0], crlf);
  }
  if (mode == "games" && plain.size() == 2 && !commands[1].empty()) {
    std::optional<int> count = parse_decimal<int>(plain[0]);
    std::optional<uint64_t> nodes = parse_decimal<uint64_t>(plain[1]);
    if (!count || *count < 1 || !nodes || *nodes < 1) usage();
    return games(*count, *nodes, commands[0], commands[1], crlf_a, crlf_b);
  }
  usage();
}
