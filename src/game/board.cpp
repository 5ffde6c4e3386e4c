/*
 * Reads FEN text into a board and writes it back, and also supplies the position key, the upkeep
 * of the key history and the test for dead material. Parsing starts from an empty board and goes
 * in a fixed order, because castling rights need the kings and rooks placed, and the en-passant
 * square needs the side to move. The first failed check ends it: the caller gets a board without
 * men whose side to move is NoSide, and the reason if it passed a string for it. The writers work
 * from the board alone.
 */
#include "game/board.h"

#include <cstring>
#include <vector>

#include "game/attack.h"
#include "game/rule.h"
#include "util/io.h"

// Side to move, castling rights and en passant are not in `hash` but mixed in here. Rights are
// keyed by the rook's square, so two rooks on the same wing give different keys.
uint64_t Board::position_key() const {
  const Tables& t = tables();
  uint64_t key = hash ^ t.side_keys[side_to_move];
  for (Bitboard rooks = castle_rooks; rooks;) key ^= t.castle_keys[pop_lsb(rooks)];
  if (has_ep) key ^= t.en_passant_keys[ep_square];
  return key;
}

// Only for a full history: the count is set to one below capacity whatever it was before. The
// ranges overlap, hence memmove.
void Board::drop_oldest_key() {
  std::memmove(history.items, history.items + 1, (HISTORY_CAPACITY - 1) * sizeof(uint64_t));
  history.count = HISTORY_CAPACITY - 1;
}

void trim_history(Board& board) {
  // Positions from before the last irreversible move cannot recur, so only the newest keys are
  // kept. With 40 keys and 12 reversible plies, the first 28 go and the rest move to the front.
  std::size_t keep = board.reversible_plies < board.history.size() ? board.reversible_plies
                                                                    : board.history.size();
  std::size_t drop = board.history.size() - keep;
  std::memmove(board.history.items, board.history.items + drop, keep * sizeof(uint64_t));
  board.history.count = static_cast<uint16_t>(keep);
}

