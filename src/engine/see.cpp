#include "engine/see.h"

#include "game/attack.h"
#include "util/fatal.h"

namespace {

// What the exchange on one square has reached: who is still on the board, which of them
// attack the target, what stands on the target now and who captures next.
struct Exchange {
  const Board& board;
  const Tables& tables;
  Square target;
  Bitboard occupancy;
  Score on_target;
  Side side;
  Bitboard attackers = 0;  // of both sides, among the men still on the board
};

// Takes the man on `from` off the board. Only the sliders on the line from the target
// through it can come into play behind it: a man off the target's lines (a knight)
// hides nothing, and the other kind of line does not pass through its square.
void remove_attacker(Exchange& x, Square from) {
  const Board& b = x.board;
  const Tables& t = x.tables;
  x.occupancy &= ~bit(from);
  x.attackers &= ~bit(from);
  const Bitboard queens = b.pieces[Queen];
  if (has(t.piece_attacks[Bishop][x.target], from))
    x.attackers |= (b.pieces[Bishop] | queens) & bishop_attacks(t, x.target, x.occupancy) & x.occupancy;
  else if (has(t.piece_attacks[Rook][x.target], from))
    x.attackers |= (b.pieces[Rook] | queens) & rook_attacks(t, x.target, x.occupancy) & x.occupancy;
}

Piece mover_of(const Board& board, Move move) {
  Square from = move_from(move);
  if (board.square_is_empty(from)) assertion_failed("!board.square_is_empty(from)");
  return board.squares[from].piece;
}

bool is_en_passant(const Board& board, Move move, Piece mover) {
  return mover == Pawn && board.has_ep && move_to(move) == board.ep_square;
}

bool is_promotion(Move move, Piece mover) { return mover == Pawn && on_last_rank(move_to(move)); }

// A piece pinned to its king may still capture along the pin line.
bool pinned_off_line(const Exchange& x, Square attacker) {
  const Tables& t = x.tables;
  Square king = x.board.king_square(x.side);
  if (attacker == king) return false;
  Bitboard ray = t.beyond[king][attacker];
  if (!ray) return false;
  Side enemy = opponent(x.side);
  bool diagonal = has(t.piece_attacks[Bishop][king], attacker);
  Bitboard sliders = x.board.pieces[Queen] | x.board.pieces[diagonal ? Bishop : Rook];
  Bitboard pinners = sliders & x.board.sides[enemy] & x.occupancy & ray;
  Bitboard without_attacker = x.occupancy & ~bit(attacker);
  while (pinners) {
    Square pinner = pop_lsb(pinners);
    if (t.between[pinner][king] & without_attacker) continue;
    return !has(t.between[king][attacker] | ray, x.target);
  }
  return false;
}

// The least valuable attacker of the side to capture that may capture on the target; 64
// when there is none.
Square least_valuable_attacker(const Exchange& x, Piece& kind) {
  const Bitboard attackers = x.attackers & x.board.sides[x.side];
  if (attackers == 0) return 64;
  for (int k = Pawn; k <= King; ++k) {
    Bitboard candidates = x.board.pieces[k] & attackers;
    while (candidates) {
      Square from = pop_lsb(candidates);
      if (pinned_off_line(x, from)) continue;
      kind = static_cast<Piece>(k);
      return from;
    }
  }
  return 64;
}

// The best the side to capture can gain on the target; it may always decline. The
// captures are played out first, each by the least valuable attacker; then, from the
// last one back, each side takes what its capture wins less what the reply wins, or
// nothing when that is below zero.
int exchange(Exchange& x) {
  int captured[32];  // each capture removes a man, so there are at most 32
  int count = 0;
  x.attackers = attackers_on(x.board, x.target, x.occupancy);
  for (;;) {
    Piece kind;
    Square from = least_valuable_attacker(x, kind);
    if (from == 64) break;
    captured[count++] = x.on_target;
    remove_attacker(x, from);
    x.on_target = PIECE_VALUES[kind];
    x.side = opponent(x.side);
  }
  int value = 0;
  while (count > 0) {
    const int gain = captured[--count] - value;
    value = gain > 0 ? gain : 0;
  }
  return value;
}

}  // namespace

Score see(const Board& board, Move move) {
  Piece mover = mover_of(board, move);
  Square to = move_to(move);
  int gain = board.square_is_empty(to) ? 0 : PIECE_VALUES[board.squares[to].piece];
  Exchange x{board, board.tables(), to, board.occupied() & ~bit(move_from(move)),
             PIECE_VALUES[mover], opponent(board.side_to_move)};
  if (is_promotion(move, mover)) {
    Score promoted = PIECE_VALUES[promotion_piece(move)];
    gain += promoted - 200;
    x.on_target = promoted;
  }
  return static_cast<Score>(gain - exchange(x));
}

bool is_safe(const Board& board, Move move) {
  Piece mover = mover_of(board, move);
  if (mover == King) return true;
  Square to = move_to(move);
  if (is_en_passant(board, move, mover)) return true;  // a pawn takes a pawn
  if (board.squares[to].side == opponent(board.side_to_move) &&
      PIECE_VALUES[board.squares[to].piece] >= PIECE_VALUES[mover])
    return true;
  return see(board, move) >= 0;
}

Score move_value(const Board& board, Move move) {
  Piece mover = mover_of(board, move);
  Square to = move_to(move);
  const SquareContent& victim = board.squares[to];
  if (mover == King && victim.side == board.side_to_move) return 50;  // castling
  int c = 0;
  if (is_en_passant(board, move, mover))
    c = PIECE_VALUES[Pawn] + 100;
  else if (victim.side != NoSide)
    c = PIECE_VALUES[victim.piece] + 100;
  if (is_promotion(move, mover)) return static_cast<Score>(PIECE_VALUES[promotion_piece(move)] - 150 + c);
  return static_cast<Score>(50 + c);
}
