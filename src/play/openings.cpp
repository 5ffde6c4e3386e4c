#include "play/openings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "engine/search_entry.h"
#include "game/chess960.h"
#include "play/game.h"

std::optional<std::vector<std::string>> read_openings(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::string> positions;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word, fen;
    for (int i = 0; i < 4 && words >> word; ++i) fen += (i ? " " : "") + word;
    if (fen.empty() || fen[0] == '#') continue;
    positions.push_back(fen);
  }
  if (positions.empty()) {
    error = path + ": no positions";
    return std::nullopt;
  }
  return positions;
}

std::vector<std::string> generate_openings(const OpeningsConfig& config, const Weights& weights, uint64_t max_tries) {
  PlayerConfig pc;
  pc.weights = &weights;
  Player scorer(pc);
  std::unordered_set<uint64_t> seen;
  std::vector<std::string> lines;
  for (uint64_t attempt = 0; attempt < max_tries && lines.size() < config.count; ++attempt) {
    Random random(item_seed(config.seed, attempt));
    const std::string fen = config.chess960 ? chess960_fen(static_cast<int>(random.below(960))) : std::string(START_FEN);
    Board board = parse_fen(fen, *scorer.engine);
    if (!play_random_plies(board, config.plies, random)) continue;
    if (!seen.insert(board.position_key()).second) continue;
    scorer.new_game(attempt);
    SearchLimits limits;
    limits.node_limit = config.nodes;
    SearchOutcome o = run_search(limits, board, *scorer.tt, scorer.engine->move_overhead, false);
    if (std::abs(o.score) > config.max_score) continue;
    lines.push_back(board_to_epd(board));
  }
  return lines;
}
