/*
 * Runs one search thread by iterative deepening. The legal root moves are ordered once at the
 * start, then searched one ply deeper each round, first through a full window and later through a
 * narrow one around the last score. A move that raises alpha goes to the front of the root list,
 * so that order and the last result carry over to the next round. Results go to the shared record
 * under its lock. The thread ends on an abort, a time check or the depth limit.
 */
#include "engine/search_thread.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "engine/eval/eval.h"
#include "engine/report.h"
#include "engine/time.h"

namespace {

constexpr uint64_t SEED_MULTIPLIER = 0x9E3779B97F4A7C15;
constexpr uint16_t RANDOM_HISTORY_BASE = 8092;
constexpr int RANDOM_HISTORY_SPREAD = 201;
constexpr int ASPIRATION_DEPTH = 5;
constexpr int ASPIRATION_DELTA = 15;
constexpr int ASPIRATION_MAX_DELTA = 400;
constexpr int WIDE_DELTA = 20000;
constexpr int MATE_LINE = 9001;

// The set of search buffers this OS thread keeps between its searches.
thread_local std::unique_ptr<SearchBuffers> spare_buffers;

// With several threads the main histories start randomised, so that threads diverge.
void randomise_histories(Searcher& s) {
  for (Side side : {White, Black})
    for (bool check : {false, true}) {
      // The write accessor marks the row, so the next reset on this OS thread returns these random
      // values to neutral.
      uint16_t* row = s.history.write_main_row(side, check);
      for (int i = 0; i < 512; ++i) {
        uint64_t x = next_random(s.random_state);
        // The high half of the 128-bit product maps the random value to 0..200 without a division,
        // so entries run from 8092 to 8292, centred on HISTORY_NEUTRAL (8192).
        uint64_t spread = static_cast<uint64_t>((static_cast<unsigned __int128>(x) * RANDOM_HISTORY_SPREAD) >> 64);
        row[i] = static_cast<uint16_t>(RANDOM_HISTORY_BASE + spread);
      }
    }
}

// The legal root moves in their first order: ordered captures (or evasion captures),
// then the quiet moves by history; the table move first; promotions as four moves.
void build_root_moves(Searcher& s) {
  Board& b = s.board;
  MoveList& list = s.moves;
  CheckInfo info = check_info(b);
  uint16_t quiet_start;
  if (info.in_check()) {
    gen_evasion_captures(list, b, info.checkers);
    order_captures(b, list.current());
    quiet_start = list.size;
    gen_evasion_quiets(list, b, info.checkers);
  } else {
    gen_captures(list, b);
    order_captures(b, list.current());
    quiet_start = list.size;
    gen_quiets(list, b);
  }
  s.scores.reset();
  // One score slot per quiet move, because order_quiets sorts both lists together; the captures
  // before quiet_start keep their own order.
  for (uint16_t i = quiet_start; i < list.size; ++i) s.scores.push(0);
  Side us = b.side_to_move;
  bool check = info.in_check();
  // The root has no previous moves, so both continuation rows use key 0, the value prev1 and prev2
  // also give there.
  order_quiets({list.moves + quiet_start, list.moves + list.size}, s.scores.current(), b,
               s.history.main_row(us, check), s.history.cont1_row(us, 0), s.history.cont2_row(us, 0));
  s.scores.reset();
  // Done before the legality filter and the promotion split, so all four promotions of a table
  // move come first together.
  if (s.shared.root_tt_move) move_to_front(list.current(), *s.shared.root_tt_move);
  s.root_moves.clear();
  for (Move m : list.current()) {
    if (!is_legal(b, m, info.blockers, info.king_square)) continue;
    if (moves_to_last_rank(b, m)) {
      for (Piece kind : {Queen, Rook, Knight, Bishop}) s.root_moves.push_back(with_promotion(m, kind));
    } else {
      s.root_moves.push_back(m);
    }
  }
  list.cut();
}

void fill_stats(Searcher& s) {
  SearchShared& shared = s.shared;
  s.stats.seldepth = std::max(s.seldepth, shared.seldepth.load(std::memory_order_relaxed));
  s.stats.nodes = shared.nodes.load(std::memory_order_relaxed) + s.local_nodes;
  s.stats.time = shared.elapsed();
  // Below one millisecond the rate stays empty, which also avoids dividing by zero.
  s.stats.nps.reset();
  if (s.stats.time >= 0.001f) s.stats.nps = static_cast<float>(s.stats.nodes) / s.stats.time;
}

// The caller must hold shared.lock. A bound of None means no root move has been completed yet, so
// there is nothing to offer.
void report(Searcher& s) {
  if (s.result.bound == Bound::None) return;
  fill_stats(s);
  report_result(s.shared, s.result, s.stats);
}

}  // namespace

