/*
 * Plays one chess game between two in-process engines and decides how it ends. The loop asks the
 * rules for an outcome, searches on a copy of the board with the mover's engine and table, charges
 * the clock, then plays the move and asks the adjudicator. The board, the key history and the
 * clocks belong to one game, while a player's engine and table carry over to the next until
 * new_game is called. The remaining functions replay a finished game, make random openings and
 * turn settings or end reasons into text.
 */
#include "play/game.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "engine/node.h"
#include "engine/search_entry.h"
#include "engine/setup.h"
#include "engine/time.h"
#include "game/attack.h"
#include "game/legal.h"
#include "game/rule.h"

namespace {

SearchLimits limits_for(const MoveLimit& limit, const Player& player, float clock) {
  SearchLimits limits;
  limits.threads = player.config.threads;
  switch (limit.kind) {
    case LimitKind::Clock:
      // As "go wtime T winc I" reads it: the time left before this move's increment.
      limits.clock_kind = ClockKind::Clock;
      // The running clock already holds the increment added after the previous move. With 5.0 s
      // left, a 1.0 s move and a 0.1 s increment the clock shows 4.1, and the search is told 4.0
      // plus 0.1.
      limits.time_left = clock - limit.increment;
      limits.increment = limit.increment;
      break;
    case LimitKind::Nodes: limits.node_limit = limit.nodes; break;
    case LimitKind::Depth: limits.depth = limit.depth; break;
  }
  return limits;
}

// The hard time budget the search gets for a move at a clock, as the search computes it.
float hard_budget(const SearchLimits& limits, Side us, float move_overhead) {
  if (limits.clock_kind == ClockKind::NoClock) return 0.0f;
  return compute_budget(limits, us, move_overhead).clock_budget->hard;
}

}  // namespace

Player::Player(const PlayerConfig& c) : config(c), engine(make_engine(c.weights)) {
  engine->move_overhead = c.move_overhead;
  engine->draw_score = c.draw_score;
  engine->tt_bits = c.tt_bits;
  tt = Tt::create(c.tt_bits);
  tt->clear();
}

void Player::new_game(uint64_t seed) {
  // A new table rather than a cleared one: the table's age counter would otherwise carry
  // over from the games before, and replacement decisions depend on it.
  tt.reset();
  // The old table is already freed here, so the two never take up memory together.
  tt = Tt::create(config.tt_bits);
  tt->clear();
  // Odd, so that no search thread's generator starts from the state 0 it would never leave.
  engine->thread_counter.store(seed | 1, std::memory_order_relaxed);
}

const char* end_reason_text(EndReason reason) {
  switch (reason) {
    case EndReason::Checkmate: return "checkmate";
    case EndReason::Stalemate: return "stalemate";
    case EndReason::Repetition: return "threefold repetition";
    case EndReason::FiftyMoves: return "fifty-move rule";
    case EndReason::InsufficientMaterial: return "insufficient material";
    case EndReason::AdjudicatedWin: return "adjudication: decided";
    case EndReason::AdjudicatedDraw: return "adjudication: draw";
    case EndReason::TimeForfeit: return "time forfeit";
    case EndReason::Interrupted: return "interrupted";
  }
  return "?";
}

// Scores of 1200, 1100 and -1500 against a win_score of 1000 give winning_plies 1, 2, 1: a change
// of sign starts a new streak, and a score between the bounds sets it to 0.
void Adjudicator::observe(int white_score, int ply) {
  const int sign = white_score >= rules.win_score ? 1 : white_score <= -rules.win_score ? -1 : 0;
  winning_plies = sign != 0 && sign == winning_sign ? winning_plies + 1 : (sign != 0 ? 1 : 0);
  // Stored only after the streak is counted, which compares the new sign with the previous one.
  winning_sign = sign;
  const bool quiet = std::abs(white_score) <= rules.draw_score && ply >= rules.draw_from_ply;
  drawn_plies = quiet ? drawn_plies + 1 : 0;
}

std::optional<std::pair<GameResult, EndReason>> Adjudicator::verdict() const {
  // The streak counts plies of both sides, hence the doubling: win_moves of 4 needs 8 scored plies
  // in a row.
  if (rules.wins && winning_plies >= 2 * rules.win_moves)
    return std::pair{winning_sign > 0 ? GameResult::WhiteWins : GameResult::BlackWins, EndReason::AdjudicatedWin};
  if (rules.draws && drawn_plies >= 2 * rules.draw_moves)
    return std::pair{GameResult::Draw, EndReason::AdjudicatedDraw};
  return std::nullopt;
}

std::optional<std::pair<GameResult, EndReason>> rule_outcome(const Board& board, const std::vector<uint64_t>& keys) {
  const Side us = board.side_to_move;
  // Tested first, so a mate given on the hundredth reversible ply counts as a mate and not as a
  // fifty-move draw.
  if (legal_moves(board).empty()) {
    if (check_info(board).in_check())
      return std::pair{us == White ? GameResult::BlackWins : GameResult::WhiteWins, EndReason::Checkmate};
    return std::pair{GameResult::Draw, EndReason::Stalemate};
  }
  if (board.reversible_plies >= 100) return std::pair{GameResult::Draw, EndReason::FiftyMoves};
  const uint64_t key = board.position_key();
  // The current position's key must already be in the list, so a count of 3 means this is its
  // third occurrence.
  if (std::count(keys.begin(), keys.end(), key) >= 3) return std::pair{GameResult::Draw, EndReason::Repetition};
  if (insufficient_material(board)) return std::pair{GameResult::Draw, EndReason::InsufficientMaterial};
  return std::nullopt;
}

