/*
 * Runs one search from limits to outcome. run_search ages the table, answers a forced move at
 * once, and otherwise has prepare_search fill the shared record before a search thread starts. The
 * search then runs on the caller or on new threads, and the outcome is read after they have all
 * finished.
 */
#include "engine/search_entry.h"

#include <mutex>
#include <vector>

#include "engine/search_thread.h"
#include "engine/time.h"
#include "game/legal.h"
#include "util/thread.h"

// Joining every thread before returning keeps `shared`, which they hold by reference, alive for as
// long as they use it. The index is captured by value because the loop goes on changing it.
void run_search_threads(SearchShared& shared, unsigned count) {
  std::vector<Thread> threads;
  threads.reserve(count);
  for (unsigned i = 0; i < count; ++i)
    threads.push_back(spawn_thread([&shared, i] { search_thread(shared, static_cast<uint8_t>(i)); }, SEARCH_STACK_BYTES));
  for (Thread& t : threads) t.join();
}

void prepare_search(SearchShared& shared, float move_overhead) {
  Budget budget = compute_budget(shared.limits, shared.root.side_to_move, move_overhead);
  shared.node_limit = budget.node_limit;
  shared.move_time_budget = budget.move_time_budget;
  shared.clock_budget = budget.clock_budget;
  shared.depth_limit = budget.depth_limit;
  TtProbe probe = shared.tt.probe(shared.root.position_key());
  if (probe.hit()) {
    if (probe.kind == TtProbe::HitWithMove) shared.root_tt_move = probe.move;
    // Gives the search a move to answer with before a root result is accepted; the bound stays
    // None, so replaces_best treats the score as -NONE.
    shared.best.best_move = shared.root_tt_move;
  }
}

SearchOutcome run_search(const SearchLimits& limits, const Board& position, Tt& tt, float move_overhead,
                         bool reports) {
  tt.advance_age();
  SearchShared shared(position, tt, limits);
  shared.write_reports = reports;
  SearchOutcome outcome;
  std::vector<Move> moves = legal_moves(shared.root);
  // An infinite search has to run even with a single legal move. On this early return `searched`
  // is not set.
  if (moves.size() == 1 && !limits.infinite) {
    outcome.best_move = moves[0];
    return outcome;
  }
  prepare_search(shared, move_overhead);
  // A one-thread search runs on a caller whose stack is search-sized instead of a new
  // thread: no stack to map and give back, and the caller's search buffers are reused.
  if (limits.threads == 1 && thread_stack_bytes() >= SEARCH_STACK_BYTES)
    search_thread(shared, 0);
  else
    run_search_threads(shared, limits.threads);

  std::lock_guard guard(shared.lock);
  outcome.best_move = shared.best.best_move;
  outcome.score = shared.best.score;
  outcome.searched = true;
  outcome.depth = shared.best_stats.depth;
  outcome.seldepth = shared.seldepth.load();
  outcome.nodes = shared.nodes.load();
  outcome.seconds = shared.elapsed();
  return outcome;
}
