// The node search: one position below the root, searched with a window and a depth.

#include <algorithm>
#include <cstdlib>

#include "engine/eval/eval.h"
#include "engine/node.h"
#include "engine/see.h"
#include "engine/time.h"

namespace {

constexpr int STATIC_PRUNING_MARGIN = 75;  // per ply of depth
constexpr int THREAT_MARGIN = 20;
constexpr int PROBCUT_MARGIN = 150;
constexpr int FUTILITY_MARGIN = 30;  // per ply of depth

// The threat test: the opponent's best exchange gain if it could move now, taken from
// the eval with a margin. Returns the node's value (eval - 20 - gain).
Score threat_value(Searcher& s, Score eval, Score beta) {
  Board& board = s.board;
  board.side_to_move = opponent(board.side_to_move);
  int stand = THREAT_MARGIN - eval;
  int target = 1 - beta;
  int best = stand;
  if (stand < target) {
    MoveList& list = s.moves;
    gen_captures(list, board);
    gen_pawn_pushes(list, board, relative_rank(board.side_to_move, 7));
    for (Move m : list.current()) {
      int v = stand + see(board, m);
      best = std::max(best, v);
      if (v >= target) break;
    }
    list.cut();
  }
  board.side_to_move = opponent(board.side_to_move);
  return to_score(-best);
}

// ProbCut: a capture that beats beta by a margin at reduced depth cuts the node.
SearchResult probcut(Searcher& s, Node& node) {
  int depth = node.depth;
  int r = std::min(4, (depth + 1) / 2);
  Board& board = s.board;
  MoveList& list = s.moves;
  if (node.in_check())
    gen_evasion_captures(list, board, node.attacks.checkers);
  else
    gen_captures(list, board);
  order_captures(board, list.current());
  int threshold = node.beta + PROBCUT_MARGIN;
  for (uint16_t i = list.start; i < list.size; ++i) {
    Move m = with_queen_default(board, list.moves[i]);
    Piece mover = board.squares[move_from(m)].piece;
    bool candidate = mover == King;
    if (!candidate) {
      Piece victim = captured_kind(board, m);
      candidate = (victim != NoPiece && PIECE_VALUES[victim] > PIECE_VALUES[mover]) || see(board, m) > 0;
    }
    if (!candidate || !is_legal(board, m, node.attacks.blockers, node.attacks.king_square)) continue;
    const uint64_t child_key = key_after(board, node.key, m);
    prefetch_key(s, child_key);
    SearchUndo undo;
    if (!search_make(s, m, child_key, undo)) return ABORTED;
    SearchResult child = search_node(s, to_score(-threshold), to_score(-(threshold - 1)),
                                     static_cast<Depth>(depth - r - 1), false);
    search_unmake(s, undo);
    if (child.aborted) return ABORTED;
    int v = -child.score;
    if (v >= threshold) return {false, to_score(v)};
  }
  list.cut();
  return {false, -NONE};
}

void update_quiet_statistics(Searcher& s, const Node& node, FullMove best) {
  int ply = s.ply;
  Side side = s.board.side_to_move;
  bool in_check = node.in_check();
  if (!in_check) add_killer(s.killers[ply], best);
  int weight = history_weight(node.depth);
  uint16_t prev1 = s.prev1(), prev2 = s.prev2();
  auto index = [](FullMove m) { return static_cast<uint16_t>(full_move_mover(m) * 64 + (m & 63)); };
  history_bonus(s.history, side, in_check, prev1, prev2, index(best), weight);
  for (FullMove m : s.searched.current()) {
    if (m == best) break;
    if (full_move_is_quiet(m)) history_malus(s.history, side, in_check, prev1, prev2, index(m), weight);
  }
}

}  // namespace

Move with_queen_default(const Board& board, Move mv) {
  if (move_promotion(mv) == 0 && moves_to_last_rank(board, mv)) return with_promotion(mv, Queen);
  return mv;
}

bool moves_to_last_rank(const Board& board, Move mv) {
  return board.squares[move_from(mv)].piece == Pawn && on_last_rank(move_to(mv));
}

Piece captured_kind(const Board& board, Move mv) {
  Square to = move_to(mv);
  const SquareContent& target = board.squares[to];
  if (target.side == opponent(board.side_to_move)) return target.piece;
  if (board.has_ep && to == board.ep_square && board.squares[move_from(mv)].piece == Pawn) return Pawn;
  return NoPiece;
}

bool side_has_pieces(const Board& board) {
  Side us = board.side_to_move;
  return (board.sides[us] & ~board.pieces[Pawn] & ~board.pieces[King]) != 0;
}

void store_result(Searcher& s, uint64_t key, std::optional<Move> move, Score best, Score alpha,
                  Score beta, Score eval, int depth, bool pv) {
  Score lower = best > alpha ? score_to_tt(best, s.ply) : -NONE;
  Score upper = best < beta ? score_to_tt(best, s.ply) : NONE;
  ORVANE_ASSERT(depth >= 0, "depth >= 0");
  s.shared.tt.store(key, move, lower, upper, eval, static_cast<uint8_t>(depth), pv);
}

