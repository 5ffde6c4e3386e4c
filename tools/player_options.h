#pragma once
// The engine options of a player in the tools' "WEIGHTS,option=value..." text, read by
// the engine's own option parsers. A value the engine would clamp is refused instead, so
// that a typo never plays as some other value.

#include <string>

#include "play/game.h"
#include "uci/options.h"

// Sets `name` (Hash, Threads, Move Overhead, Draw Score; the last two also without their
// space) from `value`; false when the name is not one of them or the value is refused.
inline bool set_player_option(PlayerConfig& player, const std::string& name, const std::string& value) {
  if (name == "Hash") {
    auto bits = parse_hash_bits(value, OutOfRange::Refuse);
    if (!bits) return false;
    player.tt_bits = *bits;
  } else if (name == "Threads") {
    // Threads 0 starts no search thread: the engine then has no move to play.
    auto threads = parse_threads(value, OutOfRange::Refuse);
    if (!threads || *threads == 0) return false;
    player.threads = *threads;
  } else if (name == "Move Overhead" || name == "MoveOverhead") {
    auto overhead = parse_move_overhead(value, OutOfRange::Refuse);
    if (!overhead) return false;
    player.move_overhead = *overhead;
  } else if (name == "Draw Score" || name == "DrawScore") {
    auto draw = parse_draw_score(value, OutOfRange::Refuse);
    if (!draw) return false;
    player.draw_score = *draw;
  } else {
    return false;
  }
  return true;
}
