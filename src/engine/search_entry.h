#pragma once
// The search entry that "go", bench and the game loop share: the budgets and the root's
// table move filled in, the search threads started and joined, and what they found.

#include <cstddef>
#include <optional>

#include "engine/search.h"

// The stack of every search thread, and of the tools' game-playing threads, on which
// one-thread searches run directly. The search recurses down to ply 62 with the Searcher
// on the heap; this is ample.
inline constexpr std::size_t SEARCH_STACK_BYTES = std::size_t{16} << 20;

// Starts `count` search threads, index 0 first, and waits for all of them.
void run_search_threads(SearchShared& shared, unsigned count);

// Fills the shared record from its limits before the threads start: the node, move-time
// and clock budgets (with the given Move Overhead, in seconds), the depth limit and the
// root's table move.
void prepare_search(SearchShared& shared, float move_overhead);

// What one search found, for callers that play its move themselves.
struct SearchOutcome {
  std::optional<Move> best_move;  // empty when the root has no legal move
  Score score = 0;
  bool searched = false;  // false when the only legal move was answered at once
  uint8_t depth = 0;      // deepest completed iteration of the best result
  uint8_t seldepth = 0;
  uint64_t nodes = 0;
  float seconds = 0.0f;
};

// The search of "go": ages the table, answers a lone legal move at once (unless the
// search is infinite), otherwise prepares the shared record and runs the threads. One
// thread asked for from a thread spawned with SEARCH_STACK_BYTES or more searches on the
// calling thread itself.
// Writes "info" lines only when `reports` is set; never writes "bestmove".
SearchOutcome run_search(const SearchLimits& limits, const Board& position, Tt& tt, float move_overhead,
                         bool reports);
