#include "play/data.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include <unistd.h>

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

bool unpack_board(const DataRecord& r, const Engine& engine, Board& board) {
  if (popcount(r.occupied) > 32) return false;
  board = empty_board(engine);
  int n = 0;
  for (Bitboard men = r.occupied; men; ++n) {
    const Square s = pop_lsb(men);
    const uint8_t code = (r.pieces[n / 2] >> (n % 2 * 4)) & 15;
    const Piece kind = static_cast<Piece>(code & 7);
    if (kind > King) return false;
    board.put_piece(kind, static_cast<Side>(code >> 3), s);
  }
  board.side_to_move = record_side_to_move(r);
  return popcount(board.pieces_of(White, King)) == 1 && popcount(board.pieces_of(Black, King)) == 1 &&
         (r.info & 3) <= 2;
}

GameResult record_result(const DataRecord& r) { return static_cast<GameResult>(r.info & 3); }
Side record_side_to_move(const DataRecord& r) { return r.info & RECORD_BLACK_TO_MOVE ? Black : White; }
uint32_t record_game(const DataRecord& r) { return r.game[0] | (r.game[1] << 8) | (uint32_t{r.game[2]} << 16); }
bool record_is_last_of_game(const DataRecord& r) { return r.info & RECORD_LAST_OF_GAME; }

std::size_t complete_prefix(const std::vector<DataRecord>& records) {
  std::size_t n = records.size();
  while (n > 0 && !record_is_last_of_game(records[n - 1])) --n;
  return n;
}

std::optional<std::vector<DataRecord>> read_data_file(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<DataRecord> records;
  DataRecord buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, sizeof(DataRecord), 4096, file)) > 0) records.insert(records.end(), buffer, buffer + got);
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) {
    error = path + ": read failed";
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
