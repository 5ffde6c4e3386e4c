#pragma once
// How a game ended, from White's view: what the game loop decides, the data records
// store and the match counts.

#include <cstdint>

// The values are the records' result field, so they never change.
enum class GameResult : uint8_t { BlackWins = 0, Draw = 1, WhiteWins = 2 };
