#pragma once
// The "go" command: limits, budgets, the search threads and the closing report.

#include <span>
#include <string_view>

#include "engine/search.h"

// Reads the words after "go"; complains about words it does not know.
SearchLimits parse_go(std::span<const std::string_view> words, Side side_to_move);

// Starts `count` search threads, index 0 first, and waits for all of them.
void run_search_threads(SearchShared& shared, unsigned count);

// Runs a search on `position` and writes its reports and exactly one "bestmove" line.
// `threads` and the castling notation have already been applied by the caller.
void run_go(const SearchLimits& limits, const Board& position, Tt& tt, Engine& engine);
