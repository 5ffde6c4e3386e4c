#pragma once
// Training data: one fixed-size record per position, as self-play writes it and the
// tuner reads it.
//
// A data file is a plain sequence of 32-byte records with no header, so files of
// different runs simply concatenate. The records of one game are written together in
// one write, the last of them flagged, so an interrupted run leaves at most one torn
// game at the end, which readers leave out and resumed runs cut off.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game/board.h"
#include "play/result.h"

// Result from White's view, as the tuner's target: 0, 0.5 or 1.
inline float result_value(GameResult r) { return static_cast<float>(r) * 0.5f; }

// On disk, every multi-byte field little-endian.
struct DataRecord {
  uint64_t occupied;    // the occupied squares
  uint8_t pieces[16];   // a nibble per occupied square, lowest square first, low nibble
                        // first: side * 8 + kind
  int16_t score;        // the search's score from White's view, centipawns
  uint8_t info;         // bits 0-1 result, bit 2 Black to move, bit 3 last record of its game
  uint8_t ply;          // plies played before this position, capped at 255
  uint8_t game[3];      // the game's number within its run (24 bits)
  uint8_t game_moves;   // length of the whole game in full moves, capped at 255
};
static_assert(sizeof(DataRecord) == 32, "a data record is 32 bytes");

inline constexpr uint8_t RECORD_BLACK_TO_MOVE = 4;
inline constexpr uint8_t RECORD_LAST_OF_GAME = 8;

struct RecordFields {
  int16_t white_score;
  GameResult result;
  uint32_t game;
  int ply;
  int game_plies;
  bool last_of_game;
};

// Packs the men and the side to move of `board` with the other fields. Castling rights,
// the en-passant square and the move counters are not kept: the evaluation reads none.
DataRecord pack_record(const Board& board, const RecordFields& fields);

// Why a record is not one the data writer makes (more than 32 men, a man of no kind, men
// beyond the occupied squares, not one king a side, a pawn on the first or last rank, no
// result, flags the format does not have), or null when it is one: exactly the records
// that pack_record gives back from their own position and fields.
const char* record_fault(const DataRecord& record);

// The position of a record on a board of `engine` (no castling rights, no history).
// False when record_fault names a fault.
bool unpack_board(const DataRecord& record, const Engine& engine, Board& board);

GameResult record_result(const DataRecord& r);
Side record_side_to_move(const DataRecord& r);
uint32_t record_game(const DataRecord& r);
bool record_is_last_of_game(const DataRecord& r);

// One game in a sequence of records: the records [first, first + size).
struct GameSpan {
  std::size_t first;
  std::size_t size;
};

// The games of a sequence of records, in order: the one home of that rule. A game ends
// with its record flagged last. Its records share the game's number, result and length,
// and their plies rise (or stay at the cap of 255); where one of these breaks before a
// flagged record, the records before the break are a torn game (a file cut short, then
// another joined after it) and are left out, as are the records after the last flagged
// one (a run still writing, or one that was killed).
std::vector<GameSpan> split_games(std::span<const DataRecord> records);

// How many records the games hold.
uint64_t records_in(const std::vector<GameSpan>& games);

// How many leading records end with a whole game: up to and including the last flagged
// record, where split_games' last game ends. A resumed run cuts its file there.
std::size_t complete_prefix(std::span<const DataRecord> records);

// A data file with more records than this that record_fault refuses, or with no other
// record, is refused as a whole: it is not data (a few bad records are skipped by readers).
inline constexpr uint64_t MAX_BAD_RECORDS = 10;

// What a reader makes of bytes after the last whole record: a writer killed in the middle
// of a write leaves them, and only its own resume cuts them; every other reader refuses
// the file.
enum class TornRecord { Refuse, Allow };

// Reads every record of a file. Nullopt with `error` set, naming the file, when it cannot
// be read, when its size is not a whole number of records (unless `torn` allows the
// bytes after the last whole one, which are then skipped), when more than
// MAX_BAD_RECORDS records or all of them are bad (naming the first bad one by its index
// and fault), or when `stop` is seen set (the error is then "stopped").
std::optional<std::vector<DataRecord>> read_data_file(const std::string& path, std::string& error,
                                                      TornRecord torn = TornRecord::Refuse,
                                                      const std::atomic<bool>* stop = nullptr);

// How many records record_fault refuses, and the first of them with its fault, as
// "record N: FAULT"; empty when there is none.
struct BadRecords {
  uint64_t count = 0;
  std::string first;
};
BadRecords bad_records(std::span<const DataRecord> records);

// Appends the records to an open file in one write; false on a failed write.
bool append_records(std::FILE* file, const std::vector<DataRecord>& records);
