#include "play/label.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "engine/search_entry.h"
#include "engine/setup.h"
#include "game/attack.h"
#include "game/rule.h"
#include "play/run_file.h"
#include "util/io.h"
#include "util/thread.h"

namespace {

// A board-only engine block for the FEN texts and the best moves: tables, no weights.
const Engine& rules_engine() {
  static const Engine* engine = make_engine(nullptr).release();
  return *engine;
}

// The rights the men allow: a king on its start square, and a rook in a corner of its
// home rank.
void infer_castling_rights(Board& board) {
  for (Side side : {White, Black}) {
    const int rank = side == White ? 0 : 7;
    if (board.squares[make_square(4, rank)].piece != King || board.squares[make_square(4, rank)].side != side)
      continue;
    for (int file : {0, 7}) {
      const Square corner = make_square(file, rank);
      if (board.squares[corner].side == side && board.squares[corner].piece == Rook) board.castle_rooks |= bit(corner);
    }
  }
}

// Every field of a record but the score and the last-of-game flag: what labelling keeps.
bool same_position(const DataRecord& a, const DataRecord& b) {
  DataRecord x = a, y = b;
  x.score = y.score = 0;
  x.info &= static_cast<uint8_t>(~RECORD_LAST_OF_GAME);
  y.info &= static_cast<uint8_t>(~RECORD_LAST_OF_GAME);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

RunSettings label_settings(const LabelConfig& c, const std::string& input_hash, std::size_t input_records,
                           const std::string& teacher_name) {
  RunSettings settings{{"input", input_hash + " (" + std::to_string(input_records) + " records)"}};
  for (RunSetting& s : teacher_settings(c.teacher, teacher_name)) settings.push_back(std::move(s));
  settings.push_back({"teacher-limit", limit_text(c.limit)});
  settings.push_back({"castling", c.infer_castling ? "inferred" : "none"});
  return settings;
}

// The input, read once: its records, its whole games, and its hash as the run names it.
struct Input {
  std::vector<DataRecord> records;
  std::vector<GameSpan> games;
  std::size_t whole = 0;  // records in whole games
  std::string hash;
};

bool read_input(const std::string& path, Input& input, std::string& error) {
  std::optional<std::vector<DataRecord>> records = read_data_file(path, error);
  if (!records) return false;
  input.records = std::move(*records);
  input.whole = complete_prefix(input.records);
  input.games = split_games(std::span(input.records.data(), input.whole));
  input.hash = content_hash({reinterpret_cast<const char*>(input.records.data()), input.whole * sizeof(DataRecord)});
  return true;
}

// On a resume: how many input games the output and the run file already cover. The
// output is cut after its last whole game; its games must be labels of the input's, in
// order, with the games listed as empty in between.
bool covered_games(const std::string& out, const Input& input, const std::vector<uint64_t>& empty,
                   std::size_t& covered, std::string& error) {
  std::optional<std::vector<DataRecord>> old = read_data_file(out, error, TornRecord::Allow);
  if (!old) return false;
  const std::size_t keep = complete_prefix(*old);
  std::error_code ec;
  std::filesystem::resize_file(out, keep * sizeof(DataRecord), ec);
  if (ec) {
    error = out + ": " + ec.message();
    return false;
  }
  const std::vector<GameSpan> written = split_games(std::span(old->data(), keep));
  covered = written.size() + empty.size();
  const std::unordered_set<uint64_t> empties(empty.begin(), empty.end());
  if (covered > input.games.size() || empties.size() != empty.size()) {
    error = out + ": holds more games than the input has";
    return false;
  }
  std::size_t w = 0;
  for (std::size_t g = 0; g < covered; ++g) {
    if (empties.count(g)) continue;
    if (w == written.size()) {
      error = out + ": its run file lists games as empty that come after its last game";
      return false;
    }
    // The output's game keeps a subsequence of the input game's records.
    const std::size_t end = input.games[g].first + input.games[g].size;
    std::size_t at = input.games[g].first;
    for (std::size_t i = written[w].first; i < written[w].first + written[w].size; ++i) {
      while (at < end && !same_position(input.records[at], (*old)[i])) ++at;
      if (at == end) {
        error = out + ": its game " + std::to_string(w + 1) + " is not a labelling of input game " +
                std::to_string(g + 1);
        return false;
      }
      ++at;
    }
    ++w;
  }
  return true;
}

// The open output under one lock: the data file, the run file for empty games, the
// games finished out of order waiting for their turn, the counts and the first failure.
struct Output {
  std::mutex lock;
  std::FILE* data = nullptr;
  std::FILE* run = nullptr;
  std::string data_path, run_path;
  uintmax_t whole_bytes = 0;  // the data file's size after its last whole game
  std::size_t first_game = 0;  // the input game of the run's first job
  std::size_t next_write = 0;  // the next job to write
  std::map<std::size_t, std::pair<std::vector<DataRecord>, LabelCounts>> waiting;
  LabelCounts counts;
  std::string first_failure;
  std::string error;
  std::atomic<bool> halt{false};

  void fail(const std::string& message) {
    if (error.empty()) error = message;
    halt.store(true);
  }
};

void add_counts(LabelCounts& to, const LabelCounts& c) {
  to.games += c.games;
  to.records += c.records;
  to.written += c.written;
  to.mates += c.mates;
  to.unscorable += c.unscorable;
  to.unreadable += c.unreadable;
  to.answered += c.answered;
  to.castling += c.castling;
  to.castling_rights += c.castling_rights;
}

// Writes one game's labels: its records, or its number in the run file when none was
// kept. Caller holds the lock.
bool write_one(Output& out, std::size_t game, const std::vector<DataRecord>& records) {
  if (records.empty()) {
    if (append_empty_game(out.run, game)) return true;
    out.fail(out.run_path + ": write failed: " + std::strerror(errno));
    return false;
  }
  if (!append_records(out.data, records)) {
    std::string message = out.data_path + ": write failed: " + std::strerror(errno);
    std::error_code ec;
    std::filesystem::resize_file(out.data_path, out.whole_bytes, ec);
    if (ec) message += "; cutting it back to its last whole game failed too (a resume cuts it): " + ec.message();
    out.fail(message);
    return false;
  }
  out.whole_bytes += records.size() * sizeof(DataRecord);
  return true;
}

// Hands in job `k`'s labels, and writes every game whose turn has come.
void deliver(Output& out, std::size_t k, std::vector<DataRecord> records, const LabelCounts& counts) {
  std::lock_guard guard(out.lock);
  if (!out.error.empty()) return;
  out.waiting.emplace(k, std::make_pair(std::move(records), counts));
  for (auto it = out.waiting.find(out.next_write); it != out.waiting.end(); it = out.waiting.find(out.next_write)) {
    if (!write_one(out, out.first_game + out.next_write, it->second.first)) return;
    add_counts(out.counts, it->second.second);
    out.waiting.erase(it);
    ++out.next_write;
  }
}

enum class Ask { Done, Stopped, Fatal };

// Asks the teacher about one position, on a fresh process for the second try. Fatal
// when the teacher cannot be started.
Ask ask_teacher(UciClient& teacher, const LabelConfig& config, const std::string& fen, const std::atomic<bool>& stop,
                TeacherVerdict& verdict, std::string& error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!teacher.running() && !teacher.start(error)) {
      error = "the teacher could not be started: " + error;
      return Ask::Fatal;
    }
    std::string why;
    if (!teacher.new_game(why)) {
      verdict = {};
      verdict.failure = why;
    } else {
      const UciSearch search = teacher.search("fen " + fen, config.limit, &stop);
      if (stop.load(std::memory_order_relaxed)) return Ask::Stopped;
      verdict = read_verdict(search, fen);
    }
    if (verdict.kind != TeacherVerdict::Failed) return Ask::Done;
    teacher.stop();  // whatever state it is in, the next try starts afresh
  }
  return Ask::Done;
}

