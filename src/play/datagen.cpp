#include "play/datagen.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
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
#include "play/run_file.h"
#include "play/teacher_game.h"
#include "util/thread.h"

namespace {

constexpr int START_TRIES = 50;
constexpr uint64_t OPENING_CHECK_NODES = 2000;

// The seed streams of a run. Game i of a run seeded with S takes from each stream the
// seed item_seed(S ^ STREAM, i): a game depends only on S and i, and the draws of its
// start never line up with its players' searches.
constexpr uint64_t START_STREAM = 0x5354415254;     // "START": the opening line, the random plies, the start's check
constexpr uint64_t SEARCH_STREAM = 0x534541524348;  // "SEARCH": the game's seed, which player_seed splits by side

uint64_t stream_seed(uint64_t run_seed, uint64_t stream, uint32_t game) { return item_seed(run_seed ^ stream, game); }

// Every setting that decides the games of a run; the weights and the openings by a hash
// of their contents. The number of games and of threads are not among them: a game's
// moves depend only on the run's seed and its own number.
std::vector<RunSetting> run_settings(const DatagenConfig& c, const RunSettings& teacher) {
  std::string openings;
  for (const std::string& line : c.openings) openings += line + "\n";
  const std::string weights =
      c.weights ? content_hash({reinterpret_cast<const char*>(c.weights), sizeof(Weights)}) : "none";
  std::vector<RunSetting> settings = {
      {"seed", std::to_string(c.seed)},
      {"nodes", std::to_string(c.nodes)},
      {"weights", weights},
      {"openings", c.openings.empty() ? "none"
                                      : content_hash(openings) + " (" + std::to_string(c.openings.size()) + " positions)"},
      {"random-plies", std::to_string(c.random_plies)},
      {"chess960-share", exact_text(c.chess960_share)},
      {"max-opening-score", std::to_string(c.max_opening_score)},
      {"adjudication", adjudication_text(c.adjudication)},
  };
  settings.insert(settings.end(), teacher.begin(), teacher.end());
  // A run of a later range names its first game (a run from game 0 records none, as
  // runs did before ranges).
  if (c.first_game > 0) settings.push_back({"first-game", std::to_string(c.first_game)});
  return settings;
}

// Every opening of the config must read: a line that does not is an error in the run,
// not a line to skip.
bool check_openings(const DatagenConfig& config, std::string& error) {
  const auto engine = make_engine(nullptr);
  for (std::size_t i = 0; i < config.openings.size(); ++i)
    if (!parse_fen(config.openings[i], *engine).valid()) {
      error = "opening " + std::to_string(i + 1) + " is not a position: " + config.openings[i];
      return false;
    }
  return true;
}

// Checks the output files and sets them up for the run: a new run records its settings
// beside the data; a resume must find the same settings there, and learns which games of
// its range were played (those the data file holds, cut after its last whole game, and
// those the run file lists as empty). Nothing is changed on disk when the run is refused.
bool prepare_files(const DatagenConfig& config, const RunSettings& teacher, RunOutput& out,
                   std::unordered_set<uint32_t>& done, std::string& error) {
  RunFile run{run_settings(config, teacher), config.games, {}, {}, {}};
  std::optional<RunFile> recorded;
  if (!begin_run(out, DATAGEN_RUN, run.settings, config.resume, recorded, error)) return false;
  const auto in_range = [&](uint64_t game) {
    return game >= config.first_game && game < uint64_t{config.first_game} + config.games;
  };
  if (recorded) {
    run.empty_games = recorded->empty_games;
    for (uint64_t game : run.empty_games)
      if (in_range(game)) done.insert(static_cast<uint32_t>(game));
  }
  if (!out.made) {
    const std::optional<std::vector<DataRecord>> old = cut_to_whole_games(out.data_path, error);
    if (!old) return false;
    for (const GameSpan& g : split_games(*old)) done.insert(record_game((*old)[g.first]));
  }
  // Written again on a resume too: it takes the new number of games and drops a torn
  // last line.
  return write_run_file(out.run_path, DATAGEN_RUN, run, error);
}

// The open output of a run under one lock: the files, the counters and the first
// failure, which stops the run.
struct Output {
  explicit Output(const std::string& path) : files(path) {}

  std::mutex lock;
  RunOutput files;
  std::string error;
  DatagenProgress shown;
  std::atomic<bool> halt{false};  // set by a failure or the caller's stop: every game ends

