/*
 * Generates moves from bitboards in two ways. The staged generators append pseudo-legal codes to a
 * MoveList, where a king may still step into attack and a pinned man may still leave its line, so
 * those moves need is_legal afterwards. legal_moves instead filters by pins and check targets as
 * it goes and fills a fresh vector. Both rest on squares numbered file * 8 + rank: shifting a set
 * by 1 pushes pawns, by 7 or 9 captures with them. Each stage that cuts the list must run before
 * the other stages of its node.
 */
#include "game/legal.h"

#include <algorithm>

#include "game/attack.h"

namespace {

// One rank towards the side's far end.
constexpr int forward(Side s) { return s == White ? 1 : -1; }

// Appends to a MoveList through a local end pointer, so that the stores of the moves
// (16-bit like the list's size) do not force the size to be reloaded after each one.
struct Appender {
  MoveList& list;
  Move* out;
  explicit Appender(MoveList& l) : list(l), out(l.moves + l.size) {}
  // Only here does the list learn its new size. While an Appender lives, list.size is stale, and a
  // second one on the same list would start at the old end and overwrite moves.
  ~Appender() { list.size = static_cast<uint16_t>(out - list.moves); }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  void push(Move m) {
    // Tested before the store, so exactly MOVE_LIST_CAPACITY moves fit; that count, 8192, also
    // fits the 16-bit size.
    if (out == list.moves + MOVE_LIST_CAPACITY) assertion_failed("!self.is_full()");
    *out++ = m;
  }
  void push_targets(Square from, Bitboard targets) {
    while (targets) push(make_move_code(from, pop_lsb(targets)));
  }
  void push_onto(Square to, Bitboard froms) {
    while (froms) push(make_move_code(pop_lsb(froms), to));
  }
};

// Pawn captures towards the lower file for every pawn, then towards the higher file. No
// file mask is needed: a shift only wraps from a rank the side's pawns never stand on.
inline void push_pawn_captures(Appender& out, Bitboard pawns, Bitboard targets, Side us) {
  // A white capture changes the square by 1 - 8 = -7 or 1 + 8 = 9, a black one by -9 or 7. From e4
  // (35) White reaches d5 (28) and f5 (44).
  const int lower = us == White ? 7 : 9, higher = us == White ? 9 : 7;
  for (Bitboard tos = (pawns >> lower) & targets; tos;) {
    Square to = pop_lsb(tos);
    out.push(make_move_code(static_cast<Square>(to + lower), to));
  }
  for (Bitboard tos = (pawns << higher) & targets; tos;) {
    Square to = pop_lsb(tos);
    out.push(make_move_code(static_cast<Square>(to - higher), to));
  }
}

// The flag decides, not the square: make_move clears only has_ep, so ep_square may hold an old
// value.
inline Bitboard ep_bit(const Board& b) { return b.has_ep ? bit(b.ep_square) : 0; }

// Pseudo-legal moves of the men of one kind in `movers` onto `targets` (slider attacks
// from the lookup, the same sets as the between test gives).
template <Piece Kind>
inline void push_kind_moves(Appender& out, const Board& b, Bitboard movers, Bitboard targets) {
  const Tables& t = b.tables();
  const Bitboard occ = b.occupied();
  // Intersecting with the side's own men lets a caller pass every square as `movers`.
  for (Bitboard men = b.pieces_of(b.side_to_move, Kind) & movers; men;) {
    Square from = pop_lsb(men);
    Bitboard reach;
    if constexpr (Kind == Knight || Kind == King)
      reach = t.piece_attacks[Kind][from];
    else if constexpr (Kind == Bishop)
      reach = bishop_attacks(t, from, occ);
    else if constexpr (Kind == Rook)
      reach = rook_attacks(t, from, occ);
    else
      reach = bishop_attacks(t, from, occ) | rook_attacks(t, from, occ);
    // piece_attacks ignores who stands where, so `targets` has to leave out the side's own men.
    out.push_targets(from, reach & targets);
  }
}

}  // namespace

