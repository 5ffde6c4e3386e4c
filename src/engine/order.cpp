/*
 * Scores and sorts move lists in place and maintains the history values behind the quiet order.
 * Captures get their key from the board alone; a quiet move's score is the sum of one main and two
 * continuation entries, which the bonus and malus calls adjust. Those calls write through the
 * marking accessors, and reset_history depends on the marks to find the rows it must refill.
 * generate_quiets fills the searcher's move list, builds a score list of the same length and has
 * both sorted together.
 */
#include "engine/order.h"

#include <algorithm>
#include <bit>

#include "engine/search.h"
#include "game/legal.h"
#include "util/fatal.h"

namespace {

// Only the head of a stage list is ordered; longer lists keep their tail as generated.
constexpr std::size_t ORDERED_MOVES = 256;

// Stable insertion sort of the first n moves by key, highest first; the keys move along.
template <class Key>
void sort_by_key(Move* moves, Key* keys, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    Move move = moves[i];
    Key key = keys[i];
    std::size_t j = i;
    // The strict comparison stops at an equal key, which keeps the sort stable; j > 0 is tested
    // first so that keys[-1] is never read.
    for (; j > 0 && keys[j - 1] < key; --j) {
      moves[j] = moves[j - 1];
      keys[j] = keys[j - 1];
    }
    moves[j] = move;
    keys[j] = key;
  }
}

// Moves an entry by weight/4096 of its distance to 16384 (bonus) or to 0 (malus), rounded by the
// added 2048. At weight 400 a neutral 8192 becomes 8992 after a bonus or 7392 after a malus. Steps
// shrink near the limits, so entries stay in 0..16384 as long as the weight is within 0..4096;
// history_weight stops at 2000.
void update(uint16_t& entry, int weight, bool bonus) {
  int h = entry;
  h = bonus ? h + (((16384 - h) * weight + 2048) >> 12) : h - ((h * weight + 2048) >> 12);
  entry = static_cast<uint16_t>(h);
}

void update_history(HistoryTables& h, Side side, bool in_check, uint16_t prev1, uint16_t prev2,
                    uint16_t index, int weight, bool bonus) {
  update(h.write_main_row(side, in_check)[index], weight, bonus);
  update(h.write_cont1_row(side, prev1)[index], weight, bonus);
  update(h.write_cont2_row(side, prev2)[index], weight, bonus);
}

// Refills the marked rows of one continuation table and clears the marks.
void refill_rows(uint16_t (&table)[2][512][512], uint64_t* marks, std::size_t words) {
  for (std::size_t w = 0; w < words; ++w) {
    for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
      // Inverse of HistoryTables::mark: side 1 with key 70 is row 582, stored as bit 6 of word 9,
      // and 582 splits back into 1 and 70.
      std::size_t row = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      std::fill_n(table[row / 512][row % 512], 512, HISTORY_NEUTRAL);
    }
    marks[w] = 0;
  }
}

}  // namespace

void HistoryTables::fill_all() {
  std::fill_n(&main_[0][0][0], sizeof(main_) / sizeof(uint16_t), HISTORY_NEUTRAL);
  std::fill_n(&cont1_[0][0][0], sizeof(cont1_) / sizeof(uint16_t), HISTORY_NEUTRAL);
  std::fill_n(&cont2_[0][0][0], sizeof(cont2_) / sizeof(uint16_t), HISTORY_NEUTRAL);
}

void reset_history(HistoryTables& history) {
  // One flag covers the whole main table, which has just 2048 entries; the continuation tables
  // hold 524288 each and are tracked row by row.
  if (history.main_written_)
    std::fill_n(&history.main_[0][0][0], sizeof(history.main_) / sizeof(uint16_t), HISTORY_NEUTRAL);
  history.main_written_ = false;
  constexpr std::size_t words = HistoryTables::ROWS / 64;
  refill_rows(history.cont1_, history.cont1_written_, words);
  refill_rows(history.cont2_, history.cont2_written_, words);
}