void ReturnSearchBuffers::operator()(SearchBuffers* buffers) const {
  if (spare_buffers)
    delete buffers;
  else
    spare_buffers.reset(buffers);
}

// Releasing the spare leaves the slot empty while the set is in use, so a second searcher on the
// same thread gets a set of its own, and whichever set comes back second is deleted.
ThreadSearchBuffers take_search_buffers() {
  if (!spare_buffers) return ThreadSearchBuffers(new SearchBuffers);
  ThreadSearchBuffers buffers(spare_buffers.release());
  reset_history(buffers->history);
  buffers->eval_cache.clear();
  return buffers;
}

// Doubles the margin up to 400, then opens it wide: 15, 30, 60, 120, 240, 20000. A mate score goes
// to the wide margin at once.
int widen_delta(int delta, int score) {
  return 2 * delta <= ASPIRATION_MAX_DELTA && std::abs(score) < MATE_LINE ? 2 * delta : WIDE_DELTA;
}

void start_searcher(Searcher& s) {
  uint64_t n = s.shared.engine().thread_counter.fetch_add(1, std::memory_order_relaxed);
  s.random_state = n * SEED_MULTIPLIER;
  // The histories start neutral (the Searcher is built so); with several threads the
  // main ones are randomised.
  if (s.shared.limits.threads > 1) randomise_histories(s);
  // Must follow the randomising, since the quiet root moves are sorted by the main history.
  build_root_moves(s);
}

SearchResult search_root(Searcher& s, Score alpha, Score beta, int depth) {
  Board& b = s.board;
  s.pv[0].clear();
  const bool pv_deep = depth >= 5;
  const uint64_t key = b.position_key();
  s.keys[0] = key;
  Score eval = evaluate(s, key);
  CheckInfo info = check_info(b);
  s.searched.reset();
  // Lies below every real score, so the first move is measured against alpha alone, and it still
  // stands at the end if there was no move.
  int best = -NONE;
  std::optional<Move> best_move;

  for (std::size_t i = 0; i < s.root_moves.size(); ++i) {
    Move mv = s.root_moves[i];
    const uint64_t child_key = key_after(b, key, mv);
    prefetch_key(s, child_key);
    MoveInfo minfo = make_move_info(s, mv, QuietStage);
    int e = extension(s, minfo, pv_deep, depth);
    int r = reduction(s, minfo, depth, pv_deep, info.in_check());
    int a = std::max<int>(alpha, best);
    int new_depth = depth + e - 1;
    bool first = s.searched.current().empty();
    FullMove full = to_full_move(b, mv);

    SearchUndo undo;
    if (!search_make(s, mv, child_key, undo)) return ABORTED;
    SearchResult child;
    // Up to depth 4 every unreduced move gets the full window; deeper, only the first does. Others
    // are probed with a null window and searched again in full if they beat a. With depth 8, no
    // extension and r = 2, the probe runs at depth 5 and the repeat at 7.
    if (r == 0 && (depth <= 4 || first)) {
      child = search_node(s, to_score(-beta), to_score(-a), static_cast<Depth>(new_depth), depth >= 5);
    } else {
      child = search_node(s, to_score(-a - 1), to_score(-a), static_cast<Depth>(new_depth - r), false);
      if (!child.aborted && -child.score > a)
        child = search_node(s, to_score(-beta), to_score(-a), static_cast<Depth>(new_depth), depth >= 5);
    }
    // Comes before the abort test so that the board is restored on either path.
    search_unmake(s, undo);
    if (child.aborted) return ABORTED;
    int v = -child.score;

    if (v > a) {
      best_move = mv;
      best = v;
    } else {
      best = std::max(best, v);
    }
    // The first move is recorded even when it fails low, so a result with a move and an Upper
    // bound exists from then on.
    if (v > a || first) {
      PvLine& line = s.pv[0];
      line.clear();
      line.push(mv);
      for (Move m : s.pv[1]) line.push(m);
      s.result.pv.assign(line.begin(), line.end());
      s.result.best_move = mv;
      s.result.score = to_score(v);
      s.result.bound = v <= alpha ? Bound::Upper : v >= beta ? Bound::Lower : Bound::Exact;
      s.result.depth = s.iteration_depth;
      if (s.iteration_depth >= 2) {
        std::lock_guard guard(s.shared.lock);
        report(s);
      }
      // Brings move i to the front and shifts the earlier ones back: A B C D with i = 2 becomes C
      // A B D. Only places 0..i change, so the loop neither skips nor repeats a move.
      std::rotate(s.root_moves.begin(), s.root_moves.begin() + i, s.root_moves.begin() + i + 1);
    }
    s.searched.push(full);
    if (v >= beta) break;
  }

  // A root without legal moves stores nothing: its no-score would read as a bound.
  if (best != -NONE) store_result(s, key, best_move, to_score(best), alpha, beta, eval, depth, pv_deep);
  return {false, to_score(best)};
}

