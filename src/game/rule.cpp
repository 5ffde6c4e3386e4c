/*
 * Makes and takes back moves on a Board, and works out keys, checks and text for a move without
 * making it. Making saves in an UndoInfo what cannot be derived again and updates squares, sets
 * and hash together; taking back must run in reverse order, each move with its own UndoInfo.
 * key_after follows the same rules on a key alone, so a change to rights, en passant or castling
 * in make_move belongs there too. Castling is coded as the king moving onto its own rook, and the
 * text functions translate the usual two-square form.
 */
#include "game/rule.h"

namespace {

// Wings are 0 and 1, so 2 marks a move that was not castling; unmake_move branches on it.
constexpr uint8_t NO_WING = 2;

// Moves a man from `from` to the empty square `to`, keeping squares, sets and hash in step.
inline void shift_piece(Board& b, Square from, Square to) {
  SquareContent c = b.squares[from];
  Bitboard both = bit(from) | bit(to);
  b.squares[to] = c;
  b.squares[from] = {NoPiece, NoSide};
  // One XOR clears `from` and sets `to`, which needs `to` to be empty: a man of the same kind
  // there would have its bit cleared instead.
  b.pieces[c.piece] ^= both;
  b.sides[c.side] ^= both;
  const uint64_t* keys = b.tables().piece_keys[c.side][c.piece];
  b.hash ^= keys[from] ^ keys[to];
}

// Turns the man on `s` into `kind`, same side.
inline void change_piece(Board& b, Square s, Piece kind) {
  SquareContent& c = b.squares[s];
  const uint64_t(*keys)[64] = b.tables().piece_keys[c.side];
  b.pieces[c.piece] ^= bit(s);
  b.pieces[kind] ^= bit(s);
  b.hash ^= keys[c.piece][s] ^ keys[kind][s];
  // Set last, because `c` is a reference and the lines above still need the old kind.
  c.piece = kind;
}

// King and rook share a rank, so comparing squares compares files: from e1 (32), h1 (56) gives 1
// and a1 (0) gives 0.
inline uint8_t castle_wing(Square king, Square rook) { return rook > king ? 1 : 0; }

// Side and hash are not saved: the side is flipped back, and the hash returns when the placement
// helpers XOR the same keys again. The last four values describe a move without capture, castling
// or promotion until make_move fills them in.
UndoInfo saved_state(const Board& b) {
  return UndoInfo{b.castle_rooks, b.reversible_plies, b.has_ep, b.ep_square, b.last_capture,
                  b.last_capture_square, NoPiece, 0, NO_WING, false};
}

void restore_state(Board& b, const UndoInfo& u) {
  b.castle_rooks = u.castle_rooks;
  b.reversible_plies = u.reversible_plies;
  b.has_ep = u.has_ep;
  b.ep_square = u.ep_square;
  b.last_capture = u.last_capture;
  b.last_capture_square = u.last_capture_square;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// `key` is the full key of the position before the move. Legality is not tested here.
UndoInfo make_move(Board& b, Move move, uint64_t key) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move, them = opponent(us);
  const Square from = move_from(move), to = move_to(move);
  const Piece mover = b.squares[from].piece;
  const bool castling = mover == King && b.squares[to].side == us;

  // Taken before any field changes; the en-passant test below reads the old right from it, since
  // the board's flag is cleared by then.
  UndoInfo u = saved_state(b);
  b.push_history(key);

  b.reversible_plies += 1;
  b.has_ep = false;
  b.last_capture = false;
  b.side_to_move = them;
  // One mask covers a rook that leaves its square, a rook captured there and the rook being
  // castled with.
  b.castle_rooks &= ~(bit(from) | bit(to));

  if (!castling) {
    Square capture_square = to;
    // The pawn taken stands beside the landing square on the same file: e6 (37) gives e5 (36), and
    // e3 (34) gives e4 (35).
    if (mover == Pawn && u.has_ep && to == u.ep_square) capture_square = to ^ 1;
    if (b.squares[capture_square].side == them) {
      u.captured = b.squares[capture_square].piece;
      u.capture_square = capture_square;
      b.reversible_plies = 0;
      b.last_capture = true;
      // This is where the capturer lands, which in en passant differs from the victim's square.
      b.last_capture_square = to;
      // The victim must go before shift_piece, which needs an empty target.
      b.remove_piece(capture_square);
    }
    shift_piece(b, from, to);
  } else {
    uint8_t wing = castle_wing(from, to);
    Square king_target = t.castle_targets[us][wing][0], rook_target = t.castle_targets[us][wing][1];
    // Both men are lifted before either is placed, so every Chess960 arrangement works.
    b.remove_piece(to);
    b.remove_piece(from);
    b.put_piece(King, us, king_target);
    b.put_piece(Rook, us, rook_target);
    u.castle_wing = wing;
  }

  if (mover == King) {
    b.castle_rooks &= ~home_rank(us);
  } else if (mover == Pawn) {
    b.reversible_plies = 0;
    if (on_last_rank(to)) {
      change_piece(b, to, promotion_piece(move));
      u.promoted = true;
    } else if ((from ^ to) == 2) {
      // Only a double push makes the XOR 2: e2 to e4 is 33 ^ 35, and 35 ^ 1 = 34 is the passed e3.
      Square passed = to ^ 1;
      // The right is recorded only when an enemy pawn attacks the passed square; whether that pawn
      // is pinned is not considered.
      if (b.pieces_of(them, Pawn) & t.pawn_attacks[us][passed]) {
        b.has_ep = true;
        b.ep_square = passed;
      }
    }
  }
  return u;
}

uint64_t key_after(const Board& b, uint64_t key, Move move) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move, them = opponent(us);
  const Square from = move_from(move), to = move_to(move);
  const Piece mover = b.squares[from].piece;
  const uint64_t(*ours)[64] = t.piece_keys[us];

