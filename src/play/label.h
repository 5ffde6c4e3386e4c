#pragma once
// Labels from a teacher: every record of a data file scored again by an outside UCI
// engine, written to a new file of the same format with the teacher's score in place of
// the own one.
//
// Each record becomes a position of its own ("ucinewgame", "position fen", the limit).
// Since a teacher's answer may still depend on what its process searched before, the
// games go to the teacher in blocks of consecutive games, each block to a process of its
// own, and a process started again within a block (a retry, a resume) first asks again
// what the block asked before: a record's label depends only on the record, the records
// before it in its block and the settings, not on the thread, the order, a failure or a
// stop. A mate score is left out as datagen leaves it out. A record the teacher cannot
// score (no answer in time, an answer that does not read, the process gone) is tried once
// more on a fresh process and then left out and counted, and so is every later record of
// a block whose earlier positions no fresh process gets through: no record is ever
// written with a score the teacher did not give, nor with another than a run without
// failures gives it, and a run that leaves out more than 2% of its records that way
// fails. The output keeps the input's games in their order, each
// game's records together with its last one flagged, so it is cut and resumed after its
// last whole game as datagen's files are.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "play/data.h"
#include "play/uci_client.h"

// A block of games closes once it holds this many records to label (the input's last
// block may hold fewer, and the game that closes a block may take it beyond): a process
// start is spread over that many searches at least, and a retry or a resume asks again
// at most the block's records before the one it needs.
inline constexpr std::size_t LABEL_BLOCK_RECORDS = 64;

struct LabelConfig {
  std::string in;
  std::string out;
  UciEngineSetup teacher;
  UciLimit limit;
  unsigned threads = 1;  // blocks labelled at once, each on a teacher process of its own
  // Records keep no castling rights. With this set, the position shown to the teacher has
  // the rights that its men allow (a king and a rook on their start squares); without,
  // none.
  bool infer_castling = true;
  // With a number, only that many records of each game are labelled, drawn without
  // replacement from the game's records by `seed` and the game's number (a game with
  // fewer gives all); the others are not written. 0: every record.
  uint32_t per_game = 0;
  uint64_t seed = 1;
  bool resume = false;
};

struct LabelCounts {
  uint64_t games = 0;         // input games gone through (this run)
  uint64_t records = 0;       // input records gone through (this run; with per_game, those drawn)
  uint64_t written = 0;       // records written with the teacher's score
  uint64_t mates = 0;         // left out: a mate score, or one beyond the mate bound
  uint64_t unscorable = 0;    // left out: the teacher failed twice, or its block is lost
  uint64_t unreadable = 0;    // left out: the record is no legal position
  uint64_t answered = 0;      // records with a legal best move from the teacher
  uint64_t castling = 0;      // ... that castles
  uint64_t castling_rights = 0;  // positions shown with a castling right
};

struct LabelProgress {
  LabelCounts counts;
  uint64_t records_total = 0;  // this run
  double seconds = 0.0;
};

struct LabelResult {
  bool ok = false;
  std::string error;
  bool interrupted = false;
  std::string teacher_name;     // the teacher's "id name"
  uint64_t games_skipped = 0;   // already done when resuming
  uint64_t games_retried = 0;   // done by an earlier run, labelled again since the teacher had failed
  uint64_t earlier_unscored = 0;  // records of the games skipped that the teacher could not score
  uint64_t input_games = 0;     // whole games of the input
  uint64_t torn_records = 0;    // records after the input's last whole game, not read
  LabelCounts counts;
  std::string first_failure;  // the first record left out as unscorable: its FEN and why
};

// The FEN shown to the teacher for a record: its men and side to move, the castling
// rights its men allow (when asked), no en-passant square, the half-move clock 0 and the
// move number of its ply. Nullopt when the record is no legal position.
std::optional<std::string> record_fen(const DataRecord& record, bool infer_castling);

// What the teacher said about one position, read against the position's FEN.
struct TeacherVerdict {
  enum Kind { Score, Mate, Failed } kind = Failed;
  int16_t white_score = 0;  // with Score: centipawns, White's view
  bool castles = false;     // the best move is legal and castles
  bool legal_move = false;
  std::string failure;
};
// Judges a search's reply: a legal best move and a score, converted to White's view; a
// mate score, or one beyond the mate bound, is a Mate; a centipawn score beyond the 16
// bits of a record's is the teacher's failure.
TeacherVerdict read_verdict(const UciSearch& search, std::string_view fen);

// Runs the labelling. The output is locked while the run writes it: a second run on it is
// refused. A new run refuses an existing output and writes the run file beside it
// (OUT.run: the input's content hash, the teacher's command, name, options, limit, the
// castling choice and any per-game sample); a resume must find the same settings there,
// cuts the output after its last whole game and goes on with the next input game (on a
// process that first asks again, unwritten, the records of that game's block before it,
// so that the labels are those of a run that never stopped). With
// the output gone and its run file kept, a resume starts afresh. `stop` ends the run
// between records: the games in flight are dropped, and the file ends in whole games. A
// failed write or a teacher that cannot be started stops the run with the error.
//
// A run that went through every game fails (ok false, the error naming the share and
// the first record) when the teacher could not score more than 2% of the records, or
// when no record was written at all, counting the games of earlier runs of the file.
// A game the teacher failed on is listed as such in the run file, and a resume that
// finds more than the share there labels the games from the first of them again: a
// failed run stays failed until its teacher scores.
LabelResult run_label(const LabelConfig& config, const std::atomic<bool>& stop,
                      const std::function<void(const LabelProgress&)>& progress);
