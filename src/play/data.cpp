#include "play/data.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

#include "util/file.h"

// Records are written and read as the bytes of the struct.
static_assert(std::endian::native == std::endian::little, "data records are little-endian on disk");

DataRecord pack_record(const Board& board, const RecordFields& f) {
  DataRecord r{};
  r.occupied = board.occupied();
  int n = 0;
  for (Bitboard men = r.occupied; men; ++n) {
    const SquareContent c = board.squares[pop_lsb(men)];
    const uint8_t code = static_cast<uint8_t>(c.side * 8 + c.piece);
    r.pieces[n / 2] |= static_cast<uint8_t>(n % 2 == 0 ? code : code << 4);
  }
  r.score = f.white_score;
  r.info = static_cast<uint8_t>(static_cast<uint8_t>(f.result) | (board.side_to_move == Black ? RECORD_BLACK_TO_MOVE : 0) |
                                (f.last_of_game ? RECORD_LAST_OF_GAME : 0));
  r.ply = static_cast<uint8_t>(f.ply < 255 ? f.ply : 255);
  r.game[0] = static_cast<uint8_t>(f.game);
  r.game[1] = static_cast<uint8_t>(f.game >> 8);
  r.game[2] = static_cast<uint8_t>(f.game >> 16);
  const int moves = (f.game_plies + 1) / 2;
  r.game_moves = static_cast<uint8_t>(moves < 255 ? moves : 255);
  return r;
}

namespace {

// The code of man number n (lowest square first): side * 8 + kind.
uint8_t man_code(const DataRecord& r, int n) { return (r.pieces[n / 2] >> (n % 2 * 4)) & 15; }

// Whether `next` may follow `previous` in one game: the same number, result and length,
// and a later ply (or both at the cap).
bool same_game(const DataRecord& previous, const DataRecord& next) {
  return record_game(previous) == record_game(next) && record_result(previous) == record_result(next) &&
         previous.game_moves == next.game_moves && (next.ply > previous.ply || next.ply == 255);
}

constexpr std::size_t RECORDS_PER_READ = 4096;

constexpr uint64_t NIBBLE_ONES = 0x1111111111111111;

// A bit at the lowest bit of each nibble whose kind (low three bits) is `kind`.
uint64_t kind_is(uint64_t w, int kind) {
  const uint64_t b0 = kind & 1 ? w : ~w, b1 = kind & 2 ? w >> 1 : ~(w >> 1), b2 = kind & 4 ? w >> 2 : ~(w >> 2);
  return b0 & b1 & b2 & NIBBLE_ONES;
}

}  // namespace

// Each rule tests all men at once on the nibbles' words; only the men on the first and
// last ranks are looked up one by one. Readers check every record, so this is kept quick.
const char* record_fault(const DataRecord& r) {
  const int men = popcount(r.occupied);
  if (men > 32) return "more than 32 men";
  // The men's 32 nibbles as two words, man n at bits 4n to 4n + 3 (of word n / 16).
  uint64_t codes[2];
  std::memcpy(codes, r.pieces, sizeof codes);
  uint64_t men_mask[2];  // the nibbles that hold men
  for (int w = 0; w < 2; ++w) {
    const int in_word = std::clamp(men - 16 * w, 0, 16);
    men_mask[w] = in_word == 16 ? ~uint64_t{0} : (uint64_t{1} << (4 * in_word)) - 1;
  }
  int white_kings = 0, black_kings = 0;
  uint64_t pawns[2];
  for (int w = 0; w < 2; ++w) {
    const uint64_t c = codes[w];
    if (kind_is(c, 6) | kind_is(c, 7)) return "a man of no kind";
    if (c & ~men_mask[w]) return "men beyond its occupied squares";
    const uint64_t kings = kind_is(c, King);
    white_kings += popcount(kings & ~(c >> 3));
    black_kings += popcount(kings & (c >> 3));
    pawns[w] = kind_is(c, Pawn) & men_mask[w];
  }
  if (white_kings != 1) return "not one white king";
  if (black_kings != 1) return "not one black king";
  for (Bitboard edge = r.occupied & (rank_mask(0) | rank_mask(7)); edge;) {
    const Square s = pop_lsb(edge);
    const int n = popcount(r.occupied & (bit(s) - 1));
    if ((pawns[n / 16] >> (4 * (n % 16))) & 1) return "a pawn on the first or last rank";
  }
  if ((r.info & 3) == 3) return "no result";
  if (r.info >> 4) return "flags the format does not have";
  return nullptr;
}

