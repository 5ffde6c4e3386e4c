// openings: an opening set of distinct positions after random plies, kept when a short
// search finds them balanced.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "engine/eval/eval.h"
#include "outputs.h"
#include "play/openings.h"
#include "progress.h"
#include "util/replace_file.h"
#include "weights_path.h"

namespace {

// Draws per wanted position before giving up: random plies rarely stay balanced.
constexpr uint64_t TRIES_PER_POSITION = 200;
constexpr int MAX_OPENING_SCORE = 10000;  // centipawns, short of the mate scores

// Writes the lines to a temporary file and renames it over `path`, so that the file
// holds either its old contents or every line found.
bool write_lines(const std::string& path, const std::vector<std::string>& lines) {
  // The lambda below reports failure through its return value, and replace_file leaves the reason
  // in `error` for the message.
  std::string error;
  const bool written = replace_file(
      path,
      [&](std::FILE* file) {
        // The results of the single prints are not looked at: the stream's error flag stays set
        // once a write fails, so one check after the loop covers all the lines.
        for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
        return std::ferror(file) == 0;
      },
      error);
  if (!written) std::fprintf(stderr, "openings: %s\n", error.c_str());
  return written;
}

}  // namespace

int cmd_openings(Args args) {
  CommandLine line("openings",
                   "openings --out FILE --count C --plies N --seed S [--max-score CP] [--chess960] [--weights FILE]");
  CLI::App& app = line.app;
  OpeningsConfig config;
  // The initial value of weights_path stands only until the command line is read; without
  // --weights it is replaced below by default_weights.
  std::string out, weights_path = "eval";
  text_flag(app, "--out", out, "FILE", "the opening set to write, one EPD line a position")->required();
  whole_flag<uint32_t>(app, "--count", config.count, 1, MAX_GAMES, "positions to find", "")->required();
  whole_flag<int>(app, "--plies", config.plies, 0, MAX_PLIES, "random legal plies from the start", "")->required();
  seed_flag(app, config.seed, "seed of the random plies", "")->required();
  whole_flag<int>(app, "--max-score", config.max_score, 0, MAX_OPENING_SCORE,
                  "centipawns: a position a short search scores beyond it is drawn again");
  switch_flag(app, "--chess960", config.chess960, "random plies from a random Chess960 start");
  weights_flag(app, weights_path, "the weights of the short search");
  if (auto status = line.read(args)) return *status;
  // The output path is checked before the weights are loaded and any position is searched, so a
  // path that can't be written costs no search time.
  if (!outputs_ready("openings", {out})) return 1;
  if (!line.given("--weights")) weights_path = default_weights("openings");
  std::unique_ptr<const Weights> weights(load_weights_from(weights_path));

  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine progress;
  auto show = [&](const OpeningsProgress& p) {
    char text[120];
    std::snprintf(text, sizeof text, "positions %u/%u  tries %llu", p.found, p.wanted,
                  static_cast<unsigned long long>(p.tries));
    // Passing `last` once the set is complete makes a log take the final count at once instead of
    // waiting for its next interval.
    progress.show(text, p.found == p.wanted);
  };
  // The cap on tries grows with the set: 500 positions allow 200 * 500 = 100000 tries. The
  // constant is 64 bits wide, so the product can't overflow for a 32-bit count.
  OpeningsResult r = generate_openings(config, *weights, TRIES_PER_POSITION * config.count, stop, show);
  progress.end();
  // The lines are written before the result is judged, so an interrupted or short run still leaves
  // the positions it found in the file; only the exit status and the message differ.
  if (!write_lines(out, r.lines)) return 1;
  std::printf("openings: %zu positions written to %s\n", r.lines.size(), out.c_str());
  if (r.interrupted) {
    // Standard output is flushed first so that the two messages keep their order when both streams
    // go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "openings: stopped by %s: %zu of %u positions written; the same command makes the whole set again\n",
                 stop_signal_name(), r.lines.size(), config.count);
    return stopped_status();
  }
  // Reached when the tries ran out without a signal. Status 1 tells a script that the file holds
  // fewer positions than it asked for.
  if (r.lines.size() < config.count) {
    std::fprintf(stderr, "openings: only %zu of %u positions found within %d cp in %llu tries\n", r.lines.size(),
                 config.count, config.max_score, static_cast<unsigned long long>(r.tries));
    return 1;
  }
  return 0;
}
