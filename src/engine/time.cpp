/*
 * Turns clock limits into time budgets and wraps the search's make and unmake with node counting
 * and stop checks. A make counts the node first, may refuse because the search must stop, and only
 * then changes the board, saves the parent's list frames in the undo record and moves one ply
 * down. Unmakes must run in reverse order with the same records, since each one cuts the lists
 * back to where its make opened them. Threads meet through SearchShared, to which a thread adds
 * its nodes in batches. The periodic checks and the end-of-iteration test use the same time limit.
 */
#include "engine/time.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/eval/eval.h"
#include "util/io.h"

namespace {

constexpr uint64_t CHECK_INTERVAL = 1000;
constexpr int DEFAULT_MOVES_TO_GO = 30;
constexpr float BUDGET_STRETCH = 1.3f;
// One unit below the float nearest 0.4: the phase share of the end-of-iteration test.
constexpr float PHASE_SPREAD = std::bit_cast<float>(0x3ECCCCCCu);

// min that takes `b` when `a` is not a number.
float min_or(float a, float b) { return std::isnan(a) ? b : std::min(a, b); }
// Comparing with NaN is false, so a NaN limit would never be reached; as zero it is reached at
// once.
float zero_if_nan(float x) { return std::isnan(x) ? 0.0f : x; }

// Needs a clock budget to be set. The factor can stretch the soft limit only up to the hard one:
// soft 2, factor 1.5 and hard 2.5 give 2.5.
float time_limit(const SearchShared& shared) {
  const ClockBudget& b = *shared.clock_budget;
  return min_or(b.soft * shared.time_factor.load(std::memory_order_relaxed), b.hard);
}

// The checks made every 1000 nodes; false means abort.
bool periodic_checks(Searcher& s) {
  SearchShared& shared = s.shared;
  raise_atomic(shared.seldepth, s.seldepth);
  // fetch_add returns the total before this batch, so the batch is added again to compare the
  // current total with the limit.
  uint64_t nodes = shared.nodes.fetch_add(CHECK_INTERVAL, std::memory_order_relaxed) + CHECK_INTERVAL;
  s.local_nodes = 0;
  if (shared.stop.load(std::memory_order_relaxed)) return false;
  // Node and time limits count only from the second iteration on, so even a zero budget does not
  // cut the first one short. The stop flag and input can.
  bool past_first = s.iteration_depth >= 2;
  if (shared.node_limit && nodes >= *shared.node_limit && past_first) return false;
  if (shared.move_time_budget || shared.clock_budget) {
    float elapsed = shared.elapsed();
    if (shared.move_time_budget && elapsed >= *shared.move_time_budget && past_first) return false;
    if (shared.clock_budget && elapsed >= time_limit(shared) && past_first) return false;
  }
  if (s.thread_index == 0) {
    // The line is only peeked at: anything but isready ends the search and stays queued for
    // whoever reads next.
    InputQueue& input = shared.engine().input;
    InputQueue::Peeked peeked = input.peek();
    if (peeked.kind == InputQueue::PeekKind::Ended) return false;
    if (peeked.kind == InputQueue::PeekKind::Line) {
      if (peeked.line != "isready") return false;
      {
        std::lock_guard guard(shared.lock);
        reply("readyok");
      }
      // Removes the answered isready, which would otherwise be answered again at the next check.
      input.receive();
    }
  }
  return true;
}

bool count_node(Searcher& s) {
  // The checks run before node 1001 is counted, and they reset the counter, so that node becomes
  // the first of the next batch.
  if (s.local_nodes == CHECK_INTERVAL && !periodic_checks(s)) return false;
  ++s.local_nodes;
  return true;
}

// Parent and child share one array per list: the child's frame begins at the parent's end. With 30
// moves listed at the parent, the child's start is 30 and its pushes leave the parent's entries
// alone.
void open_frames(Searcher& s, SearchUndo& undo) {
  undo.moves_start = s.moves.start;
  undo.scores_start = s.scores.start;
  undo.searched_start = s.searched.start;
  undo.tried_start = s.tried.start;
  undo.deferred_start = s.deferred.start;
  s.moves.start = s.moves.size;
  s.scores.start = s.scores.size;
  s.searched.start = s.searched.size;
  s.tried.start = s.tried.size;
  s.deferred.start = s.deferred.size;
  ++s.ply;
  s.seldepth = std::max(s.seldepth, s.ply);
}

}  // namespace

