#include "play/label.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_set>

#include "engine/search_entry.h"
#include "engine/setup.h"
#include "game/attack.h"
#include "game/rule.h"
#include "play/run_file.h"
#include "play/teacher_game.h"
#include "util/io.h"
#include "util/random.h"
#include "util/thread.h"

namespace {

// The share of the records that may be left out for anything but a mate score (the
// teacher's failures) before the run counts as failed.
constexpr double MAX_UNSCORED_SHARE = 0.02;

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
  // A run that labels every record records neither, as runs did before the sample.
  if (c.per_game > 0) {
    settings.push_back({"per-game", std::to_string(c.per_game)});
    settings.push_back({"seed", std::to_string(c.seed)});
  }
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

// How many of input game `g`'s records the run labels.
std::size_t chosen_count(const LabelConfig& c, const Input& input, std::size_t g) {
  const std::size_t size = input.games[g].size;
  return c.per_game == 0 ? size : std::min<std::size_t>(size, c.per_game);
}

// The records of input game `g` that the run labels, by their index in the input, in the
// game's order: every one, or with `per_game` that many drawn without replacement, from
// the seed and the game's number alone.
std::vector<std::size_t> chosen_records(const LabelConfig& c, const Input& input, std::size_t g) {
  const GameSpan game = input.games[g];
  std::vector<std::size_t> picked(game.size);
  std::iota(picked.begin(), picked.end(), game.first);
  const std::size_t keep = chosen_count(c, input, g);
  if (keep == game.size) return picked;
  Random random(item_seed(c.seed, g));
  for (std::size_t i = 0; i < keep; ++i) std::swap(picked[i], picked[i + random.below(game.size - i)]);
  picked.resize(keep);
  std::sort(picked.begin(), picked.end());
  return picked;
}

// What a resume found: the input games done, and where each one's records begin in the
// output (one entry more, the end of the last).
struct Covered {
  std::size_t games = 0;
  std::vector<std::size_t> starts{0};
};

// Whether the output's game `written` keeps a subsequence of input game `g`'s records.
bool labels_game(const Input& input, std::size_t g, std::span<const DataRecord> written) {
  const std::size_t end = input.games[g].first + input.games[g].size;
  std::size_t at = input.games[g].first;
  for (const DataRecord& record : written) {
    while (at < end && !same_position(input.records[at], record)) ++at;
    if (at == end) return false;
    ++at;
  }
  return true;
}

// On a resume: the input games that the output and the run file cover. The output is cut
// after its last whole game; its games must be labels of the input's, in order, with the
// games the run file lists as having none in between. An unscored line of a game whose
// records never reached the output (a kill between the two writes) is dropped.
bool covered_games(const std::string& out, const Input& input, RunFile& run, Covered& covered, std::string& error) {
  std::optional<std::vector<DataRecord>> old = cut_to_whole_games(out, error);
  if (!old) return false;
  const std::vector<GameSpan> written = split_games(*old);
  std::unordered_set<uint64_t> none(run.empty_games.begin(), run.empty_games.end());
  if (none.size() != run.empty_games.size()) {
    error = out + ": its run file lists a game as empty twice";
    return false;
  }
  for (const UnscoredGame& u : run.unscored)
    if (u.written == 0) none.insert(u.game);
  std::size_t w = 0, g = 0, at = 0;
  covered.starts.clear();
  for (; g < input.games.size(); ++g) {
    if (none.count(g)) {
      covered.starts.push_back(at);
      continue;
    }
    if (w == written.size()) break;
    if (!labels_game(input, g, std::span(old->data() + written[w].first, written[w].size))) {
      error = out + ": its game " + std::to_string(w + 1) + " is not a labelling of input game " + std::to_string(g + 1);
      return false;
    }
    covered.starts.push_back(at);
    at += written[w].size;
    ++w;
  }
  if (w < written.size()) {
    error = out + ": holds more games than the input has";
    return false;
  }
  covered.games = g;
  covered.starts.push_back(at);
  std::erase_if(run.unscored, [&](const UnscoredGame& u) { return u.game == g && u.written > 0; });
  const bool beyond = std::any_of(run.empty_games.begin(), run.empty_games.end(), [&](uint64_t e) { return e >= g; }) ||
                      std::any_of(run.unscored.begin(), run.unscored.end(), [&](const UnscoredGame& u) { return u.game >= g; });
  if (beyond) {
    error = out + ": its run file lists games as empty that come after its last game";
    return false;
  }
  return true;
}

// Cuts the output back to its first `records` records, when it holds more; false with
// `error` set.
bool cut_output(const std::string& out, uint64_t records, std::string& error) {
  std::error_code failed;
  const uint64_t size = std::filesystem::file_size(out, failed);
  if (!failed && size > records * sizeof(DataRecord)) std::filesystem::resize_file(out, records * sizeof(DataRecord), failed);
  if (failed) error = out + ": " + failed.message();
  return !failed;
}

// A resume of a run that left out more than the allowed share for the teacher's failures
// (it failed, or was stopped on its way to failing) asks the teacher about them again:
// the output is cut back to the first game the teacher failed on, and the games from
// there on are labelled again. The run file without the lines of those games, and with
// the cut, comes first, the cut after it: a kill between the two leaves the cut to the
// next resume, and the lines never speak of games the output no longer holds. Returns how
// many games that takes back.
std::size_t retry_unscored(const LabelConfig& config, const Input& input, const std::string& run_path, RunFile& run,
                           Covered& covered, std::string& error) {
  uint64_t records = 0, unscored = 0;
  for (std::size_t g = 0; g < covered.games; ++g) records += chosen_count(config, input, g);
  std::size_t first = covered.games;
  for (const UnscoredGame& u : run.unscored) {
    unscored += u.unscored;
    first = std::min<std::size_t>(first, u.game);
  }
  if (unscored <= MAX_UNSCORED_SHARE * static_cast<double>(records)) return 0;
  std::erase_if(run.empty_games, [&](uint64_t g) { return g >= first; });
  std::erase_if(run.unscored, [&](const UnscoredGame& u) { return u.game >= first; });
  run.cut = covered.starts[first];
  if (!write_run_file(run_path, LABEL_RUN, run, error) || !cut_output(config.out, *run.cut, error)) return 0;
  run.cut.reset();
  const std::size_t taken_back = covered.games - first;
  covered.games = first;
  covered.starts.resize(first + 1);
  return taken_back;
}

// The open output under one lock: the files, the games finished out of order waiting
// for their turn, the counts and the first failure.
struct Output {
  explicit Output(const std::string& path) : files(path) {}