// Returns false only when the search was aborted. Shallow iterations, or a thread without a
// result, have no score worth centring on and use the full window.
bool search_iteration(Searcher& s, int d) {
  if (d < ASPIRATION_DEPTH || s.result.bound == Bound::None)
    return !search_root(s, -MATE, MATE, d).aborted;
  int last = s.result.score;
  SearchResult v{};
  if (last <= -MATE_LINE || last >= MATE_LINE) {
    // A mate score: a null window around it, following it while it moves.
    bool mated = last <= -MATE_LINE;
    while (true) {
      v = search_root(s, to_score(last - 1), to_score(last + 1), d);
      if (v.aborted) return false;
      // Follows the score only in the direction of its mate: a winning score that comes back as
      // last + 3 becomes the new centre. A result on the other side of the window leads to one
      // full-window search below.
      bool follow = mated ? v.score <= last - 1 && v.score > -MATE : v.score >= last + 1 && v.score < MATE;
      if (!follow) break;
      last = v.score;
    }
    bool done = mated ? v.score < last + 1 : v.score > last - 1;
    if (done) return true;
    return !search_root(s, -MATE, MATE, d).aborted;
  }
  // Only the side that failed widens, and the centre stays put: with last = 20 the window is
  // 5..35, and a score of 36 makes it 5..50.
  int delta_low = ASPIRATION_DELTA, delta_high = ASPIRATION_DELTA;
  while (true) {
    int lo = last - delta_low;
    if (lo < -(MATE - 1)) lo = -MATE;
    int hi = std::min(last + delta_high, int{MATE});
    v = search_root(s, to_score(lo), to_score(hi), d);
    if (v.aborted) return false;
    // A score of -MATE cannot fall further, so it is accepted instead of widening again; the test
    // for MATE above mirrors this.
    if (v.score <= lo && v.score > -MATE)
      delta_low = widen_delta(delta_low, v.score);
    else if (v.score >= hi && v.score < MATE)
      delta_high = widen_delta(delta_high, v.score);
    else
      return true;
  }
}

void search_thread(SearchShared& shared, uint8_t index) {
  auto searcher = std::make_unique<Searcher>(shared, index);
  Searcher& s = *searcher;
  start_searcher(s);
  for (int d = 1;; ++d) {
    // Start the iteration.
    s.iteration_depth = static_cast<uint8_t>(d);
    s.seldepth = 0;
    s.stats.depth = static_cast<uint8_t>(d);
    {
      std::lock_guard guard(shared.lock);
      shared.locked_deepest_started = std::max<uint8_t>(shared.locked_deepest_started, d);
    }
    raise_atomic(shared.deepest_started, static_cast<uint8_t>(d));

    // An aborted iteration skips the closing report; what it found earlier was already offered
    // from search_root.
    if (!search_iteration(s, d)) break;

    // Report the iteration; the deepest one also moves the stability rule.
    {
      std::lock_guard guard(shared.lock);
      report(s);
      if (d == shared.locked_deepest_started) {
        // Each deepest iteration that keeps the same best move lowers the time factor by 0.1, down
        // to 0.5. The report must come first, as it may replace shared.best.
        if (shared.best.best_move == shared.previous.best_move)
          shared.running_factor = std::max(shared.running_factor - 0.1f, 0.5f);
        shared.previous = shared.best;
      }
    }
    if (shared.limits.clock_kind != ClockKind::NoClock &&
        d == shared.deepest_started.load(std::memory_order_relaxed) && iteration_time_check(s))
      break;
    if (d >= shared.depth_limit) break;
  }
  // Thread end.
  raise_atomic(shared.seldepth, s.seldepth);
  // Local nodes join the shared total only here, so fill_stats adds its own thread's count
  // separately.
  shared.nodes.fetch_add(s.local_nodes, std::memory_order_relaxed);
  shared.stop.store(true, std::memory_order_relaxed);
}
