// Training data files: the reader, the game splitter, unpacking, the data statistics, the
// tuner's data set, a tuning batch's features and gradient on every position, and (on
// request) a whole short tuning run on whatever the file holds.
//
// Input: byte 0 chooses the file and the run, the rest r makes the file:
//   bit 0      clear: the file is r itself; set: r is read in groups of GROUP bytes, each
//              built into a record the writer could have made (see built_record), so
//              that most inputs reach the tuner with odd but readable positions
//   bits 1-2   the validation share: 0, 0.3, 0.9 or 1
//   bits 3-4   the batch: 61, 512, 4096 or 2^20 positions
//   bit 5      fit draw_scale, and imbalance entries with any positions
//   bit 6      K fixed at 0.01 instead of fitted
//   bit 7      run the tuner for an epoch (each step costs passes over every weight, which
//              the fuzzer's coverage makes slow: a tenth of a second a run)
//
// Checks: a file reads exactly when it is whole records with at most MAX_BAD_RECORDS bad
// ones and not all of them, and a refusal names the file; the games are in order, each
// ends with its flagged record and holds no other, its records share a number, result
// and length with rising plies, and every flagged record ends a game; a record unpacks
// exactly when record_fault finds nothing, and then packs back to its own bytes; the
// data set keeps each distinct game once; the tuner's value of every position is the
// evaluation's within a centipawn, and it and the gradient are finite; the tuner either
// runs, with finite losses, or fails with a message, and never crashes.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/eval/eval.h"
#include "engine/eval/terms.h"
#include "fuzz_engine.h"
#include "play/data.h"
#include "play/datagen.h"
#include "tune/data_set.h"
#include "tune/features.h"
#include "tune/tuner.h"

namespace {

constexpr std::size_t GROUP = 20;
constexpr std::size_t MAX_FILE_BYTES = std::size_t{1} << 14;

int memory_file() {
  static int fd = [] {
    int made = memfd_create("data.bin", 0);
    FUZZ_CHECK(made >= 0);
    return made;
  }();
  return fd;
}

// A folder of this process for the tuner's files, with the starting weights in it,
// removed when the fuzzer ends.
const std::filesystem::path& work_folder() {
  static std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-data-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    FUZZ_CHECK(write_weights_file(pattern + "/start.eval", *fuzz_engine().weights));
    return std::filesystem::path(pattern);
  }();
  static const bool cleaned = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }) == 0;
  (void)cleaned;
  return folder;
}

// A record from GROUP bytes: kings on bytes 0 and 1 (the black one moved on when they
// meet), up to six men on the squares of bytes 2-7 with kind and side from bytes 8-13
// (kind % 5, side bit 7, absent with bit 6; a man on a taken square or a pawn on the
// first or last rank is left out), then side to move, result, last flag and game step
// from byte 14, ply 15, score 16-17, game length 18. `game` counts up across records.
DataRecord built_record(const uint8_t* g, uint32_t& game) {
  Board board = empty_board(fuzz_engine());
  const Square white_king = g[0] & 63;
  Square black_king = g[1] & 63;
  if (black_king == white_king) black_king = (black_king + 1) & 63;
  board.put_piece(King, White, white_king);
  board.put_piece(King, Black, black_king);
  for (int i = 0; i < 6; ++i) {
    const Square s = g[2 + i] & 63;
    const uint8_t code = g[8 + i];
    const Piece kind = static_cast<Piece>((code & 63) % 5);
    const bool edge = (bit(s) & (rank_mask(0) | rank_mask(7))) != 0;
    if ((code & 64) || !board.square_is_empty(s) || (kind == Pawn && edge)) continue;
    board.put_piece(kind, code & 128 ? Black : White, s);
  }
  const uint8_t flags = g[14];
  board.side_to_move = flags & 1 ? Black : White;
  game += (flags >> 4) & 1;
  RecordFields f;
  f.white_score = static_cast<int16_t>(g[16] | g[17] << 8);
  f.result = static_cast<GameResult>(((flags >> 1) & 3) % 3);
  f.game = game & 0xFFFFFF;
  f.ply = g[15];
  f.game_plies = 2 * g[18];
  f.last_of_game = flags & 8;
  return pack_record(board, f);
}

std::vector<uint8_t> make_file(const uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const uint8_t* rest = data + 1;
  std::size_t left = std::min(size - 1, MAX_FILE_BYTES);
  if ((data[0] & 1) == 0) return std::vector<uint8_t>(rest, rest + left);
  std::vector<DataRecord> records;
  uint32_t game = 0;
  for (; left >= GROUP; rest += GROUP, left -= GROUP) records.push_back(built_record(rest, game));
  const auto* bytes = reinterpret_cast<const uint8_t*>(records.data());
  return std::vector<uint8_t>(bytes, bytes + records.size() * sizeof(DataRecord));
}

// Whether the file should read, from its bytes alone.
bool should_read(const std::vector<uint8_t>& file) {
  if (file.size() % sizeof(DataRecord) != 0) return false;
  std::vector<DataRecord> records(file.size() / sizeof(DataRecord));
  if (!file.empty()) std::memcpy(static_cast<void*>(records.data()), file.data(), file.size());
  const BadRecords bad = bad_records(records);
  return bad.count <= MAX_BAD_RECORDS && (bad.count == 0 || bad.count < records.size());
}

