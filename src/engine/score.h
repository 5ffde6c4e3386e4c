#pragma once
// The text of search reports.

#include <string>

#include "engine/search.h"

// " score cp N", " score mate +N" or " score mate -N".
std::string score_text(Score score);
// Milliseconds, or nodes per second, written with no fractional digits (halves to even).
std::string float_text(float value);
// The "info" line of an accepted root result; the pv is written from `root`.
std::string info_line(const RootResult& result, const SearchStats& stats, const Board& root);
// The line a search closes with, after all threads have returned.
std::string closing_line(uint8_t depth, uint8_t seldepth, uint64_t nodes, float seconds);
std::string bestmove_line(const Board& root, std::optional<Move> move);
