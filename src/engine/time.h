#pragma once
// Time budgets, the search's make and unmake with the periodic checks, and the
// end-of-iteration time test.

#include "engine/search.h"

Budget compute_budget(const SearchLimits& limits, Side side_to_move, float overhead);

// What the search's make saves to take the move back.
struct SearchUndo {
  UndoInfo undo;
  Move move;
  bool null;
  // The parent's frame starts of the list stacks.
  uint16_t moves_start, scores_start, searched_start, tried_start, deferred_start;
};

// Counts the node, runs the checks due every 1000 nodes, then makes the move (or the
// null move) and opens the child's frames. False means the search
// must stop; the board is then unchanged.
bool search_make(Searcher& s, Move move, SearchUndo& undo);
// Starts loading the table slots and the evaluation cache entry of the position after
// the move (or the null move). The callers whose child probes the table call it as soon
// as the move is known to be searched, so that the memory accesses overlap the work
// before the make.
inline void prefetch_key(const Searcher& s, uint64_t key) {
  s.shared.tt.prefetch(key);
  s.eval_cache.prefetch(key);
}
inline void prefetch_after(const Searcher& s, Move move) { prefetch_key(s, key_after(s.board, move)); }
// The same with the board's position key at hand.
inline void prefetch_after(const Searcher& s, uint64_t key, Move move) { prefetch_key(s, key_after(s.board, key, move)); }
inline void prefetch_after_null(const Searcher& s, uint64_t key) { prefetch_key(s, key_after_null(s.board, key)); }
// Only the evaluation cache entry, for a child in the quiescence search's capture levels.
inline void prefetch_eval_after(const Searcher& s, Move move) { s.eval_cache.prefetch(key_after(s.board, move)); }
bool search_make_null(Searcher& s, SearchUndo& undo);
void search_unmake(Searcher& s, const SearchUndo& undo);

// Whether the thread should stop deepening after a finished iteration.
bool iteration_time_check(const Searcher& s);
