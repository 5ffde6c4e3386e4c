// The command loop in-process: every line of the input goes through the loop's own
// handler, with one engine state per input. Searches are kept tiny: "go" is read by the
// loop's parser, then searched with a depth and node limit only, and Hash and Threads are
// held small, so that one input costs milliseconds.
//
// Run it with -close_fd_mask=3: replies and complaints would flood the terminal.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_engine.h"
#include "uci/go.h"
#include "uci/loop.h"
#include "uci/options.h"
#include "util/io.h"

namespace {

constexpr uint8_t MAX_DEPTH = 3;
constexpr uint64_t MAX_NODES = 3000;
constexpr uint8_t MAX_HASH_BITS = 18;  // 4 MiB
constexpr uint8_t MAX_THREADS = 3;
constexpr int MAX_LINES = 64;

void fresh_options(Engine& engine) {
  engine.move_overhead = 0.1f;
  engine.draw_score = 0;
  engine.tt_bits = 16;
  engine.standard_castling = true;
}

void go(UciState& state, Words args) {
  SearchLimits limits = parse_go(args, state.position.side_to_move);
  apply_go_options(state);
  limits.threads = std::min(state.threads, MAX_THREADS);
  limits.depth = std::min(limits.depth.value_or(MAX_DEPTH), MAX_DEPTH);
  limits.node_limit = std::min(limits.node_limit.value_or(MAX_NODES), MAX_NODES);
  limits.move_time.reset();
  limits.clock_kind = ClockKind::NoClock;
  limits.infinite = false;
  run_go(limits, state.position, *state.tt, state.engine);
}

// Keeps a stored Hash or Threads value that would cost real memory or time small.
void hold_options_small(UciState& state) {
  if (auto bits = parse_hash_bits(state.vars.get("Hash")); bits && *bits > MAX_HASH_BITS)
    state.vars.set("Hash", "4");
  if (auto threads = parse_threads(state.vars.get("Threads")); threads && *threads > MAX_THREADS)
    state.vars.set("Threads", "2");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Engine& engine = fuzz_engine();
  fresh_options(engine);
  UciState state(engine);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  while (!input.empty() && state.running && lines++ < MAX_LINES) {
    std::size_t feed = std::min(input.find('\n'), input.size());
    std::string_view raw = input.substr(0, feed);
    input.remove_prefix(std::min(feed + 1, input.size()));
    // The reader ends the process at a line that is not UTF-8; such a line never reaches
    // the loop.
    if (!is_valid_utf8(raw)) continue;
    std::string_view line = trim_white_space(raw);
    std::vector<std::string_view> words = split_words(line);
    if (!words.empty() && words[0] == "go") {
      go(state, Words(words).subspan(1));
      continue;
    }
    handle_line(state, line);
    hold_options_small(state);
  }
  return 0;
}