namespace {

// The bodies of the generators, each appending through the caller's Appender, so that
// a stage made of several of them keeps one end pointer and makes no calls.
[[gnu::always_inline]] inline void push_moves_to(Appender& out, const Board& b, Bitboard movers, Bitboard targets) {
  push_kind_moves<Knight>(out, b, movers, targets);
  push_kind_moves<Bishop>(out, b, movers, targets);
  push_kind_moves<Rook>(out, b, movers, targets);
  push_kind_moves<Queen>(out, b, movers, targets);
  push_kind_moves<King>(out, b, movers, targets);
}

// Gives the moves push_moves_to gives for all men, in another order: a queen is visited twice,
// with the bishops for its diagonals and with the rooks for its straight lines. The side must have
// a king.
[[gnu::always_inline]] inline void push_piece_moves(Appender& out, const Board& b, Bitboard targets) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move;
  const Bitboard occ = b.occupied();
  const Bitboard queens = b.pieces_of(us, Queen);
  for (Bitboard men = b.pieces_of(us, Knight); men;) {
    Square from = pop_lsb(men);
    out.push_targets(from, t.piece_attacks[Knight][from] & targets);
  }
  for (Bitboard men = b.pieces_of(us, Bishop) | queens; men;) {
    Square from = pop_lsb(men);
    out.push_targets(from, bishop_attacks(t, from, occ) & targets);
  }
  for (Bitboard men = b.pieces_of(us, Rook) | queens; men;) {
    Square from = pop_lsb(men);
    out.push_targets(from, rook_attacks(t, from, occ) & targets);
  }
  Square k = b.king_square(us);
  out.push_targets(k, t.piece_attacks[King][k] & targets);
}

[[gnu::always_inline]] inline void push_pawn_pushes(Appender& out, const Board& b, Bitboard targets) {
  const Side us = b.side_to_move;
  const Bitboard empty = ~b.occupied();
  const Bitboard open = targets & empty;
  const int step = forward(us);
  const Bitboard pawns = b.pieces_of(us, Pawn);
  Bitboard singles = (us == White ? pawns << 1 : pawns >> 1) & open;
  while (singles) {
    Square to = pop_lsb(singles);
    out.push(make_move_code(static_cast<Square>(to - step), to));
  }
  Bitboard second = pawns & rank_mask(us == White ? 1 : 6);
  // Both squares must be empty, but only the landing square must be in `targets`, since a double
  // push can block a check that the single push does not. From e2 (33) the pawn passes 34 and
  // lands on 35.
  Bitboard doubles = us == White ? (((second << 1) & empty) << 1) : (((second >> 1) & empty) >> 1);
  doubles &= open;
  while (doubles) {
    Square to = pop_lsb(doubles);
    out.push(make_move_code(static_cast<Square>(to - 2 * step), to));
  }
}

inline void push_castles(Appender& out, const Board& b) {
  const Side us = b.side_to_move;
  // Castling is coded as the king moving to its own rook's square, so two rights give two distinct
  // moves.
  if (Bitboard rooks = b.castle_rooks & b.sides[us]) {
    const Square k = b.king_square(us);
    while (rooks) {
      Square rook = pop_lsb(rooks);
      if (can_castle(b, k, rook)) out.push(make_move_code(k, rook));
    }
  }
}

}  // namespace

void gen_moves_to(MoveList& list, const Board& b, Bitboard movers, Bitboard targets) {
  Appender out(list);
  push_moves_to(out, b, movers, targets);
}

void gen_captures(MoveList& list, const Board& b) {
  // The cut has to come before the Appender is built, because that reads list.size just once.
  list.cut();
  const Side us = b.side_to_move;
  const Bitboard enemy = b.sides[opponent(us)];
  Appender out(list);
  push_moves_to(out, b, b.sides[us], enemy);
  // The en-passant square is a target for pawns alone; for other men it is an ordinary empty
  // square.
  push_pawn_captures(out, b.pieces_of(us, Pawn), enemy | ep_bit(b), us);
}

void gen_piece_moves(MoveList& list, const Board& b, Bitboard targets) {
  Appender out(list);
  push_piece_moves(out, b, targets);
}

void gen_pawn_pushes(MoveList& list, const Board& b, Bitboard targets) {
  Appender out(list);
  push_pawn_pushes(out, b, targets);
}

void gen_castles(MoveList& list, const Board& b) {
  Appender out(list);
  push_castles(out, b);
}

void gen_quiets(MoveList& list, const Board& b) {
  const Bitboard empty = ~b.occupied();
  Appender out(list);
  push_castles(out, b);
  push_piece_moves(out, b, empty);
  push_pawn_pushes(out, b, empty);
}

// Appends without cutting the list. Men outside `movers` are ignored, en passant included.
void gen_captures_of(MoveList& list, const Board& b, Bitboard movers, Square target) {
  const Side us = b.side_to_move, them = opponent(us);
  const Bitboard attackers = attackers_of(b, target, us, b.occupied()) & movers;
  Appender out(list);
  // En passant takes the man on `target` but lands beside it: for a black pawn on e5 (36) the
  // en-passant square is e6 (37), and 36 ^ 37 is 1. Looking back from that square with the enemy's
  // pawn attacks finds our pawns that can take.
  if (b.has_ep && (target ^ b.ep_square) == 1)
    for (Bitboard men = b.pieces_of(us, Pawn) & movers & b.tables().pawn_attacks[them][b.ep_square]; men;)
      out.push(make_move_code(pop_lsb(men), b.ep_square));
  // Least valuable kind first, each kind lowest square first.
  for (int kind = Pawn; kind <= King; ++kind) out.push_onto(target, attackers & b.pieces[kind]);
}

