/*
 * Decides under the shared lock whether a thread's root result becomes the best one. An accepted
 * result first adjusts the time factor against the previous iteration, then is stored and
 * reported; a rejected one changes nothing.
 */
#include "engine/report.h"

#include <algorithm>

#include "engine/score.h"
#include "util/io.h"

namespace {

constexpr float FACTOR_STEP_UP = 0.2f;
constexpr float FACTOR_MAX = 2.0f;
constexpr int SCORE_DROP = -14;

// An upper bound guarantees no minimum, so it counts as the worst score.
int low_of(const RootResult& r) { return r.bound == Bound::Upper ? -NONE : r.score; }

}  // namespace

bool replaces_best(const RootResult& best_in, const RootResult& n, uint8_t threads) {
  Score b_score = best_in.bound == Bound::None ? -NONE : best_in.score;
  Bound b_bound = best_in.bound == Bound::None ? Bound::Lower : best_in.bound;
  bool same_move = n.best_move == best_in.best_move;
  int low_n = low_of(n);
  int low_b = b_bound == Bound::Upper ? -NONE : b_score;
  if (n.depth > best_in.depth) return true;
  if (threads < 2) return true;
  // A better or newly exact result for the same move is taken at once; another move must also
  // guarantee more. Against an exact 20, a lower bound of 35 wins.
  if ((n.bound != Bound::Upper && n.score > b_score) || (n.bound == Bound::Exact && b_bound != Bound::Exact))
    return same_move || low_n > low_b;
  return low_n > low_b ||
         (n.bound != Bound::Lower && same_move && b_bound == Bound::Upper && n.score < b_score);
}

float raised_factor(float running_factor, const RootResult& n, const RootResult& previous) {
  int high_n = n.bound == Bound::Lower ? NONE : n.score;
  int high_p = previous.bound == Bound::None || previous.bound == Bound::Lower ? NONE : previous.score;
  // The drop must exceed 14: from an exact 30, a 15 raises the factor and a 16 does not. Repeated
  // drops go 1.0, 1.2, 1.4, up to 2.0.
  if (high_n - high_p < SCORE_DROP) return std::min(std::max(running_factor, 1.0f) + FACTOR_STEP_UP, FACTOR_MAX);
  return running_factor;
}

void report_result(SearchShared& shared, const RootResult& result, const SearchStats& stats) {
  if (!replaces_best(shared.best, result, shared.limits.threads)) return;
  shared.running_factor = raised_factor(shared.running_factor, result, shared.previous);
  shared.best = result;
  shared.best_stats = stats;
  if (shared.write_reports) reply(info_line(result, stats, shared.root));
  shared.time_factor.store(shared.running_factor, std::memory_order_relaxed);
}