  void fail(const std::string& message) {
    if (error.empty()) error = message;
    halt.store(true);
  }
};

// Appends a finished game: its records to the data file, or its number to the run file
// when it has none. A failed write stops the run, the data file ending in whole games.
void write_game(Output& out, uint32_t game, const std::vector<DataRecord>& records) {
  std::lock_guard guard(out.lock);
  if (!out.error.empty()) return;
  std::string error;
  if (!(records.empty() ? out.files.append_empty(game, error) : out.files.append_game(records, error))) {
    out.fail(error);
    return;
  }
  ++out.shown.games_done;
  out.shown.positions += records.size();
}

// Plays the games of `todo` taken in turn from `next` until they run out or the run halts.
void play_games(const DatagenConfig& config, const std::vector<uint32_t>& todo, std::atomic<std::size_t>& next,
                Output& out, const std::atomic<bool>& stop) {
  PlayerConfig pc;
  pc.weights = config.weights;
  Player white(pc), black(pc);
  std::optional<UciClient> teacher;
  if (config.teacher) teacher.emplace(game_teacher(*config.teacher, config.chess960_share > 0.0));
  MoveLimit limit;
  limit.kind = LimitKind::Nodes;
  limit.nodes = config.nodes;
  while (!out.halt.load(std::memory_order_relaxed) && !stop.load(std::memory_order_relaxed)) {
    const std::size_t k = next.fetch_add(1);
    if (k >= todo.size()) return;
    const uint32_t index = todo[k];
    std::optional<Board> start = game_start(config, index, white);
    if (!start) {
      std::lock_guard guard(out.lock);
      out.fail("game " + std::to_string(index) + ": no playable start in " + std::to_string(START_TRIES) +
               " draws (each ended the game in its random plies or scored beyond " +
               std::to_string(config.max_opening_score) + " cp)");
      return;
    }
    const uint64_t seed = stream_seed(config.seed, SEARCH_STREAM, index);
    white.new_game(player_seed(seed, White));
    black.new_game(player_seed(seed, Black));
    std::string failure;
    GameRecord game = teacher ? play_teacher_game(*start, *teacher, {UciLimitKind::Nodes, config.nodes},
                                                  config.adjudication, &out.halt, failure)
                              : play_game(*start, white, black, limit, config.adjudication, &out.halt);
    if (!failure.empty()) {
      std::lock_guard guard(out.lock);
      out.fail("game " + std::to_string(index) + ": " + failure);
    }
    if (game.reason == EndReason::Interrupted) break;
    write_game(out, index, game_records(game, index, *white.engine));
  }
  if (teacher) teacher->stop();
}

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

std::optional<Board> game_start(const DatagenConfig& config, uint32_t index, Player& scorer) {
  const uint64_t seed = stream_seed(config.seed, START_STREAM, index);
  Random random(seed);
  scorer.new_game(seed);
  const Engine& engine = *scorer.engine;
  for (int attempt = 0; attempt < START_TRIES; ++attempt) {
    std::string fen;
    if (!config.openings.empty())
      fen = config.openings[random.below(config.openings.size())];
    else if (config.chess960_share > 0.0 && random.uniform() < config.chess960_share)
      fen = chess960_fen(static_cast<int>(random.below(960)));
    else
      fen = std::string(START_FEN);
    Board board = parse_fen(fen, engine);
    if (!board.valid() || !play_random_plies(board, config.random_plies, random)) continue;
    SearchLimits limits;
    limits.node_limit = OPENING_CHECK_NODES;
    SearchOutcome o = run_search(limits, board, *scorer.tt, engine.move_overhead, false);
    if (!o.searched || std::abs(o.score) <= config.max_opening_score) return board;
  }
  return std::nullopt;
}

DatagenResult run_datagen(const DatagenConfig& config, const std::atomic<bool>& stop,
                          const std::function<void(const DatagenProgress&)>& progress) {
  DatagenResult result;
  std::unordered_set<uint32_t> done;
  RunSettings teacher;  // the teacher's settings, none without one
  if (config.teacher &&
      !teacher_play_settings(game_teacher(*config.teacher, config.chess960_share > 0.0), teacher, result.error))
    return result;
  Output out(config.out);
  if (!check_openings(config, result.error) || !prepare_files(config, teacher, out.files, done, result.error))
    return result;
  std::vector<uint32_t> todo;
  for (uint32_t i = config.first_game; i < config.first_game + config.games; ++i)
    if (!done.count(i)) todo.push_back(i);
  result.games_skipped = config.games - static_cast<uint32_t>(todo.size());

  if (!out.files.open(result.error)) return result;
  out.shown.games_total = static_cast<uint32_t>(todo.size());
  std::atomic<std::size_t> next{0};
  const auto begin = std::chrono::steady_clock::now();
  std::vector<Thread> threads;
  for (unsigned i = 0; i < std::max(1u, config.threads); ++i)
    threads.push_back(spawn_thread([&] { play_games(config, todo, next, out, stop); }, SEARCH_STACK_BYTES));
  // The progress reporter: the calling thread, once a second until the workers finish.
  // It also passes the caller's stop on to the games in play.
  std::atomic<bool> finished{false};
  std::thread joiner([&] {
    for (Thread& t : threads) t.join();
    finished = true;
  });
  auto last = begin;
  while (!finished.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (stop.load()) out.halt.store(true);
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::seconds(1) && !finished.load()) continue;
    last = now;
    std::lock_guard guard(out.lock);
    out.shown.seconds = std::chrono::duration<double>(now - begin).count();
    progress(out.shown);
  }
  joiner.join();
  out.files.close();

