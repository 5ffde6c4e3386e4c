#pragma once
// Root results offered by the search threads: which replace the best one, the time
// factor they move, and their "info" lines.

#include "engine/search.h"

// Called with shared.lock held. Replaces `best` when the new result wins, raises the
// running time factor when the score dropped, writes the "info" line and publishes the
// factor.
void report_result(SearchShared& shared, const RootResult& result, const SearchStats& stats);

// Whether `next` replaces `best` (the acceptance rule alone).
bool replaces_best(const RootResult& best, const RootResult& next, uint8_t threads);
// The running factor after accepting `next` against the previous iteration's result.
float raised_factor(float running_factor, const RootResult& next, const RootResult& previous);
