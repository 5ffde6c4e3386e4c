// openings: an opening set of distinct positions after random plies, kept when a short
// search finds them balanced.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "engine/eval/eval.h"
#include "flags.h"
#include "play/openings.h"
#include "progress.h"
#include "util/replace_file.h"

const char OPENINGS_USAGE[] =
    "openings --out FILE --count C --plies N --seed S [--max-score CP] [--chess960] [--weights FILE]";

namespace {

constexpr const char* USAGE = OPENINGS_USAGE;
// Draws per wanted position before giving up: random plies rarely stay balanced.
constexpr uint64_t TRIES_PER_POSITION = 200;

// Writes the lines to a temporary file and renames it over `path`, so that the file
// holds either its old contents or every line found.
bool write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::string error;
  const bool written = replace_file(
      path,
      [&](std::FILE* file) {
        for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
        return std::ferror(file) == 0;
      },
      error);
  if (!written) std::fprintf(stderr, "openings: %s\n", error.c_str());
  return written;
}

}  // namespace

int cmd_openings(Args args) {
  auto flags = read_flags(
      args, {.with_value = {"--out", "--count", "--plies", "--seed", "--max-score", "--weights"}, .plain = {"--chess960"}});
  if (!flags) return usage_error(USAGE);
  bool bad = false;
  OpeningsConfig config;
  auto out = flags->text("--out");
  auto count = flags->number<uint32_t>("--count", bad, 1);
  auto plies = flags->number<int>("--plies", bad, 0, 200);
  auto seed = flags->number<uint64_t>("--seed", bad);
  config.max_score = flags->number<int>("--max-score", bad, 0).value_or(config.max_score);
  config.chess960 = flags->has("--chess960");
  if (bad || !out || !count || !plies || !seed) return usage_error(USAGE);
  config.count = *count;
  config.plies = *plies;
  config.seed = *seed;
  std::unique_ptr<const Weights> weights(load_weights_from(flags->text("--weights").value_or("eval")));

  const std::atomic<bool>& stop = stop_on_signals();
  ProgressLine line;
  auto show = [&](const OpeningsProgress& p) {
    char text[120];
    std::snprintf(text, sizeof text, "positions %u/%u  tries %llu", p.found, p.wanted,
                  static_cast<unsigned long long>(p.tries));
    line.show(text, p.found == p.wanted);
  };
  OpeningsResult r = generate_openings(config, *weights, TRIES_PER_POSITION * config.count, stop, show);
  line.end();
  if (!write_lines(*out, r.lines)) return 1;
  std::printf("openings: %zu positions written to %s\n", r.lines.size(), out->c_str());
  if (r.interrupted) {
    std::fprintf(stderr, "openings: interrupted: %zu of %u positions written\n", r.lines.size(), config.count);
  } else if (r.lines.size() < config.count) {
    std::fprintf(stderr, "openings: only %zu of %u positions found within %d cp in %llu tries\n", r.lines.size(),
                 config.count, config.max_score, static_cast<unsigned long long>(r.tries));
  }
  return r.lines.size() == config.count ? 0 : 1;
}
