/*
 * Builds the protocol lines for search progress, the end of a search and the chosen move, with
 * shared helpers for scores and rounded numbers.
 */
#include "engine/score.h"

#include <algorithm>
#include <cstdio>

std::string score_text(Score score) {
  // The distance to MATE is in plies and is rounded up to full moves: MATE - 3 gives (3 + 1) / 2 =
  // 2. The cap of 255 plies limits the text to 128.
  if (score > MATE_BOUND) return " score mate +" + std::to_string((std::min(MATE - score, 255) + 1) / 2);
  if (score < -MATE_BOUND) return " score mate -" + std::to_string((std::min(MATE + score, 255) + 1) / 2);
  return " score cp " + std::to_string(score);
}

std::string float_text(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
  return text;
}

std::string info_line(const RootResult& result, const SearchStats& stats, const Board& root) {
  std::string line = "info depth " + std::to_string(result.depth);
  if (stats.seldepth != 0) line += " seldepth " + std::to_string(stats.seldepth);
  line += score_text(result.score);
  if (result.bound == Bound::Upper) line += " upperbound";
  if (result.bound == Bound::Lower) line += " lowerbound";
  line += " nodes " + std::to_string(stats.nodes);
  line += " time " + float_text(stats.time * 1000.0f);
  if (stats.nps) line += " nps " + float_text(*stats.nps);
  if (!result.pv.empty()) {
    line += " pv";
    // Each move is written from the position it is played in, so the text must come before
    // make_move, and a copy leaves the root untouched.
    Board board = root;
    for (Move m : result.pv) {
      line += ' ';
      line += move_to_text(board, m);
      make_move(board, m);
    }
  }
  return line;
}

std::string closing_line(uint8_t depth, uint8_t seldepth, uint64_t nodes, float seconds) {
  std::string line = "info depth " + std::to_string(depth);
  if (seldepth != 0) line += " seldepth " + std::to_string(seldepth);
  line += " nodes " + std::to_string(nodes);
  line += " time " + float_text(seconds * 1000.0f);
  // Below one millisecond the rate is left out, which also avoids dividing by zero.
  if (seconds >= 0.001f) line += " nps " + float_text(static_cast<float>(nodes) / seconds);
  return line;
}

std::string bestmove_line(const Board& root, std::optional<Move> move) {
  return "bestmove " + (move ? move_to_text(root, *move) : std::string("0000"));
}
