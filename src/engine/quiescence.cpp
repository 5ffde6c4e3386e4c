// The quiescence search: captures (and at its first level checks) until the position
// is quiet enough for the static evaluation.

#include <algorithm>

#include "engine/eval/eval.h"
#include "engine/node.h"
#include "engine/see.h"
#include "engine/time.h"

namespace {

constexpr int RECAPTURE_LEVEL = 4;  // from this level on only recaptures are tried

// Captures, queen promotions by push, legal castling and pushes to the seventh rank.
void push_tactical_moves(MoveList& list, const Board& b) {
  Side us = b.side_to_move;
  gen_captures(list, b);
  order_captures(b, list.current());
  gen_pawn_pushes(list, b, relative_rank(us, 7));
  gen_castles(list, b);
  gen_pawn_pushes(list, b, relative_rank(us, 6));
}

}  // namespace

SearchResult quiescence(Searcher& s, Score alpha, Score beta, bool with_checks) {
  Board& board = s.board;
  const int ply = s.ply;
  // 1. Repetition.
  const uint64_t key = s.keys[ply];
  if (is_repetition(s, key)) return {false, draw_value(s)};
  // 2. Below the first level only captures are resolved.
  if (!with_checks) return quiescence_captures(s, alpha, beta, 1);
  // 3. The deepest ply.
  if (ply >= s.shared.ply_limit) return {false, evaluate(s, key)};

  // 4. The table: any bound that decides the window, whatever its depth.
  TtProbe probe = s.shared.tt.probe(key);
  std::optional<Move> tt_move;
  Score stand_pat;
  if (probe.hit()) {
    Score lower = score_from_tt(probe.lower, ply);
    Score upper = score_from_tt(probe.upper, ply);
    if (lower >= beta || lower == upper) return {false, lower};
    if (upper <= alpha) return {false, upper};
    if (probe.kind == TtProbe::HitWithMove) tt_move = probe.move;
    if (probe.has_eval) {
      stand_pat = probe.eval;
      s.eval_slots[ply] = probe.eval;
    } else {
      stand_pat = evaluate(s, key);
    }
  } else {
    stand_pat = evaluate(s, key);
  }

  // 5. Checks and pins.
  CheckInfo info = check_info(board);
  const bool in_check = info.in_check();

  // 6. Stand pat, and the moves of this level.
  MoveList& list = s.moves;
  int best;
  bool pruned;
  if (!in_check) {
    if (stand_pat >= beta) return {false, stand_pat};
    push_tactical_moves(list, board);
    gen_quiet_checks(list, board);
    best = stand_pat;
    pruned = true;
  } else {
    gen_evasion_captures(list, board, info.checkers);
    order_captures(board, list.current());
    gen_evasion_quiets(list, board, info.checkers);
    best = -NONE;
    pruned = false;
  }
  if (tt_move) move_to_front(list.current(), *tt_move);

  // 7. Search the moves that pass the delta and exchange tests.
  std::optional<Move> best_move;
  for (uint16_t i = list.start; i < list.size; ++i) {
    Move mv = with_queen_default(board, list.moves[i]);
    if (!is_legal(board, mv, info.blockers, info.king_square)) continue;
    bool child_checks = false;
    uint64_t child_key = 0;
    if (!in_check) {
      if (gives_check(board, mv)) {
        child_checks = true;
        child_key = key_after(board, key, mv);
        prefetch_key(s, child_key);  // of the children only these probe the table
      } else if (stand_pat + move_value(board, mv) <= alpha) {
        pruned = true;
        continue;
      }
      if (!is_safe(board, mv)) {
        pruned = true;
        continue;
      }
    } else if (stand_pat + move_value(board, mv) <= alpha || !is_safe(board, mv)) {
      pruned = true;
      continue;
    }
    if (!child_checks) {
      child_key = key_after(board, key, mv);
      s.eval_cache.prefetch(child_key);
    }
    int a = std::max<int>(alpha, best);
    SearchUndo undo;
    if (!search_make(s, mv, child_key, undo)) return ABORTED;
    SearchResult child = quiescence(s, to_score(-beta), to_score(-a), child_checks);
    search_unmake(s, undo);
    if (child.aborted) return ABORTED;
    int v = -child.score;
    if (v > a) best_move = mv;
    best = std::max(best, v);
    if (v >= beta) break;
  }

  // 8. The result: unproven mates are not claimed; checkmate; otherwise store.
  if (best <= alpha && best <= -MATE_BOUND - 1 && pruned) return {false, std::max(alpha, to_score(ply + 2 - MATE))};
  if (best == -NONE) return {false, to_score(ply - MATE)};
  store_result(s, key, best_move, to_score(best), alpha, beta, stand_pat, 0, false);
  return {false, to_score(best)};
}

SearchResult quiescence_captures(Searcher& s, Score alpha, Score beta, int level) {
  Board& board = s.board;
  const int ply = s.ply;
  const uint64_t key = s.keys[ply];
  // 1. Stand pat.
  Score stand_pat = evaluate(s, key);
  if (stand_pat >= beta || ply >= s.shared.ply_limit) return {false, stand_pat};

  // 2. Captures and the like; from level 4 on only recaptures of the last capture.
  MoveList& list = s.moves;
  if (level < RECAPTURE_LEVEL) {
    push_tactical_moves(list, board);
  } else {
    list.cut();
    if (board.last_capture) gen_captures_of(list, board, board.sides[board.side_to_move], board.last_capture_square);
  }

  // 3. Pseudo-legal moves: a move that can take the king shows the last move was illegal.
  int best = stand_pat;
  for (uint16_t i = list.start; i < list.size; ++i) {
    Move mv = with_queen_default(board, list.moves[i]);
    Square to = move_to(mv);
    if (board.squares[to].piece == King && board.squares[to].side == opponent(board.side_to_move))
      return {false, to_score(MATE - (ply - 1))};
    if (stand_pat + move_value(board, mv) <= alpha) continue;
    const uint64_t child_key = key_after(board, key, mv);
    s.eval_cache.prefetch(child_key);
    if (is_safe(board, mv)) {
      int a = std::max<int>(alpha, best);
      SearchUndo undo;
      if (!search_make(s, mv, child_key, undo)) return ABORTED;
      SearchResult child = quiescence_captures(s, to_score(-beta), to_score(-a), level + 1);
      search_unmake(s, undo);
      if (child.aborted) return ABORTED;
      int v = -child.score;
      best = std::max(best, v);
      if (v >= beta) return {false, to_score(best)};
    }
  }
  return {false, to_score(best)};
}