Budget compute_budget(const SearchLimits& limits, Side, float overhead) {
  Budget budget;
  budget.node_limit = limits.node_limit;
  if (limits.depth) budget.depth_limit = std::min<uint8_t>(*limits.depth, DEPTH_LIMIT);
  if (limits.move_time) budget.move_time_budget = std::max(*limits.move_time - overhead, 0.0f);
  if (limits.clock_kind != ClockKind::NoClock) {
    float t = limits.time_left;
    float inc = limits.increment;
    // Zero moves to go with time left makes the division below infinite, and the cap then decides.
    int moves = limits.clock_kind == ClockKind::ClockWithMovesToGo
                    ? std::min<int>(limits.moves_to_go, DEFAULT_MOVES_TO_GO)
                    : DEFAULT_MOVES_TO_GO;
    // With 60 left, increment 1, overhead 0.1 and 30 moves, base is (2 + 0.9) * 1.3 = 3.77 and cap
    // 60.9, so soft is 3.77 and hard 7.54.
    float base = (t / static_cast<float>(moves) + (inc - overhead)) * BUDGET_STRETCH;
    float cap = t + inc - overhead;
    float soft = zero_if_nan(std::max(min_or(base, cap), 0.0f));
    float hard = zero_if_nan(std::max(min_or(2.0f * base, cap), 0.0f));
    budget.clock_budget = ClockBudget{soft, hard};
  }
  return budget;
}

bool search_make(Searcher& s, Move move, uint64_t child_key, SearchUndo& undo) {
  if (!count_node(s)) return false;
  const Board& b = s.board;
  // Read before the move is made, while the piece still stands on its from square. Piece 1 going
  // to square 20 gives 84.
  s.move_keys[s.ply] = static_cast<uint16_t>(b.squares[move_from(move)].piece * 64 + move_to(move));
  undo.undo = make_move(s.board, move, s.keys[s.ply]);
  undo.move = move;
  undo.null = false;
  open_frames(s, undo);
  // open_frames has advanced the ply, so this writes the child's entry; the parent's key went into
  // make_move above.
  s.keys[s.ply] = child_key;
  return true;
}

bool search_make_null(Searcher& s, uint64_t child_key, SearchUndo& undo) {
  if (!count_node(s)) return false;
  s.move_keys[s.ply] = 0;
  undo.undo = make_null_move(s.board, s.keys[s.ply]);
  undo.move = 0;
  undo.null = true;
  open_frames(s, undo);
  s.keys[s.ply] = child_key;
  return true;
}

void search_unmake(Searcher& s, const SearchUndo& undo) {
  // Must come before the ply goes down: the slot belongs to the child being left.
  s.eval_slots[s.ply].reset();
  --s.ply;
  if (undo.null)
    unmake_null_move(s.board, undo.undo);
  else
    unmake_move(s.board, undo.move, undo.undo);
  // The child's start is the parent's old end, so this drops what the child pushed; only then may
  // the parent's start be restored.
  s.moves.size = s.moves.start;
  s.moves.start = undo.moves_start;
  s.scores.size = s.scores.start;
  s.scores.start = undo.scores_start;
  s.searched.size = s.searched.start;
  s.searched.start = undo.searched_start;
  s.tried.size = s.tried.start;
  s.tried.start = undo.tried_start;
  s.deferred.size = s.deferred.start;
  s.deferred.start = undo.deferred_start;
  // The ply is the parent's again, so this clears the killers of the left child's replies, which
  // the next sibling's replies would otherwise inherit.
  if (s.ply + 2 < MAX_PLY) clear_killers(s.killers[s.ply + 2]);
}

bool iteration_time_check(const Searcher& s) {
  const SearchShared& shared = s.shared;
  float limit = time_limit(shared);
  const Board& root = shared.root;
  const int phase = phase_weight(root, root.side_to_move);
  // At full phase weight f is 0.5, at zero weight about 0.9: with a limit of 4, deepening stops
  // after 2 or about 3.6.
  float f = (1.0f - static_cast<float>(phase) / static_cast<float>(PHASE_WEIGHT_CAP)) * PHASE_SPREAD + 0.5f;
  return shared.elapsed() >= f * limit;
}