// Labels the games of jobs taken in turn from `next` until they run out or the run halts.
void label_games(const LabelConfig& config, const Input& input, std::size_t jobs, std::atomic<std::size_t>& next,
                 Output& out) {
  UciClient teacher(config.teacher);
  for (;;) {
    if (out.halt.load(std::memory_order_relaxed)) break;
    const std::size_t k = next.fetch_add(1);
    if (k >= jobs) break;
    const GameSpan game = input.games[out.first_game + k];
    std::vector<DataRecord> kept;
    LabelCounts counts;
    counts.games = 1;
    bool stopped = false;
    for (std::size_t i = game.first; i < game.first + game.size; ++i) {
      DataRecord record = input.records[i];
      ++counts.records;
      const std::optional<std::string> fen = record_fen(record, config.infer_castling);
      if (!fen) {
        ++counts.unreadable;
        continue;
      }
      if (split_words(*fen)[2] != "-") ++counts.castling_rights;
      TeacherVerdict verdict;
      std::string error;
      const Ask asked = ask_teacher(teacher, config, *fen, out.halt, verdict, error);
      if (asked == Ask::Fatal) {
        std::lock_guard guard(out.lock);
        out.fail(error);
      }
      if (asked != Ask::Done) {
        stopped = true;
        break;
      }
      counts.answered += verdict.legal_move;
      counts.castling += verdict.castles;
      if (verdict.kind == TeacherVerdict::Mate) ++counts.mates;
      if (verdict.kind == TeacherVerdict::Failed) {
        ++counts.unscorable;
        std::lock_guard guard(out.lock);
        if (out.first_failure.empty()) out.first_failure = *fen + ": " + verdict.failure;
      }
      if (verdict.kind != TeacherVerdict::Score) continue;
      record.score = verdict.white_score;
      record.info &= static_cast<uint8_t>(~RECORD_LAST_OF_GAME);
      kept.push_back(record);
    }
    if (stopped || out.halt.load(std::memory_order_relaxed)) break;
    if (!kept.empty()) kept.back().info |= RECORD_LAST_OF_GAME;
    counts.written = kept.size();
    deliver(out, k, std::move(kept), counts);
  }
  teacher.stop();
}