  // Takes out one side's key and puts in the other's.
  key ^= t.side_keys[us] ^ t.side_keys[them];
  if (b.has_ep) key ^= t.en_passant_keys[b.ep_square];
  Bitboard lost_rights = b.castle_rooks & (bit(from) | bit(to));
  if (mover == King) lost_rights |= b.castle_rooks & home_rank(us);
  for (; lost_rights;) key ^= t.castle_keys[pop_lsb(lost_rights)];

  if (mover == King && b.squares[to].side == us) {
    const uint8_t wing = castle_wing(from, to);
    // Equal squares cancel out: a king that castles from g1 to g1 XORs the same key twice.
    return key ^ ours[King][from] ^ ours[Rook][to] ^ ours[King][t.castle_targets[us][wing][0]] ^
           ours[Rook][t.castle_targets[us][wing][1]];
  }
  Square capture_square = to;
  if (mover == Pawn && b.has_ep && to == b.ep_square) capture_square = to ^ 1;
  const SquareContent victim = b.squares[capture_square];
  if (victim.side == them) key ^= t.piece_keys[them][victim.piece][capture_square];
  key ^= ours[mover][from];
  if (mover != Pawn) return key ^ ours[mover][to];
  if (on_last_rank(to)) return key ^ ours[promotion_piece(move)][to];
  key ^= ours[Pawn][to];
  // `b` is still the position before the move, but a double push captures nothing, so the enemy
  // pawns are the same as after it.
  if ((from ^ to) == 2 && (b.pieces_of(them, Pawn) & t.pawn_attacks[us][to ^ 1])) key ^= t.en_passant_keys[to ^ 1];
  return key;
}

uint64_t key_after_null(const Board& b, uint64_t key) {
  const Tables& t = b.tables();
  key ^= t.side_keys[White] ^ t.side_keys[Black];
  return b.has_ep ? key ^ t.en_passant_keys[b.ep_square] : key;
}

void unmake_move(Board& b, Move move, const UndoInfo& u) {
  const Side mover_side = opponent(b.side_to_move);
  const Square from = move_from(move), to = move_to(move);
  if (u.castle_wing == NO_WING) {
    // The pawn comes back first, so that shift_piece moves a pawn. The victim returns last, since
    // its square is usually the one the mover has just left.
    if (u.promoted) change_piece(b, to, Pawn);
    shift_piece(b, to, from);
    if (u.captured != NoPiece) b.put_piece(u.captured, opponent(mover_side), u.capture_square);
  } else {
    const Square(&targets)[2] = b.tables().castle_targets[mover_side][u.castle_wing];
    // Both men are lifted before either is placed, as targets and origins can overlap: a king on
    // f1 and a rook on g1 simply swap squares.
    b.remove_piece(targets[1]);
    b.remove_piece(targets[0]);
    b.put_piece(King, mover_side, from);
    b.put_piece(Rook, mover_side, to);
  }
  b.side_to_move = mover_side;
  // trim_history can have emptied the history after a move that reset reversible_plies, and the
  // count must not go below zero.
  if (!b.history.empty()) b.history.count -= 1;
  restore_state(b, u);
}

// A null move counts as reversible and keeps the castling rights, but the en-passant right lapses.
UndoInfo make_null_move(Board& b, uint64_t key) {
  UndoInfo u = saved_state(b);
  b.push_history(key);
  b.reversible_plies += 1;
  b.has_ep = false;
  b.last_capture = false;
  b.side_to_move = opponent(b.side_to_move);
  return u;
}

void unmake_null_move(Board& b, const UndoInfo& u) {
  b.side_to_move = opponent(b.side_to_move);
  if (!b.history.empty()) b.history.count -= 1;
  restore_state(b, u);
}

std::string square_to_text(Square s) {
  return {static_cast<char>('a' + file_of(s)), static_cast<char>('1' + rank_of(s))};
}

std::optional<Square> square_from_text(std::string_view text) {
  if (text.size() != 2 || text[0] < 'a' || text[0] > 'h' || text[1] < '1' || text[1] > '8')
    return std::nullopt;
  return make_square(text[0] - 'a', text[1] - '1');
}

