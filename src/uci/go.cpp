/*
 * Turns the words of a search command into limits, then runs the search and writes its result.
 * Parsing first collects raw values in optionals, so that a word's position does not matter, and
 * converts them once all are read: milliseconds become seconds, and only the clock of the side to
 * move is kept.
 */
#include "uci/go.h"

#include <string>

#include "engine/score.h"
#include "engine/search_entry.h"
#include "util/io.h"
#include "util/number.h"

namespace {

struct GoWords {
  std::optional<uint32_t> wtime, btime, winc, binc, movetime;
  std::optional<uint16_t> movestogo;
  std::optional<uint8_t> depth;
  std::optional<uint64_t> nodes;
  bool infinite = false;
};

template <class T>
void read_value(std::span<const std::string_view> words, std::size_t& i, std::optional<T>& slot) {
  // A keyword at the end of the line has no value, so the keyword itself is reported.
  if (i + 1 >= words.size()) {
    complain("unknown argument: " + std::string(words[i]));
    return;
  }
  // The index moves before parsing, so a bad value is used up too: "depth infinite" complains
  // about "infinite" and does not set that flag. The slot keeps what it had.
  ++i;
  if (auto v = parse_decimal<T>(words[i]))
    slot = v;
  else
    complain("unknown argument: " + std::string(words[i]));
}

}  // namespace

SearchLimits parse_go(std::span<const std::string_view> words, Side side_to_move) {
  GoWords w;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word == "wtime") read_value(words, i, w.wtime);
    else if (word == "btime") read_value(words, i, w.btime);
    else if (word == "winc") read_value(words, i, w.winc);
    else if (word == "binc") read_value(words, i, w.binc);
    else if (word == "movestogo") read_value(words, i, w.movestogo);
    else if (word == "depth") read_value(words, i, w.depth);
    else if (word == "nodes") read_value(words, i, w.nodes);
    else if (word == "movetime") read_value(words, i, w.movetime);
    else if (word == "infinite") w.infinite = true;
    else complain("unknown argument: " + std::string(word));  // "ponder" too: no pondering
  }
  SearchLimits limits;
  limits.node_limit = w.nodes;
  if (w.movetime) limits.move_time = static_cast<float>(*w.movetime) / 1000.0f;
  limits.depth = w.depth;
  limits.infinite = w.infinite;
  const auto& time = side_to_move == White ? w.wtime : w.btime;
  const auto& inc = side_to_move == White ? w.winc : w.binc;
  // Without a time for the side to move, its increment and movestogo are dropped.
  if (time) {
    limits.clock_kind = w.movestogo ? ClockKind::ClockWithMovesToGo : ClockKind::Clock;
    limits.moves_to_go = w.movestogo.value_or(0);
    float increment = static_cast<float>(inc.value_or(0)) / 1000.0f;
    // The increment is held apart from the clock: wtime 60000 with winc 1000 gives 59 s left plus
    // 1 s.
    limits.time_left = static_cast<float>(*time) / 1000.0f - increment;
    limits.increment = increment;
  }
  return limits;
}

void run_go(const SearchLimits& limits, const Board& position, Tt& tt, Engine& engine) {
  SearchOutcome outcome = run_search(limits, position, tt, engine.move_overhead, true);
  if (outcome.searched) reply(closing_line(outcome.depth, outcome.seldepth, outcome.nodes, outcome.seconds));
  reply(bestmove_line(position, outcome.best_move));
}
