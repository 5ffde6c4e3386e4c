/*
 * Works out checks, pins and attacked squares with bitboard sets, and decides from them whether a
 * move may be played. A caller takes a CheckInfo from check_info first; its targets go into
 * is_pseudo_legal, its blockers and king square into the legality test. The order matters, because
 * is_legal_full takes a man's reach and empty lines for granted. Squares count up the files: +1 is
 * one rank up, +8 one file to the right.
 */
#include "game/attack.h"

CheckInfo check_info(const Board& b) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move, them = opponent(us);
  const Bitboard own = b.sides[us], enemy = b.sides[them], occ = own | enemy;
  const Square k = b.king_square(us);

  CheckInfo info;
  info.king_square = k;
  info.blockers = 0;
  info.checkers = ((b.pieces[Pawn] & t.pawn_attacks[us][k]) | (b.pieces[Knight] & t.piece_attacks[Knight][k])) & enemy;
  info.targets = info.checkers ? info.checkers : ~own;

  Bitboard sliders = (((b.pieces[Bishop] | b.pieces[Queen]) & t.piece_attacks[Bishop][k]) |
                      ((b.pieces[Rook] | b.pieces[Queen]) & t.piece_attacks[Rook][k])) &
                     enemy;
  while (sliders) {
    Square slider = pop_lsb(sliders);
    // piece_attacks ignores men in the way, so the men between decide: none means check, exactly
    // one is a blocker. Two or more are not recorded, which is why is_legal_full needs its own
    // en-passant test.
    Bitboard screen = t.between[k][slider] & occ;
    if (screen == 0) {
      info.checkers |= bit(slider);
      info.targets &= t.between[k][slider] | bit(slider);
    } else if (!more_than_one(screen)) {
      info.blockers |= screen;
    }
  }
  // Against two checkers only the king can move. Two pawns or knights check at once only
  // in a position no game reaches, but a FEN may give one.
  if (more_than_one(info.checkers)) info.targets = 0;
  info.pawn_targets = info.targets;
  // Taking en passant answers a pawn's check only when the checker is the pawn that has
  // just advanced two squares; a FEN may give an en-passant square beside another pawn's
  // check.
  if (b.has_ep && !more_than_one(info.checkers)) {
    // After e7-e5 the pawn stands on square 36 and ep_square is 37, so for White the pawn is one
    // lower.
    Square advanced = static_cast<Square>(us == White ? b.ep_square - 1 : b.ep_square + 1);
    if (has(info.checkers & b.pieces[Pawn], advanced)) info.pawn_targets |= bit(b.ep_square);
  }
  return info;
}

bool is_attacked(const Board& b, Bitboard squares, Side side, Bitboard occupancy) {
  if (pawn_attack_set(b.pieces_of(side, Pawn), side) & squares) return true;
  if ((b.sides[side] & ~b.pieces[Pawn]) == 0) return false;
  while (squares)
    if (attackers_of(b, pop_lsb(squares), side, occupancy)) return true;
  return false;
}

bool can_castle(const Board& b, Square king, Square rook) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move;
  if (t.between[king][rook] & b.occupied()) return false;
  const Square(&targets)[2] = t.castle_targets[us][rook > king ? 1 : 0];
  // King and rook are lifted off, since they may cross or stand on each other's squares and a
  // moved rook can uncover an attack: with king c1, rook b1 and an enemy rook on a1, castling
  // fails although the king stays on c1.
  const Bitboard others = b.occupied() & ~bit(king) & ~bit(rook);
  const Bitboard king_path = t.between[king][targets[0]] | bit(targets[0]);
  const Bitboard rook_path = t.between[rook][targets[1]] | bit(targets[1]);
  if ((king_path | rook_path) & others) return false;
  return !is_attacked(b, king_path | bit(king), opponent(us), others);
}

