#include "play/datagen.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "engine/eval/eval.h"
#include "engine/search_entry.h"
#include "engine/setup.h"
#include "game/chess960.h"

namespace {

constexpr int START_TRIES = 50;
constexpr uint64_t OPENING_CHECK_NODES = 2000;

}  // namespace

std::vector<DataRecord> game_records(const GameRecord& game, uint32_t game_index, const Engine& engine) {
  std::vector<DataRecord> records;
  std::vector<Board> boards = game_positions(game, engine);
  const int plies = static_cast<int>(game.moves.size());
  for (int i = 0; i < plies; ++i) {
    const PlayedMove& m = game.moves[i];
    // Quiet positions only: the static evaluation is fitted to them, and a capture or a
    // check to answer means the score lives in the search, not in the position.
    if (!m.searched || m.in_check || m.noisy || std::abs(m.score) > MATE_BOUND) continue;
    const Board& b = boards[i];
    RecordFields f;
    f.white_score = b.side_to_move == White ? m.score : static_cast<int16_t>(-m.score);
    f.result = game.result;
    f.game = game_index;
    f.ply = i;
    f.game_plies = plies;
    f.last_of_game = false;
    records.push_back(pack_record(b, f));
  }
  if (!records.empty()) records.back().info |= RECORD_LAST_OF_GAME;
  return records;
}

Board game_start(const DatagenConfig& config, uint32_t index, Player& scorer) {
  Random random(item_seed(config.seed, index));
  const Engine& engine = *scorer.engine;
  Board board;
  for (int attempt = 0; attempt < START_TRIES; ++attempt) {
    std::string fen;
    if (!config.openings.empty())
      fen = config.openings[random.below(config.openings.size())];
    else if (config.chess960_share > 0.0 && random.uniform() < config.chess960_share)
      fen = chess960_fen(static_cast<int>(random.below(960)));
    else
      fen = std::string(START_FEN);
    board = parse_fen(fen, engine);
    if (!board.valid() || !play_random_plies(board, config.random_plies, random)) continue;
    SearchLimits limits;
    limits.node_limit = OPENING_CHECK_NODES;
    SearchOutcome o = run_search(limits, board, *scorer.tt, engine.move_overhead, false);
    if (!o.searched || std::abs(o.score) <= config.max_opening_score) return board;
  }
  return board;
}

DatagenResult run_datagen(const DatagenConfig& config, const std::atomic<bool>& stop,
                          const std::function<void(const DatagenProgress&)>& progress) {
  DatagenResult result;
  std::unordered_set<uint32_t> done;
  if (config.resume && std::filesystem::exists(config.out)) {
    std::optional<std::vector<DataRecord>> old = read_data_file(config.out, result.error);
    if (!old) return result;
    const std::size_t keep = complete_prefix(*old);
    std::error_code ec;
    std::filesystem::resize_file(config.out, keep * sizeof(DataRecord), ec);
    if (ec) {
      result.error = config.out + ": " + ec.message();
      return result;
    }
    for (std::size_t i = 0; i < keep; ++i) done.insert(record_game((*old)[i]));
  } else if (!config.resume && std::filesystem::exists(config.out)) {
    result.error = config.out + ": exists (give --resume to continue it)";
    return result;
  }
  std::vector<uint32_t> todo;
  for (uint32_t i = 0; i < config.games; ++i)
    if (!done.count(i)) todo.push_back(i);
  result.games_skipped = config.games - static_cast<uint32_t>(todo.size());

  std::FILE* file = std::fopen(config.out.c_str(), "ab");
  if (file == nullptr) {
    result.error = config.out + ": " + std::strerror(errno);
    return result;
  }

  std::mutex lock;  // over the file and the counters
  std::atomic<std::size_t> next{0};
  DatagenProgress shown;
  shown.games_total = static_cast<uint32_t>(todo.size());
  bool write_failed = false;
  const auto begin = std::chrono::steady_clock::now();

  auto worker = [&] {
    PlayerConfig pc;
    pc.weights = config.weights;
    Player white(pc), black(pc);
    MoveLimit limit;
    limit.kind = LimitKind::Nodes;
    limit.nodes = config.nodes;
    const Adjudication& adj = config.adjudication;
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t k = next.fetch_add(1);
      if (k >= todo.size()) return;
      const uint32_t index = todo[k];
      const uint64_t seed = item_seed(config.seed ^ 0x5DEECE66D, index);
      white.new_game(seed);
      black.new_game(seed + 2);
      Board start = game_start(config, index, white);
      white.new_game(seed);
      GameRecord game = play_game(start, white, black, limit, adj, &stop);
      if (game.reason == EndReason::Interrupted) return;
      std::vector<DataRecord> records = game_records(game, index, *white.engine);
      std::lock_guard guard(lock);
      if (!append_records(file, records)) {
        write_failed = true;
        return;
      }
      ++shown.games_done;
      shown.positions += records.size();
    }
  };

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < std::max(1u, config.threads); ++i) threads.emplace_back(worker);
  // The progress reporter: the calling thread, once a second until the workers finish.
  std::atomic<bool> finished{false};
  std::thread joiner([&] {
    for (std::thread& t : threads) t.join();
    finished = true;
  });
  auto last = begin;
  while (!finished.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::seconds(1) && !finished.load()) continue;
    last = now;
    std::lock_guard guard(lock);
    shown.seconds = std::chrono::duration<double>(now - begin).count();
    progress(shown);
  }
  joiner.join();
  std::fclose(file);

  shown.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  progress(shown);
  result.games_played = shown.games_done;
  result.positions = shown.positions;
  result.interrupted = stop.load();
  if (write_failed) {
    result.error = config.out + ": write failed";
    return result;
  }
  result.ok = true;
  return result;
}

