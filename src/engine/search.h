#pragma once
// The search records: what one "go" asked for, what its threads share, the root results
// and the state of one search thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "engine/eval/cache.h"
#include "engine/order.h"
#include "engine/tt.h"
#include "game/attack.h"
#include "game/legal.h"
#include "game/rule.h"
#include "util/fatal.h"

inline constexpr int MAX_PLY = 64;
inline constexpr uint8_t PLY_LIMIT = 62;
inline constexpr uint8_t DEPTH_LIMIT = 99;

enum class Bound : uint8_t { Upper = 0, Lower = 1, Exact = 2, None = 3 };

struct RootResult {
  std::vector<Move> pv;
  std::optional<Move> best_move;
  Score score = 0;
  Bound bound = Bound::None;
  uint8_t depth = 0;
};

struct SearchStats {
  std::optional<float> nps;
  uint64_t nodes = 0;
  float time = 0.0f;
  uint8_t depth = 0;
  uint8_t seldepth = 0;
};

enum class ClockKind : uint8_t { Clock = 0, ClockWithMovesToGo = 1, NoClock = 2 };

struct SearchLimits {
  std::optional<uint64_t> node_limit;
  std::optional<float> move_time;  // seconds
  ClockKind clock_kind = ClockKind::NoClock;
  uint16_t moves_to_go = 0;
  float time_left = 0.0f;  // own time minus own increment, seconds
  float increment = 0.0f;
  std::optional<uint8_t> depth;
  bool infinite = false;
  uint8_t threads = 1;
};

struct ClockBudget {
  float soft;
  float hard;
};

// Limits and budgets computed from the limits at "go".
struct Budget {
  std::optional<uint64_t> node_limit;
  std::optional<float> move_time_budget;
  std::optional<ClockBudget> clock_budget;
  uint8_t depth_limit = DEPTH_LIMIT;
};

// One per "go", shared by reference with every search thread.
struct SearchShared {
  // The limits and budgets are filled in by the go handler from compute_budget.
  SearchShared(const Board& root_board, Tt& table, const SearchLimits& search_limits)
      : limits(search_limits), root(root_board), tt(table) {}

  std::atomic<uint64_t> nodes{0};
  std::atomic<float> time_factor{1.0f};  // published copy of running_factor
  std::atomic<uint8_t> seldepth{0};
  std::atomic<bool> stop{false};
  std::atomic<uint8_t> deepest_started{0};
  SearchLimits limits;
  std::optional<uint64_t> node_limit;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  Board root;
  std::optional<float> move_time_budget;
  Tt& tt;

  std::mutex lock;  // over the members below, and every "info" line
  RootResult best;
  SearchStats best_stats;
  RootResult previous;
  float running_factor = 1.0f;
  uint8_t locked_deepest_started = 0;

  std::optional<ClockBudget> clock_budget;
  std::optional<Move> root_tt_move;
  uint8_t depth_limit = DEPTH_LIMIT;
  uint8_t ply_limit = PLY_LIMIT;
  bool write_reports = true;  // off for the developer tools' silent searches

  const Engine& engine() const { return *root.engine; }
  // Seconds since start, as a single-precision value.
  float elapsed() const {
    return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
  }
};

// Raises an atomic counter shared by the threads to at least `value`.
inline void raise_atomic(std::atomic<uint8_t>& target, uint8_t value) {
  uint8_t seen = target.load(std::memory_order_relaxed);
  while (value > seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// A stack with a frame start: a node uses items[start .. size).
template <class T, std::size_t N>
struct FrameStack {
  uint16_t start = 0;
  uint16_t size = 0;
  T items[N];

  void push(const T& value) {
    if (size == N) assertion_failed("!self.is_full()");
    items[size++] = value;
  }
  void reset() { size = start; }
  std::span<T> current() { return {items + start, items + size}; }
  std::span<const T> current() const { return {items + start, items + size}; }
  bool contains(const T& value) const {
    for (uint16_t i = start; i < size; ++i)
      if (items[i] == value) return true;
    return false;
  }
};

using PvLine = FixedArray<Move, MAX_PLY, uint8_t>;

// The large tables of a search thread. A searcher takes its OS thread's spare set,
// cleared to the fresh state, and gives it back when it ends, so that the searches one
// after another on a thread (the tools' games) fill and fault in 2.5 MB only once.
struct SearchBuffers {
  HistoryTables history;  // all neutral when made
  EvalCache eval_cache;   // empty when made
};

// Puts the set back as the thread's spare (or frees it when the thread has one).
struct ReturnSearchBuffers {
  void operator()(SearchBuffers* buffers) const;
};
using ThreadSearchBuffers = std::unique_ptr<SearchBuffers, ReturnSearchBuffers>;

// The calling thread's spare set with every history entry neutral and the cache empty,
// or a new set when it has none.
ThreadSearchBuffers take_search_buffers();

// The state of one search thread; large, so it lives on the heap.
struct Searcher {
  // Histories start neutral; the thread's start-up may randomise them.
  Searcher(SearchShared& shared_record, uint8_t index)
      : buffers(take_search_buffers()), board(shared_record.root), shared(shared_record), thread_index(index) {}
  ~Searcher() { buffers->eval_cache = std::move(eval_cache); }
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  ThreadSearchBuffers buffers;
  HistoryTables& history = buffers->history;

  Board board;
  SearchShared& shared;
  uint8_t thread_index;
  std::vector<Move> root_moves;
  RootResult result;
  SearchStats stats;
  uint8_t iteration_depth = 0;
  uint8_t ply = 0;
  uint8_t seldepth = 0;
  uint64_t local_nodes = 0;
  uint64_t random_state = 1;

  Killers killers[MAX_PLY];
  uint16_t move_keys[MAX_PLY] = {};
  // The position key of each ply of the current line: the root's set by search_root,
  // each child's by the make, from the key its parent computed for the prefetch.
  uint64_t keys[MAX_PLY + 1] = {};
  PvLine pv[MAX_PLY];
  std::optional<Score> eval_slots[MAX_PLY];

  MoveList moves;
  FrameStack<uint16_t, 8192> scores;
  FrameStack<FullMove, 1024> searched;
  FrameStack<Move, 1024> tried;
  FrameStack<Move, 1024> deferred;

  // Held here rather than reached through `buffers`, where it goes back when the
  // searcher ends: the prefetch helpers that read it stay simple enough for the compiler
  // to inline them (a prefetch has no effect it counts, so a call to a helper that only
  // prefetches can be dropped whole).
  EvalCache eval_cache = std::move(buffers->eval_cache);

  const Tables& tables() const { return board.tables(); }
  // Move keys of the previous two plies, for the continuation histories.
  uint16_t prev1() const { return ply >= 1 ? move_keys[ply - 1] : 0; }
  uint16_t prev2() const { return ply >= 2 ? move_keys[ply - 2] : 0; }
};

// The repetition test of the current position: its key against the history 4, 6, 8, ...
// plies back within the reversible window.
bool is_repetition(const Searcher& searcher);
// The same with the position's full key already at hand.
bool is_repetition(const Searcher& searcher, uint64_t key);
// The score of a drawn position for the side to move: the Draw Score, from the root
// side's view, plus a noise of -3..+3.
Score draw_value(Searcher& searcher);
// One output of the thread's xorshift64* generator.
uint64_t next_random(uint64_t& state);