bool unpack_board(const DataRecord& r, const Engine& engine, Board& board) {
  if (record_fault(r) != nullptr) return false;
  board = empty_board(engine);
  int n = 0;
  for (Bitboard men = r.occupied; men; ++n) {
    const uint8_t code = man_code(r, n);
    board.put_piece(static_cast<Piece>(code & 7), static_cast<Side>(code >> 3), pop_lsb(men));
  }
  board.side_to_move = record_side_to_move(r);
  return true;
}

GameResult record_result(const DataRecord& r) { return static_cast<GameResult>(r.info & 3); }
Side record_side_to_move(const DataRecord& r) { return r.info & RECORD_BLACK_TO_MOVE ? Black : White; }
uint32_t record_game(const DataRecord& r) { return r.game[0] | (r.game[1] << 8) | (uint32_t{r.game[2]} << 16); }
bool record_is_last_of_game(const DataRecord& r) { return r.info & RECORD_LAST_OF_GAME; }

std::vector<GameSpan> split_games(std::span<const DataRecord> records) {
  std::vector<GameSpan> games;
  std::size_t first = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > first && !same_game(records[i - 1], records[i])) first = i;  // [first, i) was torn
    if (!record_is_last_of_game(records[i])) continue;
    games.push_back({first, i + 1 - first});
    first = i + 1;
  }
  return games;
}

uint64_t records_in(const std::vector<GameSpan>& games) {
  uint64_t n = 0;
  for (const GameSpan& g : games) n += g.size;
  return n;
}

std::size_t complete_prefix(std::span<const DataRecord> records) {
  std::size_t n = records.size();
  while (n > 0 && !record_is_last_of_game(records[n - 1])) --n;
  return n;
}

BadRecords bad_records(std::span<const DataRecord> records) {
  BadRecords bad;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const char* fault = record_fault(records[i]);
    if (fault == nullptr) continue;
    if (bad.count++ == 0) bad.first = "record " + std::to_string(i) + ": " + fault;
  }
  return bad;
}

std::optional<std::vector<DataRecord>> read_data_file(const std::string& path, std::string& error, TornRecord torn,
                                                      const std::atomic<bool>* stop) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<DataRecord> records;
  struct stat info {};
  if (::fstat(fileno(file), &info) == 0 && info.st_size > 0)
    records.reserve(static_cast<std::size_t>(info.st_size) / sizeof(DataRecord));
  // Bytes are read into whole records; `held` bytes of the next one wait in the buffer.
  static_assert(std::is_trivially_copyable_v<DataRecord>);
  auto buffer = std::make_unique<unsigned char[]>(RECORDS_PER_READ * sizeof(DataRecord));
  const std::size_t buffer_bytes = RECORDS_PER_READ * sizeof(DataRecord);
  std::size_t held = 0, got;
  bool stopped = false;
  while (!stopped && (got = std::fread(buffer.get() + held, 1, buffer_bytes - held, file)) > 0) {
    held += got;
    const std::size_t whole = held / sizeof(DataRecord);
    const std::size_t before = records.size();
    records.resize(before + whole);
    if (whole > 0) std::memcpy(static_cast<void*>(records.data() + before), buffer.get(), whole * sizeof(DataRecord));
    held -= whole * sizeof(DataRecord);
    std::memmove(buffer.get(), buffer.get() + whole * sizeof(DataRecord), held);
    stopped = stop != nullptr && stop->load(std::memory_order_relaxed);
  }
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (stopped) {
    error = "stopped";
    return std::nullopt;
  }
  if (failed) {
    error = path + ": read failed";
    return std::nullopt;
  }
  if (held > 0 && torn == TornRecord::Refuse) {
    error = path + ": " + std::to_string(records.size() * sizeof(DataRecord) + held) +
            " bytes, not a whole number of " + std::to_string(sizeof(DataRecord)) + "-byte records: record " +
            std::to_string(records.size()) + " is cut short after " + std::to_string(held) + " bytes";
    return std::nullopt;
  }
  const BadRecords bad = bad_records(records);
  if (bad.count > MAX_BAD_RECORDS || (bad.count > 0 && bad.count == records.size())) {
    error = path + ": not a data file: " + std::to_string(bad.count) + " of its " + std::to_string(records.size()) +
            " records describe no position; the first is " + bad.first;
    return std::nullopt;
  }
  return records;
}

bool append_records(std::FILE* file, const std::vector<DataRecord>& records) {
  // One system write for the whole game where the system allows, so that a kill leaves
  // whole games behind; a short write is continued.
  if (std::fflush(file) != 0) return false;
  const char* bytes = reinterpret_cast<const char*>(records.data());
  std::size_t left = records.size() * sizeof(DataRecord);
  while (left > 0) {
    const ssize_t n = ::write(fileno(file), bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}