void check_games(const std::vector<DataRecord>& records) {
  const std::vector<GameSpan> games = split_games(records);
  std::size_t end = 0, flagged = 0;
  for (const GameSpan& g : games) {
    FUZZ_CHECK(g.size > 0 && g.first >= end && g.first + g.size <= records.size());
    for (std::size_t i = g.first; i < g.first + g.size; ++i) {
      const DataRecord& r = records[i];
      FUZZ_CHECK(record_is_last_of_game(r) == (i + 1 == g.first + g.size));
      if (i == g.first) continue;
      const DataRecord& p = records[i - 1];
      FUZZ_CHECK(record_game(p) == record_game(r) && record_result(p) == record_result(r) &&
                 p.game_moves == r.game_moves && (r.ply > p.ply || r.ply == 255));
    }
    end = g.first + g.size;
  }
  for (const DataRecord& r : records) flagged += record_is_last_of_game(r);
  FUZZ_CHECK(flagged == games.size());
  FUZZ_CHECK(complete_prefix(records) == end);
}

void check_records(const std::vector<DataRecord>& records) {
  Board board;
  for (const DataRecord& r : records) {
    const bool unpacked = unpack_board(r, fuzz_engine(), board);
    FUZZ_CHECK(unpacked == (record_fault(r) == nullptr));
    if (!unpacked) continue;
    FUZZ_CHECK(record_side_to_move(r) == board.side_to_move);
    const DataRecord back = pack_record(board, {r.score, record_result(r), record_game(r), r.ply, 2 * r.game_moves,
                                                record_is_last_of_game(r)});
    FUZZ_CHECK(std::memcmp(&back, &r, sizeof r) == 0);
  }
}

// What a tuning batch computes for each position: its features, their value and the
// gradient, against the evaluation itself.
void check_batch(const std::vector<DataRecord>& records) {
  static FeatureSink sink(*fuzz_engine().weights);
  static PositionTerms terms;
  static std::vector<float> gradient(WEIGHT_VALUES);
  const float* values = reinterpret_cast<const float*>(fuzz_engine().weights);
  Board board;
  for (const DataRecord& r : records) {
    if (!unpack_board(r, fuzz_engine(), board)) continue;
    extract_terms(board, sink, terms);
    float blended;
    const float value = white_value(terms, values, blended);
    FUZZ_CHECK(std::isfinite(value));
    const int white = static_cast<int>(std::clamp(std::round(value), -9000.0f, 9000.0f));
    const int engine_white = board.side_to_move == White ? compute_score(board) : -compute_score(board);
    FUZZ_CHECK(std::abs(white - engine_white) <= 1);
    // Only the entries the position reads are touched, and set back to zero after.
    add_value_gradient(terms, values, blended, 1.0f, gradient.data());
    for (const Feature& f : terms.features)
      for (std::size_t i : {2 * f.index, 2 * f.index + 1}) {
        FUZZ_CHECK(std::isfinite(gradient[i]));
        gradient[i] = 0;
      }
    for (std::size_t i = DRAW_SCALE_VALUE; i < WEIGHT_VALUES; ++i) {
      FUZZ_CHECK(std::isfinite(gradient[i]));
      gradient[i] = 0;
    }
  }
}

// Each distinct game once, in one share.
void check_data_set(const std::string& path, const std::vector<DataRecord>& records) {
  std::string error;
  const std::optional<TrainingData> data = load_training_data({path}, 0.3, 1, error);
  FUZZ_CHECK(data.has_value());
  std::set<uint64_t> distinct;
  uint64_t kept = 0;
  for (const GameSpan& g : split_games(records))
    if (distinct.insert(game_hash(std::span(records.data() + g.first, g.size))).second) kept += g.size;
  FUZZ_CHECK(data->games == distinct.size());
  FUZZ_CHECK(data->training.size() + data->validation.size() == kept);
}

void check_tuning(const std::string& path, uint8_t choice) {
  const double shares[] = {0, 0.3, 0.9, 1};
  const int batches[] = {61, 512, 4096, 1 << 20};
  TuneSettings s;
  s.data = {path};
  s.out = (work_folder() / "out.eval").string();
  s.init = (work_folder() / "start.eval").string();
  s.epochs = 1;
  s.threads = 1;
  s.validation = shares[(choice >> 1) & 3];
  s.batch = batches[(choice >> 3) & 3];
  s.fit_draw_scale = choice & 32;
  s.imbalance_min = choice & 32 ? 0 : 1;
  s.k = choice & 64 ? 0.01 : 0;
  TuneCallbacks callbacks;
  bool finite = true;
  callbacks.epoch = [&](const EpochRow& row, bool) {
    finite = finite && std::isfinite(row.training) && (row.validation == -1 || std::isfinite(row.validation));
  };
  const TuneResult r = run_tuning(s, callbacks);
  FUZZ_CHECK(finite);
  if (r.ok) {
    FUZZ_CHECK(std::isfinite(r.best_loss));
  } else {
    FUZZ_CHECK(r.error.rfind("no positions to fit: ", 0) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file = make_file(data, size);
  const int fd = memory_file();
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(file.empty() || pwrite(fd, file.data(), file.size(), 0) == ssize_t(file.size()));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  std::string error;
  const std::optional<std::vector<DataRecord>> records = read_data_file(path, error);
  FUZZ_CHECK(records.has_value() == should_read(file));
  if (!records) {
    FUZZ_CHECK(error.rfind(path + ": ", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(records->size() * sizeof(DataRecord) == file.size());
  check_games(*records);
  check_records(*records);
  FUZZ_CHECK(!data_statistics(*records).empty());
  check_batch(*records);
  check_data_set(path, *records);
  const uint8_t choice = size > 0 ? data[0] : 0;
  if (choice & 128) check_tuning(path, choice);
  return 0;
}
