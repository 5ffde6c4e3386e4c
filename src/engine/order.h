#pragma once
// Move ordering (captures by victim and attacker, quiet moves by history), the history
// tables and the killers.

#include <cstddef>
#include <cstdint>
#include <span>

#include "game/attack.h"
#include "game/rule.h"

struct Searcher;

inline constexpr uint16_t HISTORY_NEUTRAL = 0x2000;

// All entries in 0..16384. Indices: (moving piece) * 64 + target square. The tables are
// read by row; every write goes through a write_ accessor, which marks the row it hands
// out, so that reset_history refills only what was written since the last reset (a search
// thread's tables are reused from one search to the next, and a full fill of 2 MB per
// search costs more than a short search does).
class HistoryTables {
 public:
  HistoryTables() { fill_all(); }

  // [side to move][in check]
  const uint16_t* main_row(Side side, bool in_check) const { return main_[side][in_check]; }
  // [side to move][previous move key]
  const uint16_t* cont1_row(Side side, uint16_t prev1) const { return cont1_[side][prev1]; }
  // [side to move][move key two plies back]
  const uint16_t* cont2_row(Side side, uint16_t prev2) const { return cont2_[side][prev2]; }

  uint16_t* write_main_row(Side side, bool in_check) {
    main_written_ = true;
    return main_[side][in_check];
  }
  uint16_t* write_cont1_row(Side side, uint16_t prev1) {
    mark(cont1_written_, side, prev1);
    return cont1_[side][prev1];
  }
  uint16_t* write_cont2_row(Side side, uint16_t prev2) {
    mark(cont2_written_, side, prev2);
    return cont2_[side][prev2];
  }

  friend void reset_history(HistoryTables& history);

 private:
  static constexpr std::size_t ROWS = 2 * 512;  // continuation rows per table
  using RowMarks = uint64_t[ROWS / 64];

  static void mark(RowMarks& marks, Side side, uint16_t prev) {
    std::size_t row = std::size_t{side} * 512 + prev;
    marks[row / 64] |= uint64_t{1} << (row % 64);
  }
  void fill_all();

  uint16_t main_[2][2][512];
  uint16_t cont1_[2][512][512];
  uint16_t cont2_[2][512][512];
  bool main_written_ = false;
  RowMarks cont1_written_ = {};
  RowMarks cont2_written_ = {};
};

// Every entry HISTORY_NEUTRAL again; refills only the rows written since the last reset.
void reset_history(HistoryTables& history);

inline uint16_t history_index(const Board& board, Move move) {
  return static_cast<uint16_t>(board.squares[move_from(move)].piece * 64 + move_to(move));
}
inline int history_weight(int depth) { return depth * 40 < 2000 ? depth * 40 : 2000; }

// Stable, highest key first: key = 6 * victim - attacker + 5 over the first 256 moves.
void order_captures(const Board& board, std::span<Move> moves);
// Scores the first 256 moves by the three history entries and sorts both lists together.
void order_quiets(std::span<Move> moves, std::span<uint16_t> scores, const Board& board,
                  const uint16_t* main, const uint16_t* cont1_row, const uint16_t* cont2_row);
// Moves `move` to the first place if it is in the list; the moves before it shift back.
// Returns whether the move is in the list.
bool move_to_front(std::span<Move> moves, Move move);

// Bonus and malus of the three entries of a move (history index `index`) for the node's
// side and check state, under the previous move keys prev1 and prev2.
void history_bonus(HistoryTables& h, Side side, bool in_check, uint16_t prev1, uint16_t prev2,
                   uint16_t index, int weight);
void history_malus(HistoryTables& h, Side side, bool in_check, uint16_t prev1, uint16_t prev2,
                   uint16_t index, int weight);

// Killers of one ply: at most two, newest first.
struct Killers {
  FullMove moves[3];
  uint8_t count = 0;
};
void add_killer(Killers& killers, FullMove move);
inline void clear_killers(Killers& killers) { killers.count = 0; }

// Stage-5 generation into the searcher's move list, then the history order.
void generate_quiets(Searcher& searcher, Bitboard checkers, int depth);
