/*
 * Reads opening positions from a text file, or makes new ones by playing random plies and keeping
 * those a short search scores near level. Both ways yield four-field position texts. The reader
 * refuses the whole file at its first bad line, while the generator drops a failed draw and goes
 * on to the next, up to its limit of tries.
 */
#include "play/openings.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <unordered_set>

#include "engine/search_entry.h"
#include "engine/setup.h"
#include "game/chess960.h"
#include "play/game.h"
#include "util/file.h"

namespace {

// Draws between progress reports while none is kept.
constexpr uint64_t TRIES_PER_REPORT = 64;

// The first four fields of a line: the position without EPD operations or counters.
std::string first_four_fields(const std::string& line) {
  std::istringstream words(line);
  std::string word, fen;
  // A line with fewer fields gives what it has, and a blank line gives an empty string, which
  // read_openings skips.
  for (int i = 0; i < 4 && words >> word; ++i) fen += (i ? " " : "") + word;
  return fen;
}

}  // namespace

std::optional<std::vector<std::string>> read_openings(const std::string& path, std::string& error) {
  InputFile in(path);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // An engine block of its own, only to check that every line reads as a position.
  const auto engine = make_engine(nullptr);
  std::vector<std::string> positions;
  std::string line;
  // Skipped lines are numbered too, so an error names the line as an editor shows it.
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string fen = first_four_fields(line);
    if (fen.empty() || fen[0] == '#') continue;
    if (!parse_fen(fen, *engine).valid()) {
      error = path + ":" + std::to_string(number) + ": not a position: " + fen;
      return std::nullopt;
    }
    positions.push_back(fen);
  }
  // The loop ends the same way at the end of the file and at a read error. Without this test a
  // file read only in part would pass as complete.
  if (in.bad()) {
    error = path + ": read failed";
    return std::nullopt;
  }
  if (positions.empty()) {
    error = path + ": no positions";
    return std::nullopt;
  }
  return positions;
}

OpeningsResult generate_openings(const OpeningsConfig& config, const Weights& weights, uint64_t max_tries,
                                 const std::atomic<bool>& stop,
                                 const std::function<void(const OpeningsProgress&)>& progress) {
  PlayerConfig pc;
  pc.weights = &weights;
  Player scorer(pc);
  std::unordered_set<uint64_t> seen;
  OpeningsResult result;
  auto report = [&] { progress({static_cast<uint32_t>(result.lines.size()), config.count, result.tries}); };
  while (result.tries < max_tries && result.lines.size() < config.count) {
    if (stop.load(std::memory_order_relaxed)) {
      result.interrupted = true;
      break;
    }
    // Rejected draws count as well, so the loop ends even when no position passes.
    const uint64_t attempt = result.tries++;
    if (result.tries % TRIES_PER_REPORT == 0) report();
    // Each draw seeds its own generator from its number, so its moves don't depend on how many
    // random values earlier draws used.
    Random random(item_seed(config.seed, attempt));
    const std::string fen = config.chess960 ? chess960_fen(static_cast<int>(random.below(960))) : std::string(START_FEN);
    Board board = parse_fen(fen, *scorer.engine);
    if (!play_random_plies(board, config.plies, random)) continue;
    // The key goes in before the scoring, so a position that fails on score isn't searched again
    // when another draw reaches it.
    if (!seen.insert(board.position_key()).second) continue;
    scorer.new_game(attempt);
    SearchLimits limits;
    limits.node_limit = config.nodes;
    SearchOutcome o = run_search(limits, board, *scorer.tt, scorer.engine->move_overhead, false);
    // The bound is inclusive and works on both signs: at 150, scores of 150 and -150 are kept and
    // 151 is dropped.
    if (std::abs(o.score) > config.max_score) continue;
    result.lines.push_back(board_to_epd(board));
    report();
  }
  report();
  return result;
}