void gen_evasion_captures(MoveList& list, const Board& b, Bitboard checkers) {
  list.cut();
  const Side us = b.side_to_move;
  const Square k = b.king_square(us);
  // With two checkers, taking one leaves the other, so only the king moves. It is masked out here
  // because its captures, of any enemy man and not just the checker, are added below and would
  // otherwise appear twice.
  if (checkers && !more_than_one(checkers)) gen_captures_of(list, b, b.sides[us] & ~bit(k), lsb(checkers));
  Appender out(list);
  out.push_targets(k, b.tables().piece_attacks[King][k] & b.sides[opponent(us)]);
}

void gen_evasion_quiets(MoveList& list, const Board& b, Bitboard checkers) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move;
  const Square k = b.king_square(us);
  const Bitboard empty = ~b.occupied();
  {
    // The inner scope ends this Appender, and so writes the size, before the calls further down
    // open their own.
    Appender out(list);
    out.push_targets(k, t.piece_attacks[King][k] & empty);
  }
  // No single block stops two checkers, and without a checker lsb would have no square to find.
  if (!checkers || more_than_one(checkers)) return;
  Bitboard blocks = empty & t.between[k][lsb(checkers)];
  // A checker next to the king leaves no square between, so only the king's steps remain.
  if (blocks == 0) return;
  // The king is masked out: it cannot block its own check, and its steps are already listed.
  gen_moves_to(list, b, b.sides[us] & ~bit(k), blocks);
  gen_pawn_pushes(list, b, blocks);
}

// Looks for direct checks by knights, bishops, rooks and queens, onto empty squares that no enemy
// pawn attacks; it does not seek discovered checks or pawn checks. Sliding attacks are symmetric,
// so looking out from the enemy king once per line type gives the checking squares for every
// slider.
void gen_quiet_checks(MoveList& list, const Board& b) {
  const Tables& t = b.tables();
  const Side us = b.side_to_move, them = opponent(us);
  const Bitboard occ = b.occupied();
  const Square e = b.king_square(them);
  const Bitboard safe = ~occ & ~pawn_attack_set(b.pieces_of(them, Pawn), them);
  // Squares from which each kind would see the enemy king, then the men that reach them.
  const Bitboard diagonal = safe & bishop_attacks(t, e, occ), straight = safe & rook_attacks(t, e, occ);
  Appender out(list);
  push_kind_moves<Knight>(out, b, ~Bitboard{0}, safe & t.piece_attacks[Knight][e]);
  push_kind_moves<Bishop>(out, b, ~Bitboard{0}, diagonal);
  push_kind_moves<Rook>(out, b, ~Bitboard{0}, straight);
  push_kind_moves<Queen>(out, b, ~Bitboard{0}, diagonal | straight);
}

bool has_legal_move(MoveList& list, const Board& b, const CheckInfo& info) {
  const uint16_t parent_start = list.start;
  // Opens a temporary node at the list's end, so that the cut inside gen_all spares the moves
  // below. If the parent owns 10 to 40, the trial moves lie from 40 up.
  list.start = list.size;
  gen_all(list, b, info);
  const std::span<const Move> moves = list.current();
  const bool found = std::any_of(moves.begin(), moves.end(),
                                 [&](Move m) { return is_legal(b, m, info.blockers, info.king_square); });
  // The size must go back first, while start still holds the old size; in the other order the
  // parent's moves would be cut off.
  list.size = list.start;
  list.start = parent_start;
  return found;
}

namespace {

inline void add_targets(std::vector<Move>& moves, Square from, Bitboard targets) {
  while (targets) moves.push_back(make_move_code(from, pop_lsb(targets)));
}

}  // namespace

