#pragma once
// The body of a search thread: root moves, iterative deepening, aspiration windows.

#include "engine/node.h"

void search_thread(SearchShared& shared, uint8_t index);

// One search of the root moves with the window (alpha, beta).
SearchResult search_root(Searcher& s, Score alpha, Score beta, int depth);

// Prepares a searcher for its search: random seed, history tables, root move list.
void start_searcher(Searcher& s);
// One iteration at depth d with the aspiration windows; false when aborted.
bool search_iteration(Searcher& s, int depth);

// The window sequence of the aspiration search: the next delta after a fail.
int widen_delta(int delta, int score);