bool is_pseudo_legal(const Board& b, Move move, Bitboard targets, Bitboard pawn_targets) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move;
  const Square from = move_from(move), to = move_to(move);
  const SquareContent mover = b.squares[from];
  if (mover.side != us) return false;
  const bool onto_own = b.squares[to].side == us;
  // Castling is coded as the king moving onto its own rook, so it must be settled before onto_own
  // refuses the move.
  if (mover.piece == King && onto_own && has(b.castle_rooks & b.pieces[Rook], to))
    return can_castle(b, from, to);

  Bitboard reach;
  if (mover.piece == Pawn) {
    Bitboard enemy = b.sides[opponent(us)] | (b.has_ep ? bit(b.ep_square) : 0);
    reach = (t.pawn_pushes[us][from] & ~b.occupied()) | (t.pawn_attacks[us][from] & enemy);
  } else {
    reach = t.piece_attacks[mover.piece][from];
  }
  if (!has(reach, to) || onto_own) return false;
  if (mover.piece == Pawn) {
    if (!has(targets | pawn_targets, to)) return false;
  } else if (mover.piece != King && !has(targets, to)) {
    return false;
  }
  return (t.between[from][to] & b.occupied()) == 0;
}

bool is_legal_full(const Board& b, Move move, Bitboard blockers, Square king) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move, them = opponent(us);
  const Square from = move_from(move), to = move_to(move);

  if (from == king) {
    Square destination = to;
    if (b.squares[to].side == us) destination = t.castle_targets[us][to > from ? 1 : 0][0];
    // The king is taken off the board so that it does not shield the square behind it: checked by
    // a rook on e8, a king on e4 may not step back to e3.
    Bitboard occ = b.occupied() ^ bit(king);
    return attackers_of(b, destination, them, occ) == 0;
  }
  if (blockers & bit(from)) return has(t.beyond[king][from] | t.between[king][from], to);
  if (b.has_ep && to == b.ep_square && b.squares[from].piece == Pawn && rank_of(king) == rank_of(from)) {
    // An en-passant capture takes two pawns off the king's rank at once. With king a5, pawns d5
    // and e5 and a rook on h5, neither pawn is a blocker, so the rank is looked at again without
    // both; to ^ 1 is the captured pawn, e6 (37) giving e5 (36).
    Bitboard rank = t.rank_masks[from];
    Bitboard rooks = (b.pieces[Rook] | b.pieces[Queen]) & b.sides[them] & rank;
    Bitboard occ = b.occupied() & ~bit(from) & ~bit(to ^ 1);
    return (rook_attacks(t, king, occ) & rooks) == 0;
  }
  return true;
}

Bitboard safe_king_squares(const Board& b, Side side) {
  const Tables& t = b.tables();
  const Side them = opponent(side);
  const Square k = b.king_square(side);
  Bitboard safe = t.piece_attacks[King][k] & ~b.sides[side] &
                  ~pawn_attack_set(b.pieces_of(them, Pawn), them);
  const Bitboard occ = b.occupied() & ~bit(k);
  for (int kind = Knight; kind <= King && safe; ++kind) {
    Bitboard near = b.pieces_of(them, static_cast<Piece>(kind)) & t.king_area_reach[k][kind];
    while (near) {
      Square from = pop_lsb(near);
      safe &= ~piece_attacks_from(t, static_cast<Piece>(kind), from, occ);
    }
  }
  return safe;
}

bool quick_has_move(const Board& b, const CheckInfo& info) {
  if (info.in_check()) assertion_failed("!self.in_check()");
  const Side us = b.side_to_move;
  const Bitboard own = b.sides[us];
  if (own & ~b.pieces[Pawn] & ~b.pieces[King] & ~info.blockers) return true;
  Bitboard pawns = b.pieces_of(us, Pawn) & ~info.blockers;
  // Single pushes alone are tried for pawns; one that is open and in pawn_targets is legal, as the
  // pawn is no blocker.
  Bitboard ahead = us == White ? pawns << 1 : pawns >> 1;
  if (ahead & ~b.occupied() & info.pawn_targets) return true;
  return safe_king_squares(b, us) != 0;
}