SearchResult search_node(Searcher& s, Score alpha, Score beta, Depth depth, bool pv) {
  const int ply = s.ply;
  // 1. A fresh principal variation for this ply.
  s.pv[ply].clear();
  Node node;
  node.alpha = alpha;
  node.beta = beta;
  node.depth = depth;
  node.pv_deep = pv && depth >= 5;

  // 2. Mate-distance pruning: no line from here beats the quickest mate.
  if (beta <= ply - MATE) return {false, to_score(ply - MATE)};
  if (alpha >= MATE - (ply + 1)) return {false, to_score(MATE - (ply + 1))};

  // 3. The horizon: resolve captures and checks.
  if (depth <= 0) return quiescence(s, alpha, beta, true);

  // 4. A repeated position is a draw.
  node.key = s.keys[ply];
  if (is_repetition(s, node.key)) return {false, draw_value(s)};

  // 5. The deepest ply takes the static evaluation.
  if (ply >= s.shared.ply_limit) return {false, evaluate(s, node.key)};

  // 6. The table: cutoffs outside principal-variation nodes, the move and evaluation.
  TtProbe probe = s.shared.tt.probe(node.key);
  if (probe.hit()) {
    Score lower = score_from_tt(probe.lower, ply);
    Score upper = score_from_tt(probe.upper, ply);
    if (!node.pv_deep) {
      if (lower == upper && probe.lower_depth >= depth && probe.upper_depth >= depth) return {false, lower};
      if (lower >= beta && probe.lower_depth >= depth) return {false, lower};
      if (upper <= alpha && probe.upper_depth >= depth) return {false, upper};
    }
    node.tt_lower = lower;
    node.tt_upper = upper;
    if (probe.kind == TtProbe::HitWithMove) node.tt_move = probe.move;
    if (probe.has_eval) {
      node.eval = probe.eval;
      s.eval_slots[ply] = probe.eval;
    } else {
      node.eval = evaluate(s, node.key);
    }
  } else {
    node.eval = evaluate(s, node.key);
  }

  // 7. Checks and pins of the side to move.
  node.attacks = check_info(s.board);
  const bool in_check = node.in_check();
  const bool has_pieces = side_has_pieces(s.board);
  bool to_futility = false;

  if (in_check) {
    // 8. In check: no static pruning and no null move.
    to_futility = depth <= 3;
  } else {
    // 9.1 Stalemate.
    if (!quick_has_move(s.board, node.attacks) && !has_legal_move(s.moves, s.board, node.attacks)) return {false, draw_value(s)};
    // 9.2 Not in check, this side cannot be mated at the next ply.
    if (ply + 2 - MATE >= beta) return {false, to_score(ply + 2 - MATE)};
    if (depth <= 4) {
      // 9.3 Static pruning: far above beta at shallow depth.
      if (has_pieces && node.eval - STATIC_PRUNING_MARGIN * depth >= beta) return {false, node.eval};
      if (depth <= 3) {
        if (has_pieces) {
          Score v = threat_value(s, node.eval, beta);
          if (v >= beta) return {false, v};
        }
        to_futility = true;
      }
    }
    // 10. Null move: give the opponent a free move; if it still fails high, cut.
    if (!to_futility && !node.pv_deep && std::abs(beta) <= MATE_BOUND && node.eval >= beta && has_pieces) {
      const uint64_t child_key = key_after_null(s.board, node.key);
      prefetch_key(s, child_key);
      SearchUndo undo;
      if (!search_make_null(s, child_key, undo)) return ABORTED;
      SearchResult child = search_node(s, to_score(-beta), to_score(1 - beta),
                                       static_cast<Depth>(depth - 3 - (depth + 2) / 4), false);
      search_unmake(s, undo);
      if (child.aborted) return ABORTED;
      int v = -child.score;
      if (v >= beta) return {false, to_score(std::min(v, int{MATE_BOUND}))};
    }
  }

  if (!to_futility) {
    // 11. ProbCut: a good capture that beats beta by a margin at reduced depth.
    if (depth >= 6 && !node.pv_deep && std::abs(beta) <= MATE_BOUND) {
      SearchResult cut = probcut(s, node);
      if (cut.aborted) return ABORTED;
      if (cut.score != -NONE) return cut;
    }
    // 12. Deep nodes are never futile.
    node.futile = false;
    node.futility_base.reset();
    if (depth <= 4) to_futility = true;
  }

  // 13. Futility: a shallow node far below alpha tries only moves that may matter.
  if (to_futility) {
    int f = node.eval + FUTILITY_MARGIN * depth;
    if (f <= alpha) {
      node.futile = true;
      node.pruned = true;
      node.best_score = to_score(f);
      node.futility_base = to_score(f);
    } else if (depth <= 3 && !in_check) {
      node.pruned = true;
    }
  }

  // 14. The move loop.
  s.moves.cut();
  s.scores.reset();
  s.searched.reset();
  s.tried.reset();
  s.deferred.reset();
  bool completed = in_check ? in_check_loop(s, node) : node.futile ? futile_loop(s, node) : normal_loop(s, node);
  if (!completed) return ABORTED;

  // 15. A mated score is not proven when moves were skipped.
  if (node.best_score < -MATE_BOUND && node.pruned && node.best_score <= alpha) {
    if (node.best_score == -NONE && !in_check && !quick_has_move(s.board, node.attacks))
      return {false, draw_value(s)};
    return {false, std::max(alpha, to_score(ply + 2 - MATE))};
  }
  // 16. No move searched: checkmate or stalemate.
  if (node.best_score == -NONE) return {false, in_check ? to_score(ply - MATE) : draw_value(s)};

  // 17. Store, and reward the quiet move that was best.
  std::optional<Move> best_move;
  if (node.best_move) best_move = full_move_move(*node.best_move);
  store_result(s, node.key, best_move, node.best_score, alpha, beta, node.eval, depth, node.pv_deep);
  if (node.best_move && full_move_is_quiet(*node.best_move)) update_quiet_statistics(s, node, *node.best_move);
  return {false, node.best_score};
}
