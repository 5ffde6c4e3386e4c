// The staged move loop: moves come in stages, each is filtered, pruned and searched
// with extensions, late-move reductions and principal-variation re-searches.

#include <algorithm>

#include "engine/depth.h"
#include "engine/node.h"
#include "engine/see.h"
#include "engine/time.h"

namespace {

enum class Next { Continue, Aborted };

constexpr int LATE_MOVE_FACTOR = 4;   // prunable nodes stop after 4 * depth searched moves
constexpr int FUTILE_MOVE_MARGIN = 40;  // per ply of depth

bool is_queen_promotion(const Board& board, Move mv) {
  return moves_to_last_rank(board, mv) && promotion_piece(mv) == Queen;
}

// Searches one move of the node, whose position key after the move is `child_key`; skips
// moves that are repeated, illegal or pruned.
Next search_move(Searcher& s, Node& node, Move mv, uint64_t child_key) {
  Board& board = s.board;
  const int depth = node.depth;
  // 1. A move already searched in an earlier stage.
  if (s.tried.contains(mv)) return Next::Continue;
  // 2. Quiet promotions have their own stage.
  if (node.stage == QuietStage && !node.in_check() && moves_to_last_rank(board, mv)) return Next::Continue;
  // 3. Legality.
  if (!is_legal(board, mv, node.attacks.blockers, node.attacks.king_square)) return Next::Continue;
  prefetch_key(s, child_key);
  // 4. What the rules below need to know about the move.
  MoveInfo info = make_move_info(s, mv, node.futile ? uint8_t{QuietStage} : node.stage);

  // 5. Pruning.
  bool prunable = false;
  if (node.futile) {
    if (depth <= 4) {
      if (!info_gives_check(s, info) &&
          depth * FUTILE_MOVE_MARGIN + *node.futility_base + move_value(board, mv) <= node.alpha)
        return Next::Continue;
      if (depth <= 2) {
        if (!info_safe(s, info)) return Next::Continue;
        prunable = true;
      }
    }
  } else if ((info.capture || info.promotion) && node.stage != DeferredStage && node.tt_move != mv) {
    if (!info_safe(s, info)) {
      s.deferred.push(mv);
      return Next::Continue;
    }
    prunable = depth <= 2;
  } else if (depth >= 4 || info.capture || info.promotion) {
    prunable = depth <= 2;
  } else {
    if (!info_safe(s, info)) {
      node.pruned = true;
      return Next::Continue;
    }
    prunable = depth <= 2;
  }

  // 6. Extension and reduction; the reduced search keeps at least depth 1.
  int e = extension(s, info, node.pv_deep, depth);
  int r = reduction(s, info, depth, node.pv_deep, node.in_check());
  int a = std::max(node.alpha, node.best_score);
  int new_depth = depth + e - 1;
  if (depth >= 2 && new_depth - r <= 0) r = new_depth - 1;

  // 7. Make the move.
  bool first = s.searched.current().empty();
  FullMove full = to_full_move(board, mv);
  SearchUndo undo;
  if (!search_make(s, mv, child_key, undo)) return Next::Aborted;

  // 8. Reduced or null-window search first, then the full window when it beats alpha.
  SearchResult child;
  if (r > 0 || (!first && node.pv_deep)) {
    child = search_node(s, to_score(-a - 1), to_score(-a), static_cast<Depth>(new_depth - r), false);
    if (!child.aborted && -child.score > a)
      child = search_node(s, to_score(-node.beta), to_score(-a), static_cast<Depth>(new_depth), node.pv_deep);
  } else {
    child = search_node(s, to_score(-node.beta), to_score(-a), static_cast<Depth>(new_depth), node.pv_deep);
  }

  // 9. Take it back.
  search_unmake(s, undo);
  if (child.aborted) return Next::Aborted;
  int v = -child.score;

  // 10. A new best move, and its variation when it lies inside the window.
  if (v > a) {
    node.best_move = full;
    if (v < node.beta) {
      PvLine& line = s.pv[s.ply];
      line.clear();
      line.push(mv);
      for (Move m : s.pv[s.ply + 1]) line.push(m);
    }
  }
  node.best_score = std::max<Score>(node.best_score, to_score(v));

  // 11. Bookkeeping of searched and tried moves.
  s.searched.push(full);
  if (node.stage == TableMoveStage || node.stage == PromotionStage || node.stage == KillerStage) s.tried.push(mv);

  // 12. Late-move-count pruning.
  if (prunable && static_cast<int>(s.searched.current().size()) >= LATE_MOVE_FACTOR * depth) {
    node.pruned = true;
    node.stop = true;
  }

  // 13. Under-promotions follow their queen promotion, after the quiet moves.
  if (is_queen_promotion(board, mv) && !node.futile && depth >= 5) {
    for (Piece kind : {Rook, Knight, Bishop}) s.deferred.push(with_promotion(mv, kind));
  }
  return Next::Continue;
}

// Searches the moves of the current move-list frame in order; false when the loop must
// end (abort, cutoff or late-move stop), with `aborted` telling which. The next move's
// table slots are prefetched while this one is searched: near the horizon that is time
// enough for the memory to answer (a skipped move wastes only its prefetch), and
// search_move prefetches again for the children of deeper moves. The key computed for
// the prefetch is the one the next move's search uses.
bool search_list(Searcher& s, Node& node, bool& aborted) {
  const Board& board = s.board;
  uint64_t next_key = 0;
  for (uint16_t i = s.moves.start; i < s.moves.size; ++i) {
    Move mv = with_queen_default(board, s.moves.moves[i]);
    uint64_t child_key = i == s.moves.start ? key_after(board, node.key, mv) : next_key;
    if (i + 1 < s.moves.size) {
      next_key = key_after(board, node.key, with_queen_default(board, s.moves.moves[i + 1]));
      prefetch_key(s, next_key);
    }
    if (search_move(s, node, mv, child_key) == Next::Aborted) {
      aborted = true;
      return false;
    }
    if (node.best_score >= node.beta || node.stop) return false;
  }
  return true;
}

bool search_one(Searcher& s, Node& node, Move mv, bool& aborted) {
  mv = with_queen_default(s.board, mv);
  if (search_move(s, node, mv, key_after(s.board, node.key, mv)) == Next::Aborted) {
    aborted = true;
    return false;
  }
  return node.best_score < node.beta && !node.stop;
}

void begin_stage(Searcher& s, Node& node, uint8_t stage) {
  node.stage = stage;
  s.moves.cut();
  s.scores.reset();
}

// Stage 1: the table move, if it is pseudo-legal here.
bool table_move_stage(Searcher& s, Node& node, bool& aborted) {
  begin_stage(s, node, TableMoveStage);
  if (!node.tt_move) return true;
  if (!is_pseudo_legal(s.board, *node.tt_move, node.attacks.targets, node.attacks.pawn_targets)) return true;
  return search_one(s, node, *node.tt_move, aborted);
}

bool capture_stage(Searcher& s, Node& node, bool& aborted) {
  begin_stage(s, node, CaptureStage);
  if (node.in_check())
    gen_evasion_captures(s.moves, s.board, node.attacks.checkers);
  else
    gen_captures(s.moves, s.board);
  order_captures(s.board, s.moves.current());
  return search_list(s, node, aborted);
}

// Stage 3: one-step pushes of own pawns on the seventh rank.
bool promotion_stage(Searcher& s, Node& node, bool& aborted) {
  begin_stage(s, node, PromotionStage);
  gen_pawn_pushes(s.moves, s.board, relative_rank(s.board.side_to_move, 7));
  return search_list(s, node, aborted);
}

// Stage 4: this ply's killers that still fit the position.
bool killer_stage(Searcher& s, Node& node, bool& aborted) {
  begin_stage(s, node, KillerStage);
  const Board& b = s.board;
  const Killers& killers = s.killers[s.ply];
  FullMove candidates[3];
  uint8_t count = killers.count;
  std::copy(killers.moves, killers.moves + count, candidates);
  for (uint8_t i = 0; i < count; ++i) {
    FullMove k = candidates[i];
    Move mv = full_move_move(k) & 0x0FFF;
    Square from = move_from(mv), to = move_to(mv);
    if (!is_pseudo_legal(b, mv, node.attacks.targets, node.attacks.pawn_targets)) continue;
    if (b.squares[from].piece != full_move_mover(k) || !b.square_is_empty(to) || moves_to_last_rank(b, mv)) continue;
    if (!search_one(s, node, mv, aborted)) return false;
  }
  return true;
}

bool quiet_stage(Searcher& s, Node& node, bool& aborted) {
  begin_stage(s, node, QuietStage);
  generate_quiets(s, node.attacks.checkers, node.depth);
  return search_list(s, node, aborted);
}

bool deferred_stage(Searcher& s, Node& node, bool& aborted) {
  begin_stage(s, node, DeferredStage);
  for (Move m : s.deferred.current()) s.moves.push(m);
  s.deferred.reset();
  return search_list(s, node, aborted);
}

// Stage 5 of a futile node: castling, pushes to the seventh rank and quiet checks, each
// part searched before the next is generated.
bool futile_quiet_stage(Searcher& s, Node& node, bool& aborted) {
  const Board& b = s.board;
  Side us = b.side_to_move;
  begin_stage(s, node, QuietStage);
  gen_castles(s.moves, b);
  if (!search_list(s, node, aborted)) return false;

  begin_stage(s, node, QuietStage);
  gen_pawn_pushes(s.moves, b, relative_rank(us, 6));
  if (!search_list(s, node, aborted)) return false;

  begin_stage(s, node, QuietStage);
  gen_quiet_checks(s.moves, b);
  return search_list(s, node, aborted);
}

}  // namespace

