#pragma once
// The in-process game loop shared by the match and data-generation tools: two engine
// configurations play one game through the same search entry as "go", with the clock
// kept as a GUI keeps it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/eval/unit.h"
#include "engine/tt.h"
#include "game/board.h"
#include "play/result.h"
#include "util/random.h"

// One side's settings: its weights and the values of the engine's options.
struct PlayerConfig {
  std::string name = "Orvane";
  const Weights* weights = nullptr;
  uint8_t tt_bits = 20;  // 16 MiB, the table of Hash 16
  // The tools play in-process, so there is no pipe or GUI lag to cover: the overhead only
  // has to cover the last stop check and the join of the search thread.
  float move_overhead = 0.030f;
  int16_t draw_score = 0;
  uint8_t threads = 1;
};

// An engine block with its own weights, options and table, reused game after game.
struct Player {
  explicit Player(const PlayerConfig& config);

  PlayerConfig config;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<Tt> tt;

  // A fresh table and the thread counter set, as at the start of a new engine process;
  // the counter seeds the search threads, so a game is reproducible from its seed.
  void new_game(uint64_t seed);
};

// The search seed of the player of `side` in a game seeded with `game_seed`: the two
// sides of a game never share a seed.
inline uint64_t player_seed(uint64_t game_seed, Side side) { return mix64(game_seed ^ (side == White ? 0x57 : 0x42)); }

enum class LimitKind : uint8_t { Clock, Nodes, Depth };

struct MoveLimit {
  LimitKind kind = LimitKind::Nodes;
  float base = 0.0f;       // seconds, Clock
  float increment = 0.0f;  // seconds, Clock
  uint64_t nodes = 5000;   // Nodes
  uint8_t depth = 1;       // Depth
};

// Won games (`wins`): both sides' scores beyond win_score (White's view, the same sign)
// for win_moves moves each. Dead draws (`draws`): both sides' scores within draw_score
// for draw_moves moves each, from draw_from_ply on.
struct Adjudication {
  bool wins = false;
  bool draws = false;
  int win_score = 1000;
  int win_moves = 4;
  int draw_score = 10;
  int draw_moves = 8;
  int draw_from_ply = 80;
};

// Every field as one line of text, for the files that record a run's settings.
std::string adjudication_text(const Adjudication& a);

enum class EndReason : uint8_t {
  Checkmate,
  Stalemate,
  Repetition,
  FiftyMoves,
  InsufficientMaterial,
  AdjudicatedWin,
  AdjudicatedDraw,
  TimeForfeit,
  Interrupted,
};
const char* end_reason_text(EndReason reason);

// The adjudication of one game, whoever plays it: every searched move's score goes in as
// the move is played, and the verdict comes out once the streaks are long enough. A move
// without a score (a lone legal move) leaves the streaks as they are.
struct Adjudicator {
  explicit Adjudicator(const Adjudication& rules) : rules(rules) {}

  // The score of the move that made the game `ply` plies long, White's view.
  void observe(int white_score, int ply);
  // A decided game, else a dead draw, once adjudicated; nullopt while the game goes on.
  std::optional<std::pair<GameResult, EndReason>> verdict() const;

  Adjudication rules;
  int winning_plies = 0;  // plies in a row beyond win_score with one sign, which is:
  int winning_sign = 0;   // 1 White wins, -1 Black wins, 0 no streak
  int drawn_plies = 0;    // plies in a row within draw_score, from draw_from_ply on
};

struct PlayedMove {
  Move move;
  bool searched;      // false for a lone legal move, answered without a search
  Score score;        // the mover's view
  uint8_t depth;
  uint64_t nodes;
  float seconds;      // the time the move took, timed from outside the search
  bool in_check;      // the mover was in check
  bool noisy;         // a capture or a promotion
  // At a clock (0 otherwise): the search's hard time budget and the mover's time left
  // before the move, both in seconds. `seconds - budget` is how late the search stopped.
  float budget;
  float clock;
};

struct GameRecord {
  Board start;  // the position the game started from (after any opening moves)
  std::vector<PlayedMove> moves;
  GameResult result = GameResult::Draw;
  EndReason reason = EndReason::Interrupted;
  Side time_loser = NoSide;
  std::optional<PlayedMove> late_move;  // a time forfeit's move, found after the flag, never played
};

// How a position stands before the side to move plays, by the rules alone.
std::optional<std::pair<GameResult, EndReason>> rule_outcome(const Board& board,
                                                            const std::vector<uint64_t>& keys);

// A capture or a promotion: a PlayedMove's `noisy`.
bool is_noisy(const Board& board, Move move);

// Plays a game's move on its board and adds the new position's key to `keys`, the
// history rule_outcome reads for repetitions.
void play_move(Board& board, std::vector<uint64_t>& keys, Move move);

// Plays one game from `start` (whose engine pointer is ignored). `white` and `black`
// may be the same player object. `stop`, when given, is polled between moves: a set
// flag ends the game as Interrupted.
GameRecord play_game(const Board& start, Player& white, Player& black, const MoveLimit& limit,
                     const Adjudication& adjudication, const std::atomic<bool>* stop = nullptr);

// The position after each move of a game, from its start, and the keys for repetition;
// used by the data writer and tests.
std::vector<Board> game_positions(const GameRecord& game, const Engine& engine);

// Plays `plies` random legal moves from `board`; false when a position without legal
// moves is reached before the end.
bool play_random_plies(Board& board, int plies, Random& random);