std::string data_statistics(const std::vector<DataRecord>& records) {
  uint64_t results[3] = {}, phases[25] = {}, scores[21] = {}, lengths[11] = {};
  uint64_t games = 0, black_to_move = 0;
  // A board on an engine block of its own, only to read each record's phase.
  auto engine = make_engine(nullptr);
  Board board;
  for (const DataRecord& r : records) {
    ++results[static_cast<int>(record_result(r))];
    if (record_side_to_move(r) == Black) ++black_to_move;
    if (unpack_board(r, *engine, board)) ++phases[phase_weight(board, White) + phase_weight(board, Black)];
    // 100 cp wide, everything beyond ±1000 at the ends.
    const int bucket = std::clamp(static_cast<int>(std::floor(r.score / 100.0)) + 10, 0, 20);
    ++scores[bucket];
    if (record_is_last_of_game(r)) {
      ++games;
      ++lengths[std::min<int>(r.game_moves / 20, 10)];
    }
  }
  const double total = std::max<double>(1.0, static_cast<double>(records.size()));
  std::string out;
  char line[160];
  auto add = [&](const char* text) { out += text; };
  std::snprintf(line, sizeof line, "positions %zu in %llu games (%.1f a game), %.1f%% with Black to move\n", records.size(),
                static_cast<unsigned long long>(games), games ? static_cast<double>(records.size()) / games : 0.0,
                100.0 * black_to_move / total);
  add(line);
  std::snprintf(line, sizeof line, "results (White's view): win %.1f%%  draw %.1f%%  loss %.1f%%\n",
                100.0 * results[2] / total, 100.0 * results[1] / total, 100.0 * results[0] / total);
  add(line);
  add("game length in moves (games):\n");
  for (int i = 0; i <= 10; ++i) {
    if (i < 10)
      std::snprintf(line, sizeof line, "  %3d-%3d %10llu\n", i * 20, i * 20 + 19, static_cast<unsigned long long>(lengths[i]));
    else
      std::snprintf(line, sizeof line, "  %3d+    %10llu\n", 200, static_cast<unsigned long long>(lengths[i]));
    add(line);
  }
  add("phase (positions; 24 is all pieces on the board):\n");
  for (int p = 0; p <= 24; ++p) {
    std::snprintf(line, sizeof line, "  %2d %10llu %5.1f%%\n", p, static_cast<unsigned long long>(phases[p]),
                  100.0 * phases[p] / total);
    add(line);
  }
  add("search score, White's view (positions):\n");
  for (int b = 0; b <= 20; ++b) {
    const int low = (b - 10) * 100;
    if (b == 0)
      std::snprintf(line, sizeof line, "  <= -1000     %10llu\n", static_cast<unsigned long long>(scores[b]));
    else if (b == 20)
      std::snprintf(line, sizeof line, "  >= 1000      %10llu\n", static_cast<unsigned long long>(scores[b]));
    else
      std::snprintf(line, sizeof line, "  %5d..%5d %10llu\n", low, low + 99, static_cast<unsigned long long>(scores[b]));
    add(line);
  }
  return out;
}