  out.shown.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  progress(out.shown);
  result.games_played = out.shown.games_done;
  result.positions = out.shown.positions;
  result.interrupted = stop.load();
  result.error = out.error;
  result.ok = out.error.empty();
  return result;
}

namespace {

// The search score's histogram: at most -1000, 100 cp wide bins in between (the lowest,
// -999..-901, one short since -1000 has a bin of its own), at least 1000; alike on both
// sides of 0.
constexpr int SCORE_END = 1000;
constexpr int SCORE_BINS = 2 * SCORE_END / 100 + 2;

int score_bin(int score) {
  if (score <= -SCORE_END) return 0;
  if (score >= SCORE_END) return SCORE_BINS - 1;
  return static_cast<int>(std::floor(score / 100.0)) + SCORE_BINS / 2;
}

}  // namespace

std::string data_statistics(const std::vector<DataRecord>& records) {
  uint64_t results[3] = {}, phases[25] = {}, scores[SCORE_BINS] = {}, lengths[11] = {};
  uint64_t black_to_move = 0;
  // A board on an engine block of its own, only to read each record's phase.
  auto engine = make_engine(nullptr);
  Board board;
  for (const DataRecord& r : records) {
    if (!unpack_board(r, *engine, board)) continue;
    ++results[static_cast<int>(record_result(r))];
    if (record_side_to_move(r) == Black) ++black_to_move;
    ++phases[phase_weight(board, White) + phase_weight(board, Black)];
    ++scores[score_bin(r.score)];
  }
  const std::vector<GameSpan> game_spans = split_games(records);
  const uint64_t games = game_spans.size();
  for (const GameSpan& g : game_spans) ++lengths[std::min<int>(records[g.first].game_moves / 20, 10)];
  const BadRecords bad = bad_records(records);
  const uint64_t torn = records.size() - records_in(game_spans);
  // Shares are of the positions, the records that describe one.
  const double total = std::max<double>(1.0, static_cast<double>(records.size() - bad.count));
  std::string out;
  char line[160];
  auto add = [&](const char* text) { out += text; };
  std::snprintf(line, sizeof line, "positions %zu in %llu games (%.1f a game), %.1f%% with Black to move\n",
                records.size(), static_cast<unsigned long long>(games),
                games ? static_cast<double>(records.size() - torn) / games : 0.0, 100.0 * black_to_move / total);
  add(line);
  if (torn > 0) {
    std::snprintf(line, sizeof line, "%llu records in no whole game (torn games), left out by the tuner\n",
                  static_cast<unsigned long long>(torn));
    add(line);
  }
  if (bad.count > 0)
    out += std::to_string(bad.count) + " records describe no position, skipped; the first is " + bad.first + "\n";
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
  for (int b = 0; b < SCORE_BINS; ++b) {
    const int low = std::max(-SCORE_END + 1, (b - SCORE_BINS / 2) * 100);
    const int high = (b - SCORE_BINS / 2) * 100 + 99;
    if (b == 0)
      std::snprintf(line, sizeof line, "  <= %-9d %10llu\n", -SCORE_END, static_cast<unsigned long long>(scores[b]));
    else if (b == SCORE_BINS - 1)
      std::snprintf(line, sizeof line, "  >= %-9d %10llu\n", SCORE_END, static_cast<unsigned long long>(scores[b]));
    else
      std::snprintf(line, sizeof line, "  %5d..%5d %10llu\n", low, high, static_cast<unsigned long long>(scores[b]));
    add(line);
  }
  return out;
}
