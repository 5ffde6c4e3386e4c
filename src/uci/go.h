#pragma once
// The "go" command: its words read into limits, the shared search entry run, and the
// closing report and "bestmove" written.

#include <span>
#include <string_view>

#include "engine/search.h"

// Reads the words after "go"; complains about words it does not know.
SearchLimits parse_go(std::span<const std::string_view> words, Side side_to_move);

// Runs a search on `position` and writes its reports and exactly one "bestmove" line.
// `threads` and the castling notation have already been applied by the caller.
void run_go(const SearchLimits& limits, const Board& position, Tt& tt, Engine& engine);