// Most valuable victim first, then least valuable attacker: key = 6 * victim - attacker + 5,
// from 0 (king takes pawn) to 29 (pawn takes queen).
void order_captures(const Board& board, std::span<Move> moves) {
  // The cap also keeps the writes inside the fixed keys array.
  std::size_t n = std::min(moves.size(), ORDERED_MOVES);
  Side enemy = opponent(board.side_to_move);
  uint8_t keys[ORDERED_MOVES];
  for (std::size_t i = 0; i < n; ++i) {
    Square to = move_to(moves[i]);
    Piece attacker = board.squares[move_from(moves[i])].piece;
    Piece victim;
    if (board.squares[to].side == enemy)
      victim = board.squares[to].piece;
    else if (attacker == Pawn && board.has_ep && to == board.ep_square)
      victim = Pawn;
    else
      assertion_failed("order_captures: every move captures an enemy man");
    // A step in victim outweighs the whole attacker range of 0..5, so the attacker decides only
    // between equal victims.
    keys[i] = static_cast<uint8_t>(6 * victim - attacker + 5);
  }
  sort_by_key(moves.data(), keys, n);
}

void order_quiets(std::span<Move> moves, std::span<uint16_t> scores, const Board& board,
                  const uint16_t* main, const uint16_t* cont1_row, const uint16_t* cont2_row) {
  if (scores.size() != moves.size()) assertion_failed("scores.len() == moves.len()");
  std::size_t n = std::min(moves.size(), ORDERED_MOVES);
  for (std::size_t i = 0; i < n; ++i) {
    uint16_t index = history_index(board, moves[i]);
    // Three entries of at most 16384 add up to 49152, which still fits 16 bits.
    scores[i] = static_cast<uint16_t>(main[index] + cont1_row[index] + cont2_row[index]);
  }
  sort_by_key(moves.data(), scores.data(), n);
}

bool move_to_front(std::span<Move> moves, Move move) {
  auto it = std::find(moves.begin(), moves.end(), move);
  if (it == moves.end()) return false;
  std::rotate(moves.begin(), it, it + 1);
  return true;
}

void history_bonus(HistoryTables& h, Side side, bool in_check, uint16_t prev1, uint16_t prev2,
                   uint16_t index, int weight) {
  update_history(h, side, in_check, prev1, prev2, index, weight, true);
}

void history_malus(HistoryTables& h, Side side, bool in_check, uint16_t prev1, uint16_t prev2,
                   uint16_t index, int weight) {
  update_history(h, side, in_check, prev1, prev2, index, weight, false);
}

// Keeps two distinct killers: after A and B the list is B, A; adding A again swaps them, and
// adding C then gives C, A and drops B. The count is tested before k[1] is compared because
// clear_killers resets only the count and leaves old moves in the slots.
void add_killer(Killers& killers, FullMove move) {
  FullMove* k = killers.moves;
  if (killers.count == 0) {
    k[0] = move;
    killers.count = 1;
  } else if (k[0] == move) {
    return;
  } else if (killers.count == 2 && k[1] == move) {
    std::swap(k[0], k[1]);
  } else {
    k[1] = k[0];
    k[0] = move;
    killers.count = 2;
  }
}

// In check the quiet evasions. Otherwise every quiet move at depth 4 and more; nearer the
// horizon castling, piece moves that no enemy pawn can take at once, and pawn pushes.
void generate_quiets(Searcher& searcher, Bitboard checkers, int depth) {
  MoveList& list = searcher.moves;
  const Board& board = searcher.board;
  list.cut();
  if (checkers) {
    gen_evasion_quiets(list, board, checkers);
  } else if (depth >= 4) {
    gen_quiets(list, board);
  } else {
    Bitboard empty = ~board.occupied();
    gen_castles(list, board);
    Side enemy = opponent(board.side_to_move);
    gen_piece_moves(list, board, empty & ~pawn_attack_set(board.pieces_of(enemy, Pawn), enemy));
    gen_pawn_pushes(list, board, empty);
  }

  searcher.scores.reset();
  // order_quiets requires one score per move, so the list is padded with zeros first; moves past
  // the sorted head keep that zero.
  for (std::size_t i = list.start; i < list.size; ++i) searcher.scores.push(0);
  Side side = board.side_to_move;
  bool in_check = checkers != 0;
  const HistoryTables& h = searcher.history;
  order_quiets(list.current(), searcher.scores.current(), board, h.main_row(side, in_check),
               h.cont1_row(side, searcher.prev1()), h.cont2_row(side, searcher.prev2()));
}
