#pragma once
// The "position" command.

#include <span>
#include <string_view>

#include "game/board.h"

// Sets `position` from the words after "position": the start position or a FEN, then
// the moves, complaining about every word that does not read or is not legal.
void position_command(std::span<const std::string_view> words, Board& position, const Engine& engine);

// Reads and plays one move word; the complaint it deserves, or none.
enum class MoveWordResult { Played, Malformed, Illegal };
MoveWordResult play_move_word(Board& position, std::string_view word);
