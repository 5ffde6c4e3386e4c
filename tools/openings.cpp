// openings: an opening set of distinct positions after random plies, kept when a short
// search finds them balanced.

#include <cstdio>
#include <memory>

#include "commands.h"
#include "engine/eval/eval.h"
#include "flags.h"
#include "play/openings.h"

const char OPENINGS_USAGE[] =
    "openings --out FILE --count C --plies N --seed S [--max-score CP] [--chess960] [--weights FILE]";

namespace {

constexpr const char* USAGE = OPENINGS_USAGE;
// Draws per wanted position before giving up: random plies rarely stay balanced.
constexpr uint64_t TRIES_PER_POSITION = 200;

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
  std::vector<std::string> lines = generate_openings(config, *weights, TRIES_PER_POSITION * config.count);
  std::FILE* file = std::fopen(out->c_str(), "w");
  if (file == nullptr) {
    std::perror(out->c_str());
    return 1;
  }
  for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
  if (std::fclose(file) != 0) {
    std::perror(out->c_str());
    return 1;
  }
  std::printf("openings: %zu positions written to %s\n", lines.size(), out->c_str());
  if (lines.size() < config.count) {
    std::fprintf(stderr, "openings: only %zu of %u positions found within %d cp\n", lines.size(), config.count,
                 config.max_score);
    return 1;
  }
  return 0;
}
