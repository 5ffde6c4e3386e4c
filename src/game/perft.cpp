/*
 * Counts the leaves of the legal move tree by recursion over one working board and one shared move
 * stack. Both entry points copy the caller's board, so moves are made and taken back on the copy.
 * A node opens its own segment above its parent's moves, skips the pseudo-legal moves that fail
 * the legality test, and closes the segment before it returns.
 */
#include "game/perft.h"

#include <memory>

#include "game/attack.h"
#include "game/legal.h"
#include "game/rule.h"

namespace {

// The promotion fields a pawn reaching the last rank is counted with: queen (field 0, as
// generated), then rook, knight and bishop.
constexpr int PROMOTION_FIELDS[4] = {0, promotion_field(Rook), promotion_field(Knight), promotion_field(Bishop)};

// Opens this node's segment of the list with its pseudo-legal moves.
void generate(MoveList& list, const Board& b, const CheckInfo& info) {
  // The first generation stage cuts the list back to start, so start must already point past the
  // parent's moves or they would be lost.
  list.start = list.size;
  gen_all(list, b, info);
}

inline bool is_promotion(const Board& b, Move m) {
  return on_last_rank(move_to(m)) && has(b.pieces[Pawn], move_from(m));
}

uint64_t count(Board& b, MoveList& list, int depth) {
  const CheckInfo info = check_info(b);
  const uint16_t parent_start = list.start;
  generate(list, b, info);
  uint64_t nodes = 0;
  for (uint16_t i = list.start; i < list.size; ++i) {
    Move m = list.moves[i];
    if (!is_legal(b, m, info.blockers, info.king_square)) continue;
    bool promotion = is_promotion(b, m);
    if (depth == 1) {
      nodes += promotion ? 4 : 1;
      continue;
    }
    for (int p = 0; p < (promotion ? 4 : 1); ++p) {
      Move played = make_move_code(move_from(m), move_to(m), PROMOTION_FIELDS[p]);
      UndoInfo undo = make_move(b, played);
      nodes += count(b, list, depth - 1);
      unmake_move(b, played, undo);
    }
  }
  // Dropping size to this node's start and restoring the parent's start returns exactly the
  // segment the parent is still looping over.
  list.size = list.start;
  list.start = parent_start;
  return nodes;
}

}  // namespace

uint64_t perft(const Board& board, int depth) {
  if (depth <= 0) return 1;
  Board b = board;
  auto list = std::make_unique<MoveList>();
  return count(b, *list, depth);
}

std::vector<std::pair<Move, uint64_t>> divide(const Board& board, int depth) {
  std::vector<std::pair<Move, uint64_t>> result;
  Board b = board;
  auto list = std::make_unique<MoveList>();
  const CheckInfo info = check_info(b);
  generate(*list, b, info);
  for (uint16_t i = list->start; i < list->size; ++i) {
    Move m = list->moves[i];
    if (!is_legal(b, m, info.blockers, info.king_square)) continue;
    // The condition is evaluated again on each pass and needs the pawn back on its starting
    // square, which unmake_move has seen to by then.
    for (int p = 0; p < (is_promotion(b, m) ? 4 : 1); ++p) {
      Move played = make_move_code(move_from(m), move_to(m), PROMOTION_FIELDS[p]);
      if (depth <= 1) {
        result.emplace_back(played, 1);
        continue;
      }
      UndoInfo undo = make_move(b, played);
      uint64_t nodes = count(b, *list, depth - 1);  // its moves go above the root's segment
      unmake_move(b, played, undo);
      result.emplace_back(played, nodes);
    }
  }
  return result;
}
