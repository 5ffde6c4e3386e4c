/*
 * Rebuilds the board from a "position" command in two passes. The words are first sorted into a
 * FEN text and a list of moves; then the board is reset, the FEN applied, and the moves played in
 * order. A faulty part is complained about and passed over, so the command always leaves a
 * position to search from.
 */
#include "uci/position.h"

#include <string>

#include "game/attack.h"
#include "game/rule.h"
#include "util/io.h"

namespace {

enum class PositionPart { None, Fen, Moves };

void append_word(std::string& text, std::string_view word) {
  if (!text.empty()) text += ' ';
  text += word;
}

}  // namespace

MoveWordResult play_move_word(Board& position, std::string_view word) {
  std::optional<Move> move = move_from_text(position, word);
  if (!move) return MoveWordResult::Malformed;
  CheckInfo info = check_info(position);
  // The order matters: is_legal is asked only about a move that already passed as pseudo-legal.
  // Both use check data computed for the position before the move, so it is taken afresh for every
  // word.
  if (!is_pseudo_legal(position, *move, info.targets, info.pawn_targets) ||
      !is_legal(position, *move, info.blockers, info.king_square))
    return MoveWordResult::Illegal;
  make_move(position, *move);
  trim_history(position);
  return MoveWordResult::Played;
}

void position_command(std::span<const std::string_view> words, Board& position, const Engine& engine) {
  PositionPart part = PositionPart::None;
  std::string fen;
  std::vector<std::string_view> moves;
  for (std::string_view word : words) {
    // The two keywords switch the part wherever they stand, while "startpos" is accepted only
    // before either of them.
    if (word == "fen") part = PositionPart::Fen;
    else if (word == "moves") part = PositionPart::Moves;
    else if (part == PositionPart::Fen) append_word(fen, word);
    else if (part == PositionPart::Moves) moves.push_back(word);
    else if (word != "startpos") complain("unknown 'position' argument: " + std::string(word));
  }
  // The reset comes first, so a malformed FEN leaves the start position, and the moves are then
  // tried from there.
  position = parse_fen(START_FEN, engine);
  if (!fen.empty()) {
    // Parsed into a board of its own, so that a malformed FEN never reaches the caller's position.
    Board parsed = parse_fen(fen, engine);
    if (parsed.valid())
      position = parsed;
    else
      complain("malformed position: " + fen);
  }
  for (std::string_view word : moves) {
    switch (play_move_word(position, word)) {
      case MoveWordResult::Played: break;
      case MoveWordResult::Malformed: complain("malformed move: " + std::string(word)); break;
      case MoveWordResult::Illegal: complain("illegal move: " + std::string(word)); break;
    }
  }
}
