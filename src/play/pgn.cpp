/*
 * Turns a played game into PGN text, and picks the complete games back out of such text. The
 * writer replays the moves on a copy of the start board, since a move's notation depends on the
 * position before it. The reader leans on the writer's layout: the Event tag first, a blank line
 * after the tags and another after the moves, and the result as the last word. A change to that
 * layout has to be made on both sides.
 */
#include "play/pgn.h"

#include <algorithm>

#include "game/attack.h"
#include "game/legal.h"
#include "game/rule.h"
#include "util/number.h"

namespace {

constexpr std::size_t PGN_LINE_LIMIT = 80;

char file_letter(int file) { return static_cast<char>('a' + file); }
char rank_digit(int rank) { return static_cast<char>('1' + rank); }

// Only the low 12 bits count: 0x1234 and 0x5234 compare equal.
bool same_squares(Move a, Move b) { return (a & 0xFFF) == (b & 0xFFF); }

// The file, the rank or both of the origin, as far as needed to tell the move from the
// other legal moves of the same kind of man to the same square.
std::string disambiguation(const Board& b, Move move, const std::vector<Move>& legal) {
  const Square from = move_from(move), to = move_to(move);
  const Piece kind = b.squares[from].piece;
  bool clash = false, same_file = false, same_rank = false;
  for (Move m : legal) {
    const Square other = move_from(m);
    // Castling has its own notation, so it never competes for a square with an ordinary move.
    if (move_to(m) != to || other == from || b.squares[other].piece != kind || is_castling(b, m)) continue;
    clash = true;
    same_file |= file_of(other) == file_of(from);
    same_rank |= rank_of(other) == rank_of(from);
  }
  std::string text;
  if (!clash) return text;
  // The file is preferred even when a rival shares neither file nor rank: knights on b1 and f3
  // that both reach d2 give Nbd2. Rooks on a1 and a5 going to a3 need the rank, R1a3. The full
  // square is left for rivals on both: with queens on h4, e4 and h1, the move from h4 to e1 is
  // Qh4e1.
  if (!same_file) return text + file_letter(file_of(from));
  if (!same_rank) return text + rank_digit(rank_of(from));
  return square_to_text(from);
}

std::string check_suffix(const Board& b, Move move) {
  Board after = b;
  make_move(after, move);
  // Legal moves are generated only after a check, so stalemate gets no suffix.
  if (!check_info(after).in_check()) return "";
  return legal_moves(after).empty() ? "#" : "+";
}

const char* result_text(GameResult r) {
  switch (r) {
    case GameResult::WhiteWins: return "1-0";
    case GameResult::BlackWins: return "0-1";
    case GameResult::Draw: break;
  }
  return "1/2-1/2";
}

// The Termination tag's standard values.
const char* termination_text(EndReason end) {
  switch (end) {
    case EndReason::AdjudicatedWin:
    case EndReason::AdjudicatedDraw: return "adjudication";
    case EndReason::TimeForfeit: return "time forfeit";
    case EndReason::Interrupted: return "unterminated";
    default: return "normal";
  }
}

std::string tag(std::string_view name, std::string_view value) {
  std::string text = "[";
  text += name;
  text += " \"";
  for (char c : value) {
    // A bare quote would end the value early, and a bare backslash would be read as an escape.
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"]\n";
}

// Joins the tokens with single spaces into lines of at most PGN_LINE_LIMIT characters.
std::string wrap_tokens(const std::vector<std::string>& tokens) {
  std::string text, line;
  for (const std::string& token : tokens) {
    // The 1 is the joining space: a line of 75 takes a token of 4 (80 in all) but not one of 5.
    // Tokens are never split, so a move number stays with its move, and a token over the limit
    // gets a line to itself.
    if (!line.empty() && line.size() + 1 + token.size() > PGN_LINE_LIMIT) {
      text += line + '\n';
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += token;
  }
  return text + line + '\n';
}

}  // namespace

std::string move_to_san(const Board& b, Move move) {
  const std::vector<Move> legal = legal_moves(b);
  // A move whose squares match no legal move gives an empty string.
  if (std::none_of(legal.begin(), legal.end(), [&](Move m) { return same_squares(m, move); })) return "";
  const Square from = move_from(move), to = move_to(move);
  const Piece kind = b.squares[from].piece;
  std::string text;
  if (is_castling(b, move)) {
    // King and target stand on one rank, so the higher square number means the king's side.
    text = to > from ? "O-O" : "O-O-O";
  } else if (kind == Pawn) {
    // En passant lands on an empty square, so the target's side alone would miss it. A plain push
    // can't reach that square, because the enemy pawn that just passed over it stands in the way.
    const bool capture = b.squares[to].side == opponent(b.side_to_move) || (b.has_ep && to == b.ep_square);
    // A pawn capture names its origin file every time, as in exd5, which is why pawns skip
    // disambiguation.
    if (capture) text = std::string{file_letter(file_of(from)), 'x'};
    text += square_to_text(to);
    if (on_last_rank(to)) text += std::string{'=', PIECE_LETTERS[promotion_piece(move)]};
  } else {
    text = PIECE_LETTERS[kind];
    text += disambiguation(b, move, legal);
    if (b.squares[to].side == opponent(b.side_to_move)) text += 'x';
    text += square_to_text(to);
  }
  return text + check_suffix(b, move);
}

std::string pgn_date(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y.%m.%d", &local);
  return text;
}

std::string write_pgn(const PgnGame& g) {
  const std::string fen = board_to_fen(g.start, g.start_move_number);
  // A Chess960 game gets its FEN even from the usual start position.
  const bool set_up = g.chess960 || fen != START_FEN;
  std::string text = tag("Event", g.event) + tag("Site", g.site) + tag("Date", g.date) + tag("Round", g.round) +
                     tag("White", g.white) + tag("Black", g.black) + tag("Result", result_text(g.result));
  if (g.chess960) text += tag("Variant", "Chess960");
  if (set_up) text += tag("SetUp", "1") + tag("FEN", fen);
  text += tag("Termination", termination_text(g.end));
  text += tag("PlyCount", std::to_string(g.moves.size()));
  for (const auto& [name, value] : g.extra_tags) text += tag(name, value);
  text += '\n';

  std::vector<std::string> tokens;
  Board board = g.start;
  int number = g.start_move_number;
  for (std::size_t i = 0; i < g.moves.size(); ++i) {
    // The notation must be taken before make_move below changes the board.
    const std::string san = move_to_san(board, g.moves[i]);
    // White's moves carry the number, "12. Nf3". Black's carry it only when Black opens the game,
    // "12... Nf6".
    if (board.side_to_move == White) tokens.push_back(std::to_string(number) + ". " + san);
    else if (i == 0) tokens.push_back(std::to_string(number) + "... " + san);
    else tokens.push_back(san);
    if (board.side_to_move == Black) ++number;
    make_move(board, g.moves[i]);
  }
  tokens.push_back(std::string{"{"} + end_reason_text(g.end) + "}");
  tokens.push_back(result_text(g.result));
  // The extra newline makes the blank line by which whole_pgn_games knows that the move text is
  // complete.
  return text + wrap_tokens(tokens) + '\n';
}

// Cuts the text at each Event tag and keeps a piece only if both its blank lines are there and its
// last word equals its Result tag. The views point into `text`, which must outlive them.
std::vector<std::string_view> whole_pgn_games(std::string_view text) {
  constexpr std::string_view OPENING = "[Event \"", RESULT_TAG = "\n[Result \"";
  std::vector<std::string_view> games;
  for (std::size_t from = text.find(OPENING); from != std::string_view::npos;) {
    const std::size_t next = text.find(OPENING, from + 1);
    const std::string_view piece = text.substr(from, next == std::string_view::npos ? next : next - from);
    // Moved on before the checks, so that each `continue` below goes to the next piece.
    from = next;
    // The tags and the move text each end with a blank line; after them the piece may
    // hold the first bytes of a torn game's Event tag, which are not part of this game.
    const std::size_t tags_end = piece.find("\n\n");
    // The npos test matters: npos + 2 would wrap round to 1 and search from near the start.
    const std::size_t moves_end = tags_end == std::string_view::npos ? tags_end : piece.find("\n\n", tags_end + 2);
    if (moves_end == std::string_view::npos) continue;
    // The closing blank line stays in, so joined games reproduce an undamaged text byte for byte.
    const std::string_view game = piece.substr(0, moves_end + 2);
    const std::size_t value = game.find(RESULT_TAG);
    const std::size_t end = value == std::string_view::npos ? value : game.find('"', value + RESULT_TAG.size());
    if (end == std::string_view::npos) continue;
    const std::string_view result = game.substr(value + RESULT_TAG.size(), end - value - RESULT_TAG.size());
    const std::string_view body = game.substr(0, game.size() - 2);
    // With no space in the line, rfind gives npos and adding 1 gives 0, so a result wrapped onto
    // its own line is still compared whole.
    const std::string_view line = body.substr(body.rfind('\n') + 1);
    if (!result.empty() && line.substr(line.rfind(' ') + 1) == result) games.push_back(game);
  }
  return games;
}

std::string whole_games(std::string_view text) {
  std::string games;
  for (std::string_view game : whole_pgn_games(text)) games += game;
  return games;
}

std::optional<uint64_t> pgn_round(std::string_view game) {
  // The leading newline ties the match to the start of a line, so the same words inside another
  // tag's value don't count.
  constexpr std::string_view ROUND_TAG = "\n[Round \"";
  const std::size_t value = game.find(ROUND_TAG);
  if (value == std::string_view::npos) return std::nullopt;
  const std::size_t from = value + ROUND_TAG.size();
  const std::size_t end = game.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  // `[Round "15"]` gives 15; a value that doesn't parse as a number gives nullopt, like a missing
  // tag.
  return parse_decimal<uint64_t>(game.substr(from, end - from));
}