// Filters each group while building it: unpinned men by the check targets, pinned men by their
// line as well. Castling and en passant by unpinned pawns get tests of their own.
std::vector<Move> legal_moves(const Board& b) {
  std::vector<Move> moves;
  moves.reserve(64);
  const Tables& t = b.tables();
  const Side us = b.side_to_move, them = opponent(us);
  const CheckInfo info = check_info(b);
  const Bitboard own = b.sides[us], enemy = b.sides[them], occ = own | enemy, empty = ~occ;
  const Square k = info.king_square;
  const Bitboard pinned = info.blockers & own;
  const Bitboard queens = b.pieces_of(us, Queen);

  // A knight's jump never stays on a line through the king, so a pinned knight has no move and no
  // later loop picks it up.
  for (Bitboard men = b.pieces_of(us, Knight) & ~pinned; men;) {
    Square from = pop_lsb(men);
    add_targets(moves, from, t.piece_attacks[Knight][from] & info.targets);
  }
  for (Bitboard men = (b.pieces_of(us, Bishop) | queens) & ~pinned; men;) {
    Square from = pop_lsb(men);
    add_targets(moves, from, bishop_attacks(t, from, occ) & info.targets);
  }
  for (Bitboard men = (b.pieces_of(us, Rook) | queens) & ~pinned; men;) {
    Square from = pop_lsb(men);
    add_targets(moves, from, rook_attacks(t, from, occ) & info.targets);
  }
  if (!info.in_check())
    for (Bitboard rooks = b.castle_rooks & own; rooks;) {
      Square rook = pop_lsb(rooks);
      if (can_castle(b, k, rook)) moves.push_back(make_move_code(k, rook));
    }
  add_targets(moves, k, safe_king_squares(b, us));

  // Pawns off the pin lines: captures (lower file, then higher), single and double pushes.
  const Bitboard pawns = b.pieces_of(us, Pawn) & ~pinned;
  const Bitboard capturable = (enemy | ep_bit(b)) & info.pawn_targets;
  const int lower = us == White ? 7 : 9, higher = us == White ? 9 : 7, step = forward(us);
  for (int pass = 0; pass < 2; ++pass) {
    Bitboard tos = (pass == 0 ? pawns >> lower : pawns << higher) & capturable;
    while (tos) {
      Square to = pop_lsb(tos);
      Move m = make_move_code(static_cast<Square>(pass == 0 ? to + lower : to - higher), to);
      // En passant removes two pawns from one rank at once, which can open that rank to the king
      // although neither pawn is pinned, hence the full test.
      if (b.has_ep && to == b.ep_square && !is_legal(b, m, info.blockers, k)) continue;
      moves.push_back(m);
    }
  }
  // Kept free of pawn_targets because the doubles grow from this set: in check, e3 may be useless
  // while e4 blocks.
  Bitboard singles = (us == White ? pawns << 1 : pawns >> 1) & empty;
  for (Bitboard tos = singles & info.pawn_targets; tos;) {
    Square to = pop_lsb(tos);
    moves.push_back(make_move_code(static_cast<Square>(to - step), to));
  }
  // A single push that reached this rank started from the pawns' home rank, and its square is
  // already known to be empty.
  Bitboard doubles = singles & rank_mask(us == White ? 2 : 5);
  doubles = (us == White ? doubles << 1 : doubles >> 1) & empty & info.pawn_targets;
  while (doubles) {
    Square to = pop_lsb(doubles);
    moves.push_back(make_move_code(static_cast<Square>(to - 2 * step), to));
  }

  // Pinned men move only along the line through the king.
  for (Bitboard men = (b.pieces_of(us, Bishop) | queens) & pinned & t.piece_attacks[Bishop][k]; men;) {
    Square from = pop_lsb(men);
    // The man's attacks meet the king's diagonals only on the pin line, since its other diagonal
    // never crosses them.
    add_targets(moves, from, info.targets & t.piece_attacks[Bishop][k] & bishop_attacks(t, from, occ));
  }
  // A queen pinned on a straight line is handled here, one pinned on a diagonal above. A rook
  // pinned on a diagonal matches neither loop and cannot move.
  for (Bitboard men = (b.pieces_of(us, Rook) | queens) & pinned & t.piece_attacks[Rook][k]; men;) {
    Square from = pop_lsb(men);
    add_targets(moves, from, info.targets & t.piece_attacks[Rook][k] & rook_attacks(t, from, occ));
  }
  for (Bitboard men = b.pieces_of(us, Pawn) & pinned; men;) {
    Square from = pop_lsb(men);
    // The two tables cover both sides of the pawn, towards the king and away from it.
    Bitboard line = t.beyond[k][from] | t.between[k][from];
    Bitboard reach = (t.pawn_attacks[us][from] & (enemy | ep_bit(b))) | (t.pawn_pushes[us][from] & empty);
    Bitboard tos = reach & line & info.pawn_targets;
    while (tos) {
      Square to = pop_lsb(tos);
      // This matters for the double push, whose passed square must be empty too; a single step or
      // a capture has nothing between.
      if ((t.between[from][to] & occ) == 0) moves.push_back(make_move_code(from, to));
    }
  }
  return moves;
}