namespace {

// Says what is wrong with the FEN, for a caller that asked (`fault && refuse(...)`: no
// text is made for one that did not), and refuses it.
bool refuse(std::string* fault, const std::string& why) {
  *fault = why;
  // A null `fault` also makes `fault && refuse(...)` false, so callers return the same result with
  // or without a message.
  return false;
}

const char* side_name(Side s) { return s == White ? "white" : "black"; }

// A rank by its number in the text, 8 first.
std::string rank_text(int r) { return std::to_string(r + 1); }

// A character of the text as a message shows it: 'x', or a byte that is not printable
// ASCII by its code.
std::string char_text(char c) {
  if (c > ' ' && c <= '~') return std::string("'") + c + "'";
  static const char* const HEX = "0123456789ABCDEF";
  // Unsigned, since a byte above 0x7F could be negative as a char and index outside HEX. 0xE9
  // gives the digits E and 9.
  const auto byte = static_cast<unsigned char>(c);
  return std::string("the byte 0x") + HEX[byte >> 4] + HEX[byte & 15];
}

bool read_placement(Board& b, std::string_view field, std::string* fault) {
  int f = 0, r = 7;
  for (char c : field) {
    if (c == '/') {
      f = 0;
      --r;
    } else if (c >= '0' && c <= '9') {
      f += c - '0';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      Side side = c >= 'a' ? Black : White;
      // Checked before the man is placed: a negative rank would give a square off the board.
      if (r < 0) return fault && refuse(fault, "the placement has more than 8 ranks");
      if (f < 0 || f > 7) return fault && refuse(fault, "rank " + rank_text(r) + " has more than 8 squares");
      char upper = static_cast<char>(side == Black ? c - 'a' + 'A' : c);
      // The position in PIECE_LETTERS is the piece's value, so the string must keep the order of
      // the Piece enum.
      const char* letter = std::strchr(PIECE_LETTERS, upper);
      if (letter == nullptr) return fault && refuse(fault, char_text(c) + " is not a piece letter");
      Piece kind = static_cast<Piece>(letter - PIECE_LETTERS);
      // The pawn attack shifts rely on no pawn standing on these ranks.
      if (kind == Pawn && (r == 0 || r == 7)) return fault && refuse(fault, "a pawn on rank " + rank_text(r));
      b.put_piece(kind, side, make_square(f, r));
      ++f;
    } else {
      return fault && refuse(fault, char_text(c) + " in the placement is not a piece letter, a digit or '/'");
    }
  }
  // r is the rank being read, so ending at r = 2 means that six ranks were given.
  if (r > 0) return fault && refuse(fault, "the placement has " + std::to_string(8 - r) + " ranks, not 8");
  if (r < 0) return fault && refuse(fault, "the placement has more than 8 ranks");
  if (f != 8) return fault && refuse(fault, "rank 1 has " + std::to_string(f) + " squares, not 8");
  return true;
}

// Relies on parse_fen having counted exactly one king per side. A letter without a matching rook
// is an error, while an ambiguous one is accepted without granting anything.
bool read_castling(Board& b, std::string_view field, std::string* fault) {
  if (field == "-") return true;
  for (char c : field) {
    Side side = c >= 'a' && c <= 'z' ? Black : White;
    Bitboard home = home_rank(side);
    Square king = b.king_square(side);
    const auto right = [c] { return "castling right " + char_text(c); };
    if (!has(home, king))
      return fault && refuse(fault, right() + ": the " + side_name(side) + " king is not on its first rank");
    Bitboard rooks = b.pieces_of(side, Rook) & home;
    char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    Bitboard candidates;
    // Squares are numbered file by file, so on the home rank a higher bit is a higher file. With
    // the king on e1, square 32, K keeps the rooks above bit 32 and Q those below it. For a king
    // on h8 the shift drops the bit out, the mask covers the whole board and no candidate is left.
    if (lower == 'k')
      candidates = rooks & ~((bit(king) << 1) - 1);
    else if (lower == 'q')
      candidates = rooks & (bit(king) - 1);
    else if (lower >= 'a' && lower <= 'h')
      candidates = rooks & file_mask(lower - 'a');
    else
      return fault && refuse(fault, right() + " is not K, Q, k, q or a file letter");
    if (candidates == 0) return fault && refuse(fault, right() + ": no " + side_name(side) + " rook for it");
    // With two rooks on the named wing, K or Q does not say which one is meant; a file letter
    // does.
    if (!more_than_one(candidates)) b.castle_rooks |= candidates;
  }
  return true;
}

bool read_en_passant(Board& b, std::string_view field, std::string* fault) {
  if (field == "-") return true;
  if (field.size() != 2 || field[0] < 'a' || field[0] > 'h' || field[1] < '1' || field[1] > '8')
    return fault && refuse(fault, "en passant '" + std::string(field) + "' is not a square or '-'");
  // The rank is the low part of the square number, so `s ^ 1` below is the neighbour on the same
  // file: e6 (37) gives e5 (36), and e3 (34) gives e4 (35), where the pawn that just moved stands.
  Square s = make_square(field[0] - 'a', field[1] - '1');
  Side us = b.side_to_move;
  // Only a square that an enemy double push has just passed over can be taken on: on
  // the right rank, empty, with the enemy pawn beyond it. Any other square would make an
  // en-passant capture remove a man that is not there.
  bool passed_over = rank_of(s) == (us == White ? 5 : 2) && b.square_is_empty(s) &&
                     has(b.pieces_of(opponent(us), Pawn), s ^ 1);
  // Looking from the square with the enemy's pawn attacks finds our pawns that attack it. Without
  // one the square is dropped, so the position gets the same key as with '-': after e2e4 with no
  // black pawn on d4 or f4, e3 is not kept.
  if (passed_over && (b.pieces_of(us, Pawn) & b.tables().pawn_attacks[opponent(us)][s])) {
    b.has_ep = true;
    b.ep_square = s;
  }
  return true;
}

std::string placement_text(const Board& b) {
  std::string text;
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const SquareContent c = b.squares[make_square(file, rank)];
      if (c.side == NoSide) {
        ++empty;
        continue;
      }
      // A run of empty squares is written when a man or the end of the rank closes it: a lone
      // black pawn on the d-file gives 3p4.
      if (empty) text += static_cast<char>('0' + empty);
      empty = 0;
      char letter = PIECE_LETTERS[c.piece];
      text += c.side == White ? letter : static_cast<char>(letter - 'A' + 'a');
    }
    if (empty) text += static_cast<char>('0' + empty);
    if (rank) text += '/';
  }
  return text;
}