// Checks the files and sets them up: a new run records its settings; a resume must find
// the same ones and learns how many games are done. Nothing changes on disk when refused.
bool prepare_files(const LabelConfig& config, const RunSettings& settings, const Input& input, RunFile& run,
                   std::size_t& covered, std::string& error) {
  const std::string run_path = run_file_path(config.out);
  const bool out_exists = std::filesystem::exists(config.out);
  const bool run_exists = std::filesystem::exists(run_path);
  run.settings = settings;
  covered = 0;
  if (!config.resume && out_exists) {
    error = config.out + ": exists (give --resume to continue it)";
    return false;
  }
  if (config.resume && run_exists) {
    std::optional<RunFile> recorded = read_run_file(run_path, LABEL_RUN, error);
    if (!recorded) return false;
    const std::string difference = settings_difference(recorded->settings, settings);
    if (!difference.empty()) {
      error = config.out + ": not the run recorded in " + run_path + ": " + difference;
      return false;
    }
    run.empty_games = recorded->empty_games;
  } else if (config.resume && out_exists) {
    error = config.out + ": no run file " + run_path +
            " beside it, so a resume cannot check that it continues the same run (start a new file)";
    return false;
  }
  if (out_exists && !covered_games(config.out, input, run.empty_games, covered, error)) return false;
  return write_run_file(run_path, LABEL_RUN, run, error);
}

}  // namespace

std::optional<std::string> record_fen(const DataRecord& record, bool infer_castling) {
  const Engine& engine = rules_engine();
  Board board;
  if (!unpack_board(record, engine, board)) return std::nullopt;
  if (infer_castling) infer_castling_rights(board);
  std::string fen = board_to_fen(board, record.ply / 2 + 1);
  // The reader's checks: the side not to move is not in check, and so on.
  if (!parse_fen(fen, engine).valid()) return std::nullopt;
  return fen;
}

