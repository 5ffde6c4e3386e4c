// orvane-dev perft and divide: leaf counts of the legal move tree.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "command_line.h"
#include "commands.h"
#include "engine/setup.h"
#include "fen_lines.h"
#include "game/perft.h"
#include "game/rule.h"

namespace {

constexpr int MAX_DEPTH = 20;
// From this depth on, count_one splits the count at the root to show progress; shallower counts go
// straight to perft.
constexpr int PROGRESS_DEPTH = 7;

// DEPTH and the words of the FEN, which may come as one word or as several.
struct PerftLine {
  CommandLine line;
  int depth = 0;
  std::vector<std::string> fen;

  // The options are bound to this object's own `depth` and `fen`, which hold their values only
  // after line.read has run. FEN is left optional here, and cmd_divide makes it required. The
  // lowest depth differs by command: perft accepts 0, while divide needs at least one ply to have
  // root moves to split by.
  PerftLine(const char* name, const char* usage, int lowest_depth) : line(name, usage) {
    whole_flag(line.app, "DEPTH", depth, lowest_depth, MAX_DEPTH, "plies to count", "")->required();
    list_flag(line.app, "FEN", fen, "WORDS", "the position, as one word or as its fields");
  }
};

// A quoted FEN arrives as one word and comes back unchanged; unquoted fields get one space between
// them. No words give an empty text.
std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// The steady clock keeps the measured time right even if the system time is changed during a
// count.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The board of a FEN given on the command line; invalid (with a message) when it is not one.
Board board_of_words(const char* command, const Engine& engine, const std::string& fen) {
  // The message is printed here but the invalid board is still returned, so callers must test
  // valid() before they count from it.
  std::string why;
  Board board = parse_fen(fen, engine, &why);
  if (!board.valid()) std::fprintf(stderr, "%s: %s: %s\n", command, fen_fault_text(why).c_str(), fen.c_str());
  return board;
}

// Counts one position and prints its count.
void count_one(const Board& board, int depth, uint64_t& total) {
  uint64_t nodes = 0;
  // The terminal test keeps the carriage returns out of logs. Both branches give the same number:
  // the leaves at `depth` are the sum, over the root moves, of the leaves at depth - 1 below each.
  if (depth >= PROGRESS_DEPTH && isatty(STDERR_FILENO)) {
    // Long counts show their progress root move by root move.
    auto moves = divide(board, 1);
    // Only the moves of the one-ply divide are used; its counts are ignored.
    for (std::size_t i = 0; i < moves.size(); ++i) {
      std::fprintf(stderr, "\rperft: root move %zu of %zu", i + 1, moves.size());
      // make_move changes the board it is given, so each root move starts from a fresh copy.
      Board child = board;
      make_move(child, moves[i].first);
      nodes += perft(child, depth - 1);
    }
    // Returns to the start of the line and erases it, so the progress text does not stay beside
    // the count.
    std::fprintf(stderr, "\r\033[K");
  } else {
    nodes = perft(board, depth);
  }
  std::printf("%llu\n", static_cast<unsigned long long>(nodes));
  // Flushed after each position so that a program reading through a pipe gets every count as soon
  // as it is known.
  std::fflush(stdout);
  total += nodes;
}

}  // namespace

int cmd_perft(Args args) {
  PerftLine command("perft", "perft DEPTH [FEN]   (without FEN, one FEN a line from standard input, one count a line)",
                    0);
  if (auto status = command.line.read(args)) return *status;
  const int depth = command.depth;
  auto engine = make_engine(nullptr);
  // The clock starts after the engine is made, so its setup is not part of the rate; reading and
  // parsing the positions is.
  auto start = std::chrono::steady_clock::now();
  uint64_t total = 0;
  int status = 0;
  if (!command.fen.empty()) {
    const Board board = board_of_words("perft", *engine, join(command.fen));
    if (!board.valid()) return 1;
    count_one(board, depth, total);
  } else {
    status = for_each_fen_line("perft", *engine, [&](const Board& board, const std::string&) {
      count_one(board, depth, total);
    });
  }
  double elapsed = seconds_since(start);
  // The summary goes to standard error, which leaves standard output with one count a line. For
  // example, 5000000 leaves in 0.05 s print as 100.0 M leaves/s.
  std::fprintf(stderr, "%llu leaves in %.3f s, %.1f M leaves/s\n", static_cast<unsigned long long>(total),
               elapsed, elapsed > 0 ? total / elapsed / 1e6 : 0.0);
  return status;
}

int cmd_divide(Args args) {
  PerftLine command("divide", "divide DEPTH FEN", 1);
  // Must come before the read, which is where a missing FEN is refused.
  command.line.app.get_option("FEN")->required();
  if (auto status = command.line.read(args)) return *status;
  const int depth = command.depth;
  auto engine = make_engine(nullptr);
  const Board board = board_of_words("divide", *engine, join(command.fen));
  if (!board.valid()) return 1;
  uint64_t total = 0;
  for (auto [move, nodes] : divide(board, depth)) {
    std::printf("%s %llu\n", move_to_text(board, move).c_str(), static_cast<unsigned long long>(nodes));
    total += nodes;
  }
  std::printf("total %llu\n", static_cast<unsigned long long>(total));
  return 0;
}