bool is_noisy(const Board& board, Move move) {
  return captured_kind(board, move) != NoPiece || moves_to_last_rank(board, move);
}

void play_move(Board& board, std::vector<uint64_t>& keys, Move move) {
  make_move(board, move);
  trim_history(board);
  keys.push_back(board.position_key());
}

GameRecord play_game(const Board& start, Player& white, Player& black, const MoveLimit& limit,
                     const Adjudication& adj, const std::atomic<bool>* stop) {
  GameRecord game;
  game.start = start;
  Board board = start;
  board.engine = white.engine.get();
  std::vector<uint64_t> keys{board.position_key()};
  float clocks[2] = {limit.base, limit.base};
  Adjudicator adjudicator(adj);

  while (true) {
    if (stop && stop->load(std::memory_order_relaxed)) {
      // The result keeps its default of a draw, so a caller has to read the reason to tell a
      // stopped game from a drawn one.
      game.reason = EndReason::Interrupted;
      return game;
    }
    if (auto outcome = rule_outcome(board, keys)) {
      std::tie(game.result, game.reason) = *outcome;
      return game;
    }
    const Side us = board.side_to_move;
    Player& player = us == White ? white : black;
    Board position = board;
    // The game's own board keeps White's engine; only this copy points to the mover's, so each
    // side searches with its own weights and options.
    position.engine = player.engine.get();

    const SearchLimits limits = limits_for(limit, player, clocks[us]);
    const float overhead = player.engine->move_overhead;
    const auto begin = std::chrono::steady_clock::now();
    SearchOutcome found = run_search(limits, position, *player.tt, overhead, false);
    const float took = std::chrono::duration<float>(std::chrono::steady_clock::now() - begin).count();
    // There is a legal move here, since rule_outcome has already ended a game without one.
    const Move move = *found.best_move;
    const bool timed = limit.kind == LimitKind::Clock;
    // Filled in before the clock is charged and the move is made: the check and capture tests need
    // the board as the mover saw it, and the clock field the time before the move.
    PlayedMove played{move,
                      found.searched,
                      found.score,
                      found.depth,
                      found.nodes,
                      took,
                      check_info(board).in_check(),
                      is_noisy(board, move),
                      hard_budget(limits, us, overhead),
                      timed ? clocks[us] : 0.0f};
    if (timed) {
      clocks[us] -= took;
      // Using up the clock exactly is not a loss. The increment comes after this test, so it
      // cannot rescue a late move.
      if (clocks[us] < 0.0f) {
        game.result = us == White ? GameResult::BlackWins : GameResult::WhiteWins;
        game.reason = EndReason::TimeForfeit;
        game.time_loser = us;
        game.late_move = played;
        return game;
      }
      clocks[us] += limit.increment;
    }
    game.moves.push_back(played);

    const int ply = static_cast<int>(game.moves.size());
    // Scores are the mover's view, so Black's is negated: +300 for Black goes in as -300.
    if (found.searched) adjudicator.observe(us == White ? found.score : -found.score, ply);
    play_move(board, keys, move);
    // Comes before the next pass asks the rules, so a move that both completes a streak and gives
    // mate ends the game as adjudicated.
    if (auto verdict = adjudicator.verdict()) {
      std::tie(game.result, game.reason) = *verdict;
      return game;
    }
  }
}

// Entry i is the board before move i, so the final position is not among them. The boards point to
// the given engine, which must outlive them.
std::vector<Board> game_positions(const GameRecord& game, const Engine& engine) {
  std::vector<Board> boards;
  boards.reserve(game.moves.size());
  Board board = game.start;
  board.engine = &engine;
  for (const PlayedMove& m : game.moves) {
    boards.push_back(board);
    make_move(board, m.move);
    trim_history(board);
  }
  return boards;
}

// The board is changed in place, and on false it is left where the moves ran out.
bool play_random_plies(Board& board, int plies, Random& random) {
  for (int i = 0; i < plies; ++i) {
    std::vector<Move> moves = legal_moves(board);
    if (moves.empty()) return false;
    Move m = moves[random.below(moves.size())];
    // A pawn reaching the last rank becomes a queen.
    make_move(board, m);
    trim_history(board);
  }
  // The last random move may itself end the game, so the position reached must still have a legal
  // move.
  return !legal_moves(board).empty();
}

// Thresholds are written even for a rule that is off, so settings that differ only there give
// different texts.
std::string adjudication_text(const Adjudication& a) {
  return std::string("wins ") + (a.wins ? "on" : "off") + " win-score " + std::to_string(a.win_score) +
         " win-moves " + std::to_string(a.win_moves) + ", draws " + (a.draws ? "on" : "off") + " draw-score " +
         std::to_string(a.draw_score) + " draw-moves " + std::to_string(a.draw_moves) + " draw-from-ply " +
         std::to_string(a.draw_from_ply);
}
