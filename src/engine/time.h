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
// null move) and opens the child's frames. `child_key` is the position key after the
// move (key_after, key_after_null), which the caller has already computed for its
// prefetch; it becomes the child's entry of s.keys. False means the search must stop;
// the board is then unchanged.
bool search_make(Searcher& s, Move move, uint64_t child_key, SearchUndo& undo);
bool search_make_null(Searcher& s, uint64_t child_key, SearchUndo& undo);
// Starts loading the table slots and the evaluation cache entry of the position with
// this key. The callers whose child probes the table call it as soon as the move is
// known to be searched, so that the memory accesses overlap the work before the make.
inline void prefetch_key(const Searcher& s, uint64_t key) {
  s.shared.tt.prefetch(key);
  s.eval_cache.prefetch(key);
}
void search_unmake(Searcher& s, const SearchUndo& undo);

// Whether the thread should stop deepening after a finished iteration.
bool iteration_time_check(const Searcher& s);