// The mover is read from the board, so this must be called before the move is made.
std::string move_to_text(const Board& b, Move move) {
  const Square from = move_from(move), to = move_to(move);
  const Side us = b.side_to_move;
  const SquareContent mover = b.squares[from];
  if (b.engine->standard_castling && is_castling(b, move) && file_of(from) == 4) {
    // The king's two-square form, when the rook stands in its corner and the king's
    // c- or g-file target is free (otherwise the king-takes-rook form is the only one).
    bool queen_side = to < from;
    int rank = us == White ? 0 : 7;
    Square corner = make_square(queen_side ? 0 : 7, rank);
    Square target = make_square(queen_side ? 2 : 6, rank);
    if (to == corner && b.square_is_empty(target)) return square_to_text(from) + square_to_text(target);
  }
  std::string text = square_to_text(from) + square_to_text(to);
  if (mover.side != NoSide && mover.piece == Pawn && on_last_rank(to))
    text += lower(PIECE_LETTERS[promotion_piece(move)]);
  return text;
}

// Checks the form of the text, not whether the move is legal. Upper-case promotion letters are
// accepted, and ASCII characters after the fifth are ignored.
std::optional<Move> move_from_text(const Board& b, std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  std::optional<Square> from = square_from_text(text.substr(0, 2));
  std::optional<Square> to = square_from_text(text.substr(2, 2));
  if (!from || !to) return std::nullopt;

  int promotion = 0;
  if (text.size() > 4) {
    switch (lower(text[4])) {
      case 'n': promotion = promotion_field(Knight); break;
      case 'b': promotion = promotion_field(Bishop); break;
      case 'r': promotion = promotion_field(Rook); break;
      case 'q': promotion = promotion_field(Queen); break;
      default: return std::nullopt;  // p and k promote to nothing a game allows
    }
  }

  const Side us = b.side_to_move;
  // Files are 8 apart, so a two-file step is 16: e1g1 is 48 - 32, and with the right in place it
  // becomes e1 to h1 (56).
  if (b.engine->standard_castling && b.squares[*from].side == us && b.squares[*from].piece == King &&
      (*to - *from == 16 || *from - *to == 16) && b.square_is_empty(*to)) {
    // The king's two-square castling word: the rook is in the corner on that side, when
    // it still carries its right; otherwise the word stays a plain king move.
    Square corner = make_square(*to < *from ? 0 : 7, us == White ? 0 : 7);
    if (has(b.castle_rooks & b.pieces_of(us, Rook), corner)) return make_move_code(*from, corner);
  }
  return make_move_code(*from, *to, promotion);
}

// Packs the squares into bits 0 to 11, the promotion from bit 12, the captured kind plus one from
// bit 15 (0 means no capture) and the mover from bit 18. Castling records no capture, although its
// target square is occupied.
FullMove to_full_move(const Board& b, Move move) {
  const Square from = move_from(move), to = move_to(move);
  const Piece mover = b.squares[from].piece;
  uint32_t promotion = 0, captured = 0;
  if (!is_castling(b, move)) {
    if (mover == Pawn && b.has_ep && to == b.ep_square)
      captured = Pawn + 1;
    else if (!b.square_is_empty(to))
      captured = b.squares[to].piece + 1;
    if (mover == Pawn && on_last_rank(to)) promotion = promotion_field(promotion_piece(move));
  }
  return (move & 0xFFF) | (promotion << 12) | (captured << 15) | (static_cast<uint32_t>(mover) << 18);
}

bool gives_check(const Board& b, Move move) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move;
  const Square from = move_from(move), to = move_to(move);
  const Square king = b.king_square(opponent(us));
  // The start square counts as empty, so a pawn going from e7 to e8 as a queen checks a king on e5
  // through e7.
  const Bitboard occ = b.occupied() & ~bit(from);
  const Bitboard line = t.beyond[king][from] | t.between[king][from];

  // Discovered check: a slider of ours behind the mover, with nothing else in between.
  Bitboard diagonal = (b.pieces[Bishop] | b.pieces[Queen]) & t.piece_attacks[Bishop][king];
  Bitboard straight = (b.pieces[Rook] | b.pieces[Queen]) & t.piece_attacks[Rook][king];
  Bitboard behind = (diagonal | straight) & b.sides[us] & t.beyond[king][from];
  while (behind) {
    Square slider = pop_lsb(behind);
    // A mover that stays on the line through the king still shuts it, so only leaving the line
    // uncovers a check.
    if ((t.between[king][slider] & occ) == 0 && !has(line, to)) return true;
  }

  // Direct check from the man that will stand on `to`.
  Piece piece = b.squares[from].piece;
  // Without promotion, our pawn checks from the squares that an enemy pawn on the king's square
  // would attack.
  if (piece == Pawn) {
    if (on_last_rank(to))
      piece = promotion_piece(move);
    else
      return has(t.pawn_attacks[opponent(us)][king], to);
  }
  return has(t.piece_attacks[piece][king], to) && (t.between[king][to] & occ) == 0;
}
