// orvane-dev perft and divide: leaf counts of the legal move tree.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "commands.h"
#include "engine/setup.h"
#include "game/perft.h"
#include "game/rule.h"

const char PERFT_USAGE[] =
    "perft DEPTH [FEN]  (count on standard output; time and leaf rate on standard error; "
    "without FEN, one FEN per line from standard input and one count per line)";
const char DIVIDE_USAGE[] = "divide DEPTH FEN";

namespace {

constexpr int MAX_DEPTH = 20;
constexpr int PROGRESS_DEPTH = 7;

std::optional<int> read_depth(const std::string& word) {
  if (word.empty() || word.size() > 2) return std::nullopt;
  int depth = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    depth = depth * 10 + (c - '0');
  }
  if (depth > MAX_DEPTH) return std::nullopt;
  return depth;
}

std::string join(Args words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts one position; false (with a message) when the FEN is refused.
bool run_one(const Engine& engine, const std::string& fen, int depth, uint64_t& total) {
  Board board = parse_fen(fen, engine);
  if (!board.valid()) {
    std::fprintf(stderr, "perft: refused FEN: %s\n", fen.c_str());
    return false;
  }
  uint64_t nodes = 0;
  if (depth >= PROGRESS_DEPTH && isatty(STDERR_FILENO)) {
    // Long counts show their progress root move by root move.
    auto moves = divide(board, 1);
    for (std::size_t i = 0; i < moves.size(); ++i) {
      std::fprintf(stderr, "\rperft: root move %zu of %zu", i + 1, moves.size());
      Board child = board;
      make_move(child, moves[i].first);
      nodes += perft(child, depth - 1);
    }
    std::fprintf(stderr, "\r\033[K");
  } else {
    nodes = perft(board, depth);
  }
  std::printf("%llu\n", static_cast<unsigned long long>(nodes));
  std::fflush(stdout);
  total += nodes;
  return true;
}

}  // namespace

int cmd_perft(Args args) {
  if (args.empty()) return usage_error(PERFT_USAGE);
  std::optional<int> depth = read_depth(args[0]);
  if (!depth) return usage_error(PERFT_USAGE);
  auto engine = make_engine(nullptr);
  auto start = std::chrono::steady_clock::now();
  uint64_t total = 0;
  if (args.size() > 1) {
    if (!run_one(*engine, join(args.subspan(1)), *depth, total)) return 1;
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (!run_one(*engine, line, *depth, total)) return 1;
    }
  }
  double elapsed = seconds_since(start);
  std::fprintf(stderr, "%llu leaves in %.3f s, %.1f M leaves/s\n", static_cast<unsigned long long>(total),
               elapsed, elapsed > 0 ? total / elapsed / 1e6 : 0.0);
  return 0;
}

int cmd_divide(Args args) {
  if (args.size() < 2) return usage_error(DIVIDE_USAGE);
  std::optional<int> depth = read_depth(args[0]);
  if (!depth || *depth < 1) return usage_error(DIVIDE_USAGE);
  auto engine = make_engine(nullptr);
  std::string fen = join(args.subspan(1));
  Board board = parse_fen(fen, *engine);
  if (!board.valid()) {
    std::fprintf(stderr, "divide: refused FEN: %s\n", fen.c_str());
    return 1;
  }
  uint64_t total = 0;
  for (auto [move, nodes] : divide(board, *depth)) {
    std::printf("%s %llu\n", move_to_text(board, move).c_str(), static_cast<unsigned long long>(nodes));
    total += nodes;
  }
  std::printf("total %llu\n", static_cast<unsigned long long>(total));
  return 0;
}