bool normal_loop(Searcher& s, Node& node) {
  bool aborted = false;
  table_move_stage(s, node, aborted) && capture_stage(s, node, aborted) &&
      promotion_stage(s, node, aborted) && killer_stage(s, node, aborted) &&
      quiet_stage(s, node, aborted) && deferred_stage(s, node, aborted);
  return !aborted;
}

bool in_check_loop(Searcher& s, Node& node) {
  bool aborted = false;
  table_move_stage(s, node, aborted) && capture_stage(s, node, aborted) &&
      (node.futile || quiet_stage(s, node, aborted)) && deferred_stage(s, node, aborted);
  return !aborted;
}

bool futile_loop(Searcher& s, Node& node) {
  bool aborted = false;
  table_move_stage(s, node, aborted) && capture_stage(s, node, aborted) &&
      promotion_stage(s, node, aborted) && futile_quiet_stage(s, node, aborted) &&
      deferred_stage(s, node, aborted);
  return !aborted;
}

MoveInfo make_move_info(const Searcher& s, Move mv, uint8_t stage) {
  const Board& b = s.board;
  MoveInfo info{};
  info.mv = mv;
  info.stage = stage;
  info.gives_check = Tri::Unknown;
  info.recapture = Tri::Unknown;
  info.safe = stage == DeferredStage ? Tri::No : Tri::Unknown;
  info.capture = captured_kind(b, mv) != NoPiece;
  info.promotion = moves_to_last_rank(b, mv);
  return info;
}

