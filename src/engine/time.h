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
// null move when `null` is set) and opens the child's frames. False means the search
// must stop; the board is then unchanged.
bool search_make(Searcher& s, Move move, SearchUndo& undo);
bool search_make_null(Searcher& s, SearchUndo& undo);
void search_unmake(Searcher& s, const SearchUndo& undo);

// Whether the thread should stop deepening after a finished iteration.
bool iteration_time_check(const Searcher& s);