  std::mutex lock;
  RunOutput files;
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

// Writes one game's labels; caller holds the lock. The teacher's failures go to the run
// file first, so that a kill never leaves a game's loss unrecorded, then the records. A
// game that kept no record for its records' own sake (mate scores, no position) is listed
// as empty: done. One the teacher failed on is not done: its unscored line lets a resume
// of a failed run ask about it again.
bool write_one(Output& out, std::size_t game, const std::vector<DataRecord>& records, const LabelCounts& counts) {
  std::string error;
  bool ok = counts.unscorable == 0 || out.files.append_unscored({game, counts.unscorable, records.size()}, error);
  if (ok && !records.empty())
    ok = out.files.append_game(records, error);
  else if (ok && counts.unscorable == 0)
    ok = out.files.append_empty(game, error);
  if (!ok) out.fail(error);
  return ok;
}

// Hands in job `k`'s labels, and writes every game whose turn has come.
void deliver(Output& out, std::size_t k, std::vector<DataRecord> records, const LabelCounts& counts) {
  std::lock_guard guard(out.lock);
  if (!out.error.empty()) return;
  out.waiting.emplace(k, std::make_pair(std::move(records), counts));
  for (auto it = out.waiting.find(out.next_write); it != out.waiting.end(); it = out.waiting.find(out.next_write)) {
    if (!write_one(out, out.first_game + out.next_write, it->second.first, it->second.second)) return;
    add_counts(out.counts, it->second.second);
    out.waiting.erase(it);
    ++out.next_write;
  }
}

// Games go to the teacher in blocks of whole consecutive games, each block to a teacher
// process of its own that searches nothing else. A teacher's answer may depend on what
// its process searched before, whatever "ucinewgame" clears (the project's own engine
// seeds each search's draw noise from the count of searches its process has made), so a
// record is asked of a process whose earlier searches are always the same ones: the
// records before it in its block. Its label then does not depend on the thread, the
// order in which the games are handed out, a retry or a resume. Blocks of
// LABEL_BLOCK_RECORDS spread a process start (some 17 ms for the own engine) over many
// searches (some 54 ms each at 100,000 nodes) even at one record a game.

// The first input game of every block, then the number of games: block b holds the games
// from starts[b] up to starts[b + 1]. Fixed by the input and the sample alone.
std::vector<std::size_t> block_starts(const LabelConfig& c, const Input& input) {
  std::vector<std::size_t> starts{0};
  std::size_t records = 0;
  for (std::size_t g = 0; g < input.games.size(); ++g) {
    records += chosen_count(c, input, g);
    if (records < LABEL_BLOCK_RECORDS) continue;
    starts.push_back(g + 1);
    records = 0;
  }
  if (starts.back() != input.games.size()) starts.push_back(input.games.size());
  return starts;
}

// A block's teacher: its process and every position the block asked since it began, in
// order, those the teacher failed on too, since a run without a failure had its process
// search each of them. The process runs only while it has searched exactly those, each
// to its end, as that run's would have: every failure ends it, and a process started
// again asks them all again first, its answers unused. When no fresh process gets
// through them, the block is lost: its later records cannot get the labels a run without
// failures gives them, and are left out without asking.
struct BlockTeacher {
  explicit BlockTeacher(const UciEngineSetup& setup) : client(setup) {}
  UciClient client;
  std::vector<std::string> asked;
  std::string lost;  // why the block is lost; empty while it is not
};

enum class Ask { Done, Stopped, Fatal };

// One search of a position: "ucinewgame", then the search, read against the FEN.
// `searched`: the search ran to its end ("bestmove" in time), whatever its answer.
TeacherVerdict search_once(UciClient& teacher, const LabelConfig& config, const std::string& fen,
                           const std::atomic<bool>& stop, bool& searched) {
  TeacherVerdict verdict;
  searched = false;
  if (!teacher.new_game(verdict.failure)) return verdict;
  const UciSearch search = teacher.search("fen " + fen, config.limit, &stop);
  searched = search.ok;
  return read_verdict(search, fen);
}

// Starts the block's process and asks it again what the block asked before. Brought
// back: the process has searched each of those to its end, and runs; otherwise it is
// ended and `why` says which position the teacher failed on.
Ask restart(BlockTeacher& teacher, const LabelConfig& config, const std::atomic<bool>& stop, bool& brought_back,
            std::string& why, std::string& error) {
  brought_back = false;
  if (!teacher.client.start(error)) {
    error = "the teacher could not be started: " + error;
    return Ask::Fatal;
  }
  for (const std::string& fen : teacher.asked) {
    bool searched = false;
    const TeacherVerdict again = search_once(teacher.client, config, fen, stop, searched);
    if (stop.load(std::memory_order_relaxed)) return Ask::Stopped;
    if (!searched) {
      why = fen + ": " + again.failure;
      teacher.client.stop();
      return Ask::Done;
    }
  }
  brought_back = true;
  return Ask::Done;
}

// A fresh process that fails on the block's earlier positions again this many times in
// a row loses the block.
constexpr int MAX_FAILED_RESTARTS = 2;

// Asks the teacher about one position: twice at most, the second time on a fresh process
// brought back to where the first one stood. A failure while a fresh process asks the
// block's earlier positions again is no try of this position's: it takes a process
// started again, up to MAX_FAILED_RESTARTS in a row, after which the block is lost and
// the position left out. Fatal when the teacher cannot be started. The position joins
// the block's history however it went.
Ask ask_teacher(BlockTeacher& teacher, const LabelConfig& config, const std::string& fen,
                const std::atomic<bool>& stop, TeacherVerdict& verdict, std::string& error) {
  int tries = 0, failed_restarts = 0;
  for (;;) {
    verdict = {};
    if (!teacher.lost.empty()) {
      verdict.failure = teacher.lost;
      break;
    }
    if (!teacher.client.running()) {
      bool brought_back = false;
      std::string why;
      const Ask started = restart(teacher, config, stop, brought_back, why, error);
      if (started != Ask::Done) return started;
      if (!brought_back) {
        if (++failed_restarts == MAX_FAILED_RESTARTS)
          teacher.lost = "its block is lost: fresh processes failed " + std::to_string(MAX_FAILED_RESTARTS) +
                         " times in a row on the block's earlier positions, last on " + why +
                         ", so no record after it in the block can get the label of a run without failures";
        continue;
      }
      failed_restarts = 0;
    }
    bool searched = false;
    verdict = search_once(teacher.client, config, fen, stop, searched);
    if (stop.load(std::memory_order_relaxed)) return Ask::Stopped;
    // A search cut short leaves the process where no run without failures goes.
    if (!searched) teacher.client.stop();
    if (verdict.kind != TeacherVerdict::Failed || ++tries == 2) break;
    teacher.client.stop();  // the second try is a fresh process's
  }
  teacher.asked.push_back(fen);
  return Ask::Done;
}

// Labels input game `g`'s chosen records into `kept` and `counts`. False when the run
// stops or halts, or the teacher cannot be started. `written`: the game is one the run
// writes, whose first failure the run reports.
bool label_game(const LabelConfig& config, const Input& input, std::size_t g, BlockTeacher& teacher, Output& out,
                bool written, std::vector<DataRecord>& kept, LabelCounts& counts) {
  counts.games = 1;
  for (std::size_t i : chosen_records(config, input, g)) {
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
    if (asked != Ask::Done) return false;
    counts.answered += verdict.legal_move;
    counts.castling += verdict.castles;
    if (verdict.kind == TeacherVerdict::Mate) ++counts.mates;
    if (verdict.kind == TeacherVerdict::Failed) {
      ++counts.unscorable;
      std::lock_guard guard(out.lock);
      if (written && out.first_failure.empty()) out.first_failure = *fen + ": " + verdict.failure;
    }
    if (verdict.kind != TeacherVerdict::Score) continue;
    record.score = verdict.white_score;
    record.info &= static_cast<uint8_t>(~RECORD_LAST_OF_GAME);
    kept.push_back(record);
  }
  if (out.halt.load(std::memory_order_relaxed)) return false;
  if (!kept.empty()) kept.back().info |= RECORD_LAST_OF_GAME;
  counts.written = kept.size();
  return true;
}

// Labels the games of block `b` on a process of its own and hands in those the run
// writes. The block's games that an earlier run wrote (a resume within the block) are
// labelled again first and not written, so that the process has made the searches it
// would have made had the run never stopped.
void label_block(const LabelConfig& config, const Input& input, const std::vector<std::size_t>& blocks,
                 std::size_t b, Output& out) {
  BlockTeacher teacher(config.teacher);
  for (std::size_t g = blocks[b]; g < blocks[b + 1]; ++g) {
    const bool written = g >= out.first_game;
    std::vector<DataRecord> kept;
    LabelCounts counts;
    if (!label_game(config, input, g, teacher, out, written, kept, counts)) break;
    if (written) deliver(out, g - out.first_game, std::move(kept), counts);
  }
  teacher.client.stop();
}

// Labels the blocks taken in turn from `next` until they run out or the run halts.
void label_blocks(const LabelConfig& config, const Input& input, const std::vector<std::size_t>& blocks,
                  std::atomic<std::size_t>& next, Output& out) {
  for (;;) {
    if (out.halt.load(std::memory_order_relaxed)) break;
    const std::size_t b = next.fetch_add(1);
    if (b + 1 >= blocks.size()) break;
    label_block(config, input, blocks, b, out);
  }
}

// Checks the files and sets them up: a new run records its settings; a resume must find
// the same ones and learns how many games are done. Nothing changes on disk when refused.
bool prepare_files(const LabelConfig& config, const RunSettings& settings, const Input& input, RunOutput& files,
                   Covered& covered, LabelResult& result) {
  RunFile run;
  run.settings = settings;
  std::optional<RunFile> recorded;
  if (!begin_run(files, LABEL_RUN, settings, config.resume, recorded, result.error)) return false;
  // With the output gone, its run file's lines speak of games no longer there: the run
  // starts afresh under the same settings.
  if (recorded && !files.made) {
    run.empty_games = recorded->empty_games;
    run.unscored = recorded->unscored;
    // A cut that a kill interrupted is finished first: the lines already speak of the
    // output it leaves.
    if (recorded->cut && !cut_output(config.out, *recorded->cut, result.error)) return false;
    if (!covered_games(config.out, input, run, covered, result.error)) return false;
    result.games_retried = retry_unscored(config, input, files.run_path, run, covered, result.error);
    if (!result.error.empty()) return false;
  }
  result.earlier_unscored = 0;
  for (const UnscoredGame& u : run.unscored) result.earlier_unscored += u.unscored;
  return write_run_file(files.run_path, LABEL_RUN, run, result.error);
}

// The verdict on a run that went through every game: it fails when the teacher could not
// score more than the allowed share of the records, or when it wrote no record at all.
// Both are judged on the whole output, the games of earlier runs too, so that a resume
// of a failed run fails again until the cause is gone.
std::string judge_output(const LabelConfig& config, const Input& input, const LabelResult& r, uint64_t written) {
  uint64_t records = 0;
  for (std::size_t g = 0; g < input.games.size(); ++g) records += chosen_count(config, input, g);
  const uint64_t unscored = r.earlier_unscored + r.counts.unscorable;
  if (unscored > MAX_UNSCORED_SHARE * static_cast<double>(records)) {
    char share[32];
    std::snprintf(share, sizeof share, "%.1f%%", 100.0 * static_cast<double>(unscored) / static_cast<double>(records));
    return config.out + ": the teacher could not score " + std::to_string(unscored) + " of the " +
           std::to_string(records) + " records (" + share + "; more than 2% left out for anything but a mate score " +
           "fails the run)" + (r.first_failure.empty() ? "" : "; the first: " + r.first_failure) +
           "; a resume asks the teacher about them again";
  }
  if (written == 0 && records > 0)
    return config.out + ": no record written: all " + std::to_string(records) +
           " records were left out (this run: " + std::to_string(r.counts.mates) + " mate scores, " +
           std::to_string(r.counts.unscorable) + " unscorable, " + std::to_string(r.counts.unreadable) +
           " not a position)";
  return "";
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
  const std::optional<Move> move = legal_move(board, search.best_move);
  v.legal_move = move.has_value();
  if (!v.legal_move) {
    v.failure = "the best move '" + search.best_move + "' is not a legal move";
    return v;
  }
  v.castles = is_castling(board, *move);
  if (!search.score) {
    v.failure = "a search without a score";
    return v;
  }
  if (search.score->mate) {
    v.kind = TeacherVerdict::Mate;
    return v;
  }
  // A record keeps a score in 16 bits: beyond that no centipawn score reads, whatever
  // the side (and the view's sign change stays within an int).
  const int value = search.score->value;
  if (value > INT16_MAX || value < -INT16_MAX) {
    v.failure = "the score cp " + std::to_string(value) + " is beyond the range of a record's score (" +
                std::to_string(-INT16_MAX) + " to " + std::to_string(INT16_MAX) + ")";
    return v;
  }
  const int white = board.side_to_move == White ? value : -value;
  if (white > MATE_BOUND || white < -MATE_BOUND) {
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

  Covered covered;
  Output out(config.out);
  const RunSettings settings = label_settings(config, input.hash, input.whole, result.teacher_name);
  if (!prepare_files(config, settings, input, out.files, covered, result)) return result;
  result.games_skipped = covered.games;
  out.first_game = covered.games;
  if (!out.files.open(result.error)) return result;

  const std::size_t jobs = input.games.size() - covered.games;
  LabelProgress shown;
  for (std::size_t g = covered.games; g < input.games.size(); ++g) shown.records_total += chosen_count(config, input, g);
  // The blocks from the one that holds the first game not yet written.
  const std::vector<std::size_t> blocks = block_starts(config, input);
  std::atomic<std::size_t> next{static_cast<std::size_t>(
      std::upper_bound(blocks.begin(), blocks.end(), covered.games) - blocks.begin() - 1)};
  const auto begin = std::chrono::steady_clock::now();
  std::vector<Thread> threads;
  for (unsigned i = 0; i < std::max(1u, config.threads); ++i)
    threads.push_back(spawn_thread([&] { label_blocks(config, input, blocks, next, out); }, SEARCH_STACK_BYTES));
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
  out.files.close();

  result.counts = out.counts;
  result.first_failure = out.first_failure;
  result.interrupted = stop.load() && out.error.empty() && out.next_write < jobs;
  result.error = out.error;
  if (result.error.empty() && !result.interrupted)
    result.error = judge_output(config, input, result, out.files.whole_bytes / sizeof(DataRecord));
  result.ok = result.error.empty();
  return result;
}
