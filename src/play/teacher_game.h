#pragma once
// A teacher's games: an outside UCI engine plays both sides of a game at a fixed limit,
// under the rules and the adjudication of the in-process game loop, and the game comes
// back as the loop's GameRecord, so that datagen writes its positions as it writes its
// own games'.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "play/game.h"
#include "play/uci_client.h"

// Plays one game from `start` with `teacher` on both sides: "ucinewgame", then for every
// move "position fen START moves ..." (the teacher's own move words) and the limit. A
// position with one legal move is played without asking, as the game loop does. The
// teacher's scores are the mover's view; a mate score becomes a mate distance on the
// engine's scale, and a centipawn score beyond the mate bound the mate bound's edge, so
// that the data writer leaves both out and the adjudication reads them as won. A move
// the teacher fails on (no answer in time, an illegal move, the process gone) is asked
// again once of a fresh process; a second failure gives the game up, with `failure`
// saying why; a failure that its retry mends leaves `failure` empty. `stop` ends the game as Interrupted between moves and within a search.
GameRecord play_teacher_game(const Board& start, UciClient& teacher, const UciLimit& limit,
                             const Adjudication& adjudication, const std::atomic<bool>* stop,
                             std::string& failure);

// The legal move of `board` that a teacher's move word names (either castling word), if
// any: how a teacher's best move is read, in its games and in its labels.
std::optional<Move> legal_move(const Board& board, std::string_view word);

// The teacher as it plays a run's games: with Chess960 starts among them, with the
// option UCI_Chess960 on, since their castling reads only in that mode.
UciEngineSetup game_teacher(const UciEngineSetup& teacher, bool chess960);

// The settings of a run whose games the teacher plays: the command, its "id name", the
// options. The name comes from a handshake with a process started for it; false with
// `error` set when the teacher cannot be started.
bool teacher_play_settings(const UciEngineSetup& teacher, std::vector<RunSetting>& settings, std::string& error);