TeacherVerdict read_verdict(const UciSearch& search, std::string_view fen) {
  TeacherVerdict v;
  if (!search.ok) {
    v.failure = search.failure;
    return v;
  }
  const Board board = parse_fen(fen, rules_engine());
  const std::optional<Move> move = move_from_text(board, search.best_move);
  if (move) {
    const CheckInfo info = check_info(board);
    v.legal_move = is_pseudo_legal(board, *move, info.targets, info.pawn_targets) &&
                   is_legal(board, *move, info.blockers, info.king_square);
  }
  if (!v.legal_move) {
    v.failure = "the best move '" + search.best_move + "' is not a legal move";
    return v;
  }
  v.castles = is_castling(board, *move);
  if (!search.score) {
    v.failure = "a search without a score";
    return v;
  }
  const int white = board.side_to_move == White ? search.score->value : -search.score->value;
  if (search.score->mate || white > MATE_BOUND || white < -MATE_BOUND) {
    v.kind = TeacherVerdict::Mate;
    return v;
  }
  v.kind = TeacherVerdict::Score;
  v.white_score = static_cast<int16_t>(white);
  return v;
}

LabelResult run_label(const LabelConfig& config, const std::atomic<bool>& stop,
                      const std::function<void(const LabelProgress&)>& progress) {
  LabelResult result;
  Input input;
  if (!read_input(config.in, input, result.error)) return result;
  result.input_games = input.games.size();
  result.torn_records = input.records.size() - input.whole;

  // The teacher's name is a setting of the run: a resume with another version is refused.
  UciClient probe(config.teacher);
  if (!probe.start(result.error)) {
    result.error = "the teacher could not be started: " + result.error;
    return result;
  }
  result.teacher_name = probe.name();
  probe.stop();

  RunFile run;
  std::size_t covered = 0;
  const RunSettings settings = label_settings(config, input.hash, input.whole, result.teacher_name);
  if (!prepare_files(config, settings, input, run, covered, result.error)) return result;
  result.games_skipped = covered;

  Output out;
  out.data_path = config.out;
  out.run_path = run_file_path(config.out);
  out.first_game = covered;
  out.data = std::fopen(out.data_path.c_str(), "ab");
  out.run = out.data ? std::fopen(out.run_path.c_str(), "a") : nullptr;
  std::error_code ec;
  if (out.data) out.whole_bytes = std::filesystem::file_size(out.data_path, ec);
  if (out.data == nullptr || out.run == nullptr || ec) {
    result.error = (out.data ? out.run_path : out.data_path) + ": " + (ec ? ec.message() : std::strerror(errno));
    if (out.data) std::fclose(out.data);
    if (out.run) std::fclose(out.run);
    return result;
  }

  const std::size_t jobs = input.games.size() - covered;
  LabelProgress shown;
  shown.records_total = input.whole - (covered < input.games.size() ? input.games[covered].first : input.whole);
  std::atomic<std::size_t> next{0};
  const auto begin = std::chrono::steady_clock::now();
  std::vector<Thread> threads;
  for (unsigned i = 0; i < std::max(1u, config.threads); ++i)
    threads.push_back(spawn_thread([&] { label_games(config, input, jobs, next, out); }, SEARCH_STACK_BYTES));
  // The calling thread shows progress once a second and passes the caller's stop on.
  std::atomic<bool> finished{false};
  std::thread joiner([&] {
    for (Thread& t : threads) t.join();
    finished = true;
  });
  auto last = begin;
  auto show = [&](std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(out.lock);
    shown.counts = out.counts;
    shown.seconds = std::chrono::duration<double>(now - begin).count();
    progress(shown);
  };
  while (!finished.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (stop.load()) out.halt.store(true);
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::seconds(1)) continue;
    last = now;
    show(now);
  }
  joiner.join();
  show(std::chrono::steady_clock::now());
  std::fclose(out.data);
  std::fclose(out.run);

  result.counts = out.counts;
  result.first_failure = out.first_failure;
  result.interrupted = stop.load() && out.error.empty() && out.next_write < jobs;
  result.error = out.error;
  result.ok = out.error.empty();
  return result;
}