bool info_gives_check(const Searcher& s, MoveInfo& info) {
  if (info.gives_check == Tri::Unknown) info.gives_check = gives_check(s.board, info.mv) ? Tri::Yes : Tri::No;
  return info.gives_check == Tri::Yes;
}

bool info_safe(const Searcher& s, MoveInfo& info) {
  if (info.safe == Tri::Unknown) info.safe = is_safe(s.board, info.mv) ? Tri::Yes : Tri::No;
  return info.safe == Tri::Yes;
}

namespace {

bool info_recapture(const Searcher& s, MoveInfo& info) {
  if (info.recapture == Tri::Unknown) {
    const Board& b = s.board;
    bool r = b.last_capture && info.capture && move_to(info.mv) == b.last_capture_square && info_safe(s, info);
    info.recapture = r ? Tri::Yes : Tri::No;
  }
  return info.recapture == Tri::Yes;
}

}  // namespace

int extension(const Searcher& s, MoveInfo& info, bool pv_deep, int depth) {
  if (pv_deep) return info_gives_check(s, info) || info_recapture(s, info) ? 1 : 0;
  if (depth >= 5) return 0;
  if (info_gives_check(s, info) && info_safe(s, info)) return 1;
  // A recapture that only one man of ours can make.
  const Board& b = s.board;
  if (info_recapture(s, info) && !more_than_one(attackers_of(b, move_to(info.mv), b.side_to_move, b.occupied()))) return 1;
  return 0;
}

int reduction(const Searcher& s, MoveInfo& info, int depth, bool pv_deep, bool in_check) {
  int searched = static_cast<int>(s.searched.current().size());
  if (depth < 4 || searched < 2) return 0;
  int r = reduction_entry(s.tables(), depth, searched);
  if (pv_deep) --r;
  if (info.capture) --r;
  if (info_gives_check(s, info)) --r;
  if (in_check) --r;
  if (info.capture && info_safe(s, info)) --r;
  return std::max(r, 0);
}
