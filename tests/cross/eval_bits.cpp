// orvane_eval_bits: the evaluation of FEN lines from standard input, every value as the
// exact bits of its float in hexadecimal, so that two builds (this machine's and a cross
// build run under an emulator) can be compared for bit-exact equality, which the rounded
// figures of "orvane-dev eval --trace" cannot show. With --children each position's
// children (the positions after each legal move) are evaluated too.
//
// Per position: the term groups' sums for each side, the accumulators, every final step,
// and the score of the engine's own path (compute_score), one line each.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/eval/eval.h"
#include "engine/eval/terms.h"
#include "engine/setup.h"
#include "game/board.h"
#include "game/legal.h"
#include "game/rule.h"

namespace {

std::string bits(float f) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", std::bit_cast<uint32_t>(f));
  return text;
}

std::string bits(Unit u) { return bits(u.mg) + "," + bits(u.eg); }

void print_bits(const Board& board) {
  TraceSink trace;
  add_terms(board, trace);
  const FinalSteps s = combine(board, trace.acc);
  std::printf("%s\n", board_to_fen(board).c_str());
  for (int side : {White, Black}) {
    std::printf(" %s", side == White ? "white" : "black");
    for (int g = 0; g < TERM_GROUPS; ++g) std::printf(" %d:%s", trace.counts[side][g], bits(trace.sums[side][g]).c_str());
    std::printf("\n");
  }
  std::printf(" acc %s %s imbalance %u %s sum %s tempo %s scaled %s\n", bits(trace.after_white).c_str(),
              bits(trace.acc).c_str(), s.imbalance_index, bits(s.imbalance).c_str(), bits(s.white_sum).c_str(),
              bits(s.with_tempo).c_str(), bits(s.scaled).c_str());
  std::printf(" phase %d t %s v %s f %s rounded %s score %d engine %d\n", s.phase, bits(s.t).c_str(),
              bits(s.blended).c_str(), bits(s.draw_factor).c_str(), bits(s.rounded).c_str(), s.score,
              compute_score(board));
}

}  // namespace

int main(int argc, char** argv) {
  const bool children = argc == 2 && std::string(argv[1]) == "--children";
  if (argc > 2 || (argc == 2 && !children)) {
    std::fprintf(stderr, "usage: orvane_eval_bits [--children] < FENS\n");
    return 2;
  }
  std::unique_ptr<Engine> engine = load_engine();
  engine->standard_castling = false;  // Chess960 castling fields read either way
  int count = 0;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    Board board = parse_fen(line, *engine);
    if (!board.valid()) {
      std::fprintf(stderr, "orvane_eval_bits: not a position: %s\n", line.c_str());
      return 1;
    }
    print_bits(board);
    ++count;
    if (!children) continue;
    for (Move move : legal_moves(board)) {
      Board child = board;
      make_move(child, move);
      print_bits(child);
      ++count;
    }
  }
  std::fprintf(stderr, "%d positions\n", count);
  return count > 0 ? 0 : 1;
}