// One side's rights, king side first, outermost rook first. K or Q only where the
// letter names a single rook, since a reader grants no right to an ambiguous one.
std::string castling_letters(const Board& b, Side s) {
  std::string text;
  if (!(b.castle_rooks & b.sides[s])) return text;
  // Takes in the rooks without a right too, because read_castling counts them when it looks for a
  // single candidate.
  const Bitboard home_rooks = b.pieces_of(s, Rook) & home_rank(s);
  const int king_file = file_of(b.king_square(s));
  Bitboard above = 0, below = 0;
  for (int file = 0; file < 8; ++file) {
    if (file > king_file) above |= file_mask(file);
    if (file < king_file) below |= file_mask(file);
  }
  auto add = [&](int file, Bitboard wing, char wing_letter) {
    if (!(b.castle_rooks & b.sides[s] & file_mask(file) & home_rank(s))) return;
    // With the king on e1, rooks on f1 and h1 and the right on h1 only, K would be ambiguous, so H
    // is written.
    const char letter = more_than_one(home_rooks & wing) ? static_cast<char>('A' + file) : wing_letter;
    text += s == White ? letter : static_cast<char>(letter - 'A' + 'a');
  };
  for (int file = 7; file > king_file; --file) add(file, above, 'K');
  for (int file = 0; file < king_file; ++file) add(file, below, 'Q');
  return text;
}

}  // namespace

Board empty_board(const Engine& engine) {
  Board b;
  std::memset(static_cast<void*>(&b), 0, sizeof b);
  // An empty square is marked by NoPiece and NoSide, so the squares are set explicitly after the
  // zeroing.
  for (SquareContent& c : b.squares) c = {NoPiece, NoSide};
  b.engine = &engine;
  b.side_to_move = White;
  return b;
}

Board parse_fen(std::string_view text, const Engine& engine, std::string* fault) {
  Board b = empty_board(engine);
  Board refused = b;
  // Copied before anything is read, so a refusal does not hand out a half-filled board. Callers
  // recognise it by NoSide.
  refused.side_to_move = NoSide;

  // Fields past the fourth (the move counters) are ignored.
  std::vector<std::string_view> fields = split_words(text);
  if (fields.size() < 4) {
    if (fault)
      *fault = fields.empty() ? std::string("no fields")
                              : std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                                    ", not the 4 of placement, side to move, castling and en passant";
    return refused;
  }
  if (!read_placement(b, fields[0], fault)) return refused;
  if (fields[1] == "w") {
    b.side_to_move = White;
  } else if (fields[1] == "b") {
    b.side_to_move = Black;
  } else {
    if (fault) *fault = "side to move '" + std::string(fields[1]) + "' is not w or b";
    return refused;
  }
  // Must precede the castling field, which asks for each side's king square.
  for (Side side : {White, Black}) {
    const int kings = popcount(b.pieces_of(side, King));
    if (kings != 1) {
      if (fault)
        *fault = kings == 0 ? std::string("no ") + side_name(side) + " king"
                            : std::to_string(kings) + " " + side_name(side) + " kings";
      return refused;
    }
  }
  if (!read_castling(b, fields[2], fault) || !read_en_passant(b, fields[3], fault)) return refused;

  // Comes last, when all men are placed. The side to move could otherwise capture the king at
  // once.
  Side them = opponent(b.side_to_move);
  if (is_attacked(b, b.pieces_of(them, King), b.side_to_move, b.occupied())) {
    if (fault) *fault = std::string("the side not to move is in check (the ") + side_name(them) + " king)";
    return refused;
  }
  return b;
}

std::string board_to_epd(const Board& b) {
  std::string text = placement_text(b);
  text += b.side_to_move == White ? " w " : " b ";
  const std::string castling = castling_letters(b, White) + castling_letters(b, Black);
  // White's letters come first; a lone '-' stands for no rights on either side.
  text += castling.empty() ? "-" : castling;
  text += ' ';
  text += b.has_ep ? square_to_text(b.ep_square) : "-";
  return text;
}

// The counters do not survive a round trip: parse_fen ignores them, so a board read back does not
// have this reversible count.
std::string board_to_fen(const Board& b, int fullmove_number) {
  return board_to_epd(b) + ' ' + std::to_string(b.reversible_plies) + ' ' + std::to_string(fullmove_number);
}

bool insufficient_material(const Board& board) {
  if (board.pieces[Pawn] | board.pieces[Rook] | board.pieces[Queen]) return false;
  const Bitboard minors = board.pieces[Knight] | board.pieces[Bishop];
  // Bare kings, or a single knight or bishop on the whole board.
  if (popcount(minors) <= 1) return true;
  // Only bishops, all on squares of one colour: no mate can ever be forced or even helped.
  const Bitboard bishops = board.pieces[Bishop];
  // Bishops on c1 and f8 both stand on dark squares and count as insufficient, whichever side owns
  // them; c1 and f1 do not. With two or more minor pieces, a knight among them makes the answer
  // false, even for two knights against a bare king.
  return !board.pieces[Knight] && ((bishops & DARK_SQUARES) == 0 || (bishops & ~DARK_SQUARES) == 0);
}
