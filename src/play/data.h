#pragma once
// Training data: one fixed-size record per position, as self-play writes it and the
// tuner reads it.
//
// A data file is a plain sequence of 32-byte records with no header, so files of
// different runs simply concatenate. The records of one game are written together in
// one write, the last of them flagged, so an interrupted run leaves at most one torn
// game at the end, which readers and resumed runs cut off.

#include <cstdint>
#include <cstdio>
#include <optional>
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

// The position of a record on a board of `engine` (no castling rights, no history).
// False when the record does not describe a position with one king per side.
bool unpack_board(const DataRecord& record, const Engine& engine, Board& board);

GameResult record_result(const DataRecord& r);
Side record_side_to_move(const DataRecord& r);
uint32_t record_game(const DataRecord& r);
bool record_is_last_of_game(const DataRecord& r);

// How many leading records form whole games: up to and including the last record that
// ends a game. A resumed run cuts the file there.
std::size_t complete_prefix(const std::vector<DataRecord>& records);

// Reads every whole record of a file (a torn record at the end is skipped). Nullopt with
// `error` set when the file cannot be read.
std::optional<std::vector<DataRecord>> read_data_file(const std::string& path, std::string& error);

// Appends the records to an open file in one write; false on a failed write.
bool append_records(std::FILE* file, const std::vector<DataRecord>& records);
