#include "play/teacher_game.h"

#include <algorithm>
#include <cstdlib>

#include "engine/node.h"
#include "game/attack.h"
#include "game/legal.h"
#include "game/rule.h"

namespace {

// The teacher's score on the engine's scale, the mover's view.
Score engine_score(const InfoScore& s) {
  if (s.mate) {
    // In 64 bits, so that no distance a teacher sends overflows.
    const int plies = static_cast<int>(std::min<int64_t>(std::abs(int64_t{s.value}) * 2, MATE - MATE_BOUND - 1));
    return static_cast<Score>(s.value > 0 ? MATE - plies : -MATE + plies);
  }
  return static_cast<Score>(std::clamp(s.value, -MATE_BOUND - 1, MATE_BOUND + 1));
}

}  // namespace

std::optional<Move> legal_move(const Board& board, std::string_view word) {
  const std::optional<Move> move = move_from_text(board, word);
  if (!move) return std::nullopt;
  const CheckInfo info = check_info(board);
  if (!is_pseudo_legal(board, *move, info.targets, info.pawn_targets) ||
      !is_legal(board, *move, info.blockers, info.king_square))
    return std::nullopt;
  return move;
}

UciEngineSetup game_teacher(const UciEngineSetup& teacher, bool chess960) {
  UciEngineSetup setup = teacher;
  // Appended last, so it is sent after the caller's own options; UciClient::start refuses an
  // engine that does not announce it.
  if (chess960) setup.options.push_back({"UCI_Chess960", "true"});
  return setup;
}

bool teacher_play_settings(const UciEngineSetup& teacher, std::vector<RunSetting>& settings, std::string& error) {
  UciClient probe(teacher);
  if (!probe.start(error)) {
    error = "the teacher could not be started: " + error;
    return false;
  }
  const RunSettings own = teacher_settings(teacher, probe.name());
  settings.insert(settings.end(), own.begin(), own.end());
  probe.stop();
  return true;
}

GameRecord play_teacher_game(const Board& start, UciClient& teacher, const UciLimit& limit,
                             const Adjudication& adj, const std::atomic<bool>* stop, std::string& failure) {
  GameRecord game;
  game.start = start;
  Board board = start;
  std::vector<uint64_t> keys{board.position_key()};
  std::string position = "fen " + board_to_fen(start) + " moves";
  Adjudicator adjudicator(adj);
  bool fresh = false;  // the teacher has had "ucinewgame" for this game

  auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
  while (true) {
    if (stopped()) {
      game.reason = EndReason::Interrupted;
      return game;
    }
    if (auto outcome = rule_outcome(board, keys)) {
      std::tie(game.result, game.reason) = *outcome;
      return game;
    }
    PlayedMove played{};
    played.in_check = check_info(board).in_check();
    const std::vector<Move> moves = legal_moves(board);
    std::string word;
    // A lone castling move is asked all the same: its word depends on the teacher's
    // castling notation.
    if (moves.size() == 1 && !is_castling(board, moves[0])) {
      played.move = moves[0];
      word = move_to_text(board, moves[0]);
    } else {
      // Asked of a fresh process once more when the first answer fails. A fresh process
      // replays the game so far from its start. A retry that answers mends the failure:
      // only the second one of a move gives the game up.
      std::string why;
      for (int attempt = 0; attempt < 2 && !played.searched; ++attempt) {
        if (!teacher.running() && !teacher.start(why)) {
          failure = "the teacher could not be started again: " + why;
          game.reason = EndReason::Interrupted;
          return game;
        }
        if (!fresh || attempt > 0) {
          if (!teacher.new_game(why)) {
            teacher.stop();
            continue;
          }
          fresh = true;
        }
        const UciSearch s = teacher.search(position, limit, stop);
        if (stopped()) {
          game.reason = EndReason::Interrupted;
          return game;
        }
        const std::optional<Move> move = s.ok ? legal_move(board, s.best_move) : std::nullopt;
        if (!move || !s.score) {
          why = !s.ok ? s.failure : !move ? "the best move '" + s.best_move + "' is not legal" : "no score";
          teacher.stop();
          continue;
        }
        played.move = *move;
        played.searched = true;
        played.score = engine_score(*s.score);
        word = s.best_move;
      }
      if (!played.searched) {
        failure = "move " + std::to_string(game.moves.size() + 1) + ": " + why;
        game.reason = EndReason::Interrupted;
        return game;
      }
    }
    played.noisy = is_noisy(board, played.move);
    game.moves.push_back(played);
    position += " " + word;

    const int ply = static_cast<int>(game.moves.size());
    if (played.searched) adjudicator.observe(board.side_to_move == White ? played.score : -played.score, ply);
    play_move(board, keys, played.move);
    if (auto verdict = adjudicator.verdict()) {
      std::tie(game.result, game.reason) = *verdict;
      return game;
    }
  }
}
