// The pawn and piece terms of one side and the side loop over both.
//
// Every loop over a set runs lowest square first and every term goes to the sink in the
// order written here: the sum is single precision, so the order is part of the result.

#include "engine/eval/terms.h"

#include <utility>

#include "game/attack.h"

namespace {

constexpr Bitboard INNER_RANKS = 0x7E7E7E7E7E7E7E7E;   // off ranks 1 and 8

// Levels of the cumulative attack maps: each holds the ones before it.
enum AttackLevel { ByPawns, ByMinors, ByRooks, ByQueens, ByAll, ATTACK_LEVELS };

struct AttackMaps {
  Bitboard by[2][ATTACK_LEVELS];
  Bitboard doubles[2];  // squares attacked at least twice (two pawns count once)
};

// The frames and pawn sets of the evaluated side.
struct SideFrame {
  Side us;
  Side them;
  Square flip;      // relative square = x ^ flip
  Square own_flip;  // own-king frame
  Square opp_flip;  // enemy-king frame
  Square own_bucket;
  Square opp_bucket;
  Square enemy_king;
  Bitboard own_pawns;
  Bitboard their_pawns;
  Bitboard own_pawn_attacks;
  Bitboard their_pawn_attacks;
  Bitboard blocked;  // filled by the pawn terms, read by the bishop terms
};

Bitboard advance(Bitboard pawns, Side side) { return side == White ? pawns << 1 : pawns >> 1; }

// Files e to h fold onto d to a.
constexpr Square fold(Square s) { return s >= 32 ? 56 : 0; }

// One side's rows of the maps; C is a constant in each copy.
template <Side C>
[[gnu::always_inline]] inline void add_side_attacks(const Board& board, const Tables& t, AttackMaps& maps) {
  // The side's own sliders that move along the same line are seen through, so a battery
  // counts all the squares behind its front man. A bishop's attacks read only the
  // squares of its diagonals, so only the diagonal movers need be taken out for it (and
  // only the straight movers for a rook); the queen takes out each set for its own half.
  const Bitboard occupied = board.occupied();
  const Bitboard own = board.sides[C];
  const Bitboard queens = own & board.pieces[Queen];
  const Bitboard diagonal_view = occupied & ~(own & board.pieces[Bishop]) & ~queens;
  const Bitboard straight_view = occupied & ~(own & board.pieces[Rook]) & ~queens;
  Bitboard attacked = pawn_attack_set(own & board.pieces[Pawn], C);
  Bitboard twice = 0;
  maps.by[C][ByPawns] = attacked;
  const auto add = [&](Bitboard x) {
    twice |= attacked & x;
    attacked |= x;
  };
  for (Bitboard men = own & board.pieces[Knight]; men;) add(t.piece_attacks[Knight][pop_lsb(men)]);
  for (Bitboard men = own & board.pieces[Bishop]; men;) add(bishop_attacks(t, pop_lsb(men), diagonal_view));
  maps.by[C][ByMinors] = attacked;
  for (Bitboard men = own & board.pieces[Rook]; men;) add(rook_attacks(t, pop_lsb(men), straight_view));
  maps.by[C][ByRooks] = attacked;
  for (Bitboard men = queens; men;) {
    const Square from = pop_lsb(men);
    add(bishop_attacks(t, from, diagonal_view) | rook_attacks(t, from, straight_view));
  }
  maps.by[C][ByQueens] = attacked;
  add(t.piece_attacks[King][board.king_square(C)]);
  maps.by[C][ByAll] = attacked;
  maps.doubles[C] = twice;
}

AttackMaps build_attack_maps(const Board& board, const Tables& t) {
  AttackMaps maps;
  add_side_attacks<White>(board, t, maps);
  add_side_attacks<Black>(board, t, maps);
  return maps;
}

// Inlined into add_side, where the side is a constant.
[[gnu::always_inline]] inline SideFrame make_frame(const Board& board, Side us) {
  SideFrame f;
  f.us = us;
  f.them = opponent(us);
  f.flip = us == White ? 0 : 7;
  const Square own_king = board.king_square(us);
  f.enemy_king = board.king_square(f.them);
  f.own_flip = fold(own_king) | f.flip;
  f.opp_flip = fold(f.enemy_king) | f.flip;
  f.own_bucket = own_king ^ f.own_flip;
  f.opp_bucket = f.enemy_king ^ f.opp_flip;
  f.own_pawns = board.pieces_of(us, Pawn);
  f.their_pawns = board.pieces_of(f.them, Pawn);
  f.own_pawn_attacks = pawn_attack_set(f.own_pawns, us);
  f.their_pawn_attacks = pawn_attack_set(f.their_pawns, f.them);
  f.blocked = 0;
  return f;
}

// Material and the three placements of one man.
template <class Sink>
void add_placement(const Weights& w, const SideFrame& f, Piece kind, Square s, Sink& sink) {
  sink.add(TermGroup::Material, w.material[kind]);
  sink.add(TermGroup::Placement, w.pst[kind][s ^ f.flip]);
  sink.add(TermGroup::OwnKingFrame, w.own_king_pst[f.own_bucket][kind][s ^ f.own_flip]);
  sink.add(TermGroup::EnemyKingFrame, w.opp_king_pst[f.opp_bucket][kind][s ^ f.opp_flip]);
}

// Enemy men other than pawns that our pawns attack, the king included.
template <class Sink>
[[gnu::always_inline]] inline void add_pawn_threats(const Board& board, const Weights& w, const SideFrame& f, Sink& sink) {
  Bitboard victims = board.sides[f.them] & ~board.pieces[Pawn] & f.own_pawn_attacks;
  while (victims) {
    const Square v = pop_lsb(victims);
    sink.add(TermGroup::PawnThreats, w.threat[Pawn][board.squares[v].piece][v ^ f.flip]);
  }
}

// An advanced passed pawn on q: every piece placed in the pawn's frame, then the state
// of its path.
template <class Sink>
[[gnu::always_inline]] inline void add_passed_pawn(const Board& board, const Weights& w, const SideFrame& f, Square q, Bitboard path,
                     Square front, Sink& sink) {
  const Square pawn_flip = fold(q) | f.flip;
  const Square bucket = q ^ pawn_flip;
  for (Bitboard men = board.sides[f.us] & ~board.pieces[Pawn]; men;) {
    const Square s = pop_lsb(men);
    sink.add(TermGroup::PassedFrame, w.passed_own[bucket][board.squares[s].piece][s ^ pawn_flip]);
  }
  for (Bitboard men = board.sides[f.them] & ~board.pieces[Pawn]; men;) {
    const Square s = pop_lsb(men);
    sink.add(TermGroup::PassedFrame, w.passed_opp[bucket][board.squares[s].piece][s ^ pawn_flip]);
  }
  // The pawn itself does not block: a rook or queen behind it attacks its path.
  const Bitboard occupied = board.occupied();
  const bool contested = (path & board.sides[f.them]) != 0 ||
                         is_attacked(board, path, f.them, occupied & ~bit(q));
  const Square rel = q ^ f.flip;
  if (!contested)
    sink.add(TermGroup::PassedPawns, w.pawn[PassedFree][rel]);
  else if (has(occupied, front))
    sink.add(TermGroup::PassedPawns, w.pawn[PassedStopped][rel]);
  else
    sink.add(TermGroup::PassedPawns, w.pawn[PassedContested][rel]);
}

template <class Sink>
[[gnu::always_inline]] inline void add_pawn_terms(const Board& board, const Tables& t, const Weights& w, SideFrame& f,
                                                  Sink& sink) {
  const Side us = f.us;
  const Bitboard occupied = board.occupied();
  const Bitboard stops = board.pieces[Pawn] | (f.their_pawn_attacks & ~f.own_pawn_attacks);

  // Everything our pawns attack now or after advancing while nothing stops them.
  Bitboard span = 0;
  for (Bitboard advancing = f.own_pawns; advancing;) {
    span |= pawn_attack_set(advancing, us);
    advancing = advance(advancing, us) & ~stops & INNER_RANKS;
  }
  // Bit q set when the front square of q is in stops.
  const Bitboard front_stopped = us == White ? stops >> 1 : stops << 1;
  f.blocked = f.own_pawns & ~f.their_pawn_attacks & front_stopped;
  const Bitboard backward = f.blocked & ~span;

  for (Bitboard pawns = f.own_pawns; pawns;) {
    const Square q = pop_lsb(pawns);
    const Square rel = q ^ f.flip;
    const Square front = us == White ? q + 1 : q - 1;
    const Bitboard ahead = t.forward_ranks[us][q];
    const Bitboard path = t.file_masks[q] & ahead;
    const Bitboard neighbours = t.adjacent_files[q] & f.own_pawns;

    add_placement(w, f, Pawn, q, sink);
    if (!has(occupied, front)) sink.add(TermGroup::PawnPush, w.mobility[Pawn][rel]);

    const bool passed = (path & f.own_pawns) == 0 &&
                        ((t.file_masks[q] | t.adjacent_files[q]) & ahead & f.their_pawns) == 0;
    if (passed && (rel & 4)) add_passed_pawn(board, w, f, q, path, front, sink);

    if (!neighbours)
      sink.add(TermGroup::PawnStructure, w.pawn[Isolated][rel]);
    else if (has(backward, q))
      sink.add(TermGroup::PawnStructure, w.pawn[Backward][rel]);
    if (path & f.own_pawns) sink.add(TermGroup::PawnStructure, w.pawn[Doubled][rel]);
    if (neighbours & t.rank_masks[q]) sink.add(TermGroup::PawnStructure, w.pawn[Phalanx][rel]);
    if (has(f.own_pawn_attacks, q)) sink.add(TermGroup::PawnStructure, w.pawn[Supported][rel]);
  }
}

// What every man of the evaluated side looks at.
struct PieceContext {
  Bitboard occupied;
  Bitboard pawns;
  Bitboard area[5];  // by kind, knight to queen
  Bitboard victims;
  Bitboard fixed_pawns;
  Bitboard checks[5];  // by kind, knight to queen: where such a man would check the enemy king
};

[[gnu::always_inline]] inline PieceContext make_piece_context(const Board& board, const Tables& t,
                                                              const SideFrame& f, const AttackMaps& maps) {
  PieceContext c;
  c.occupied = board.occupied();
  c.pawns = board.pieces[Pawn];
  const Bitboard* them = maps.by[f.them];
  // Where a man of each kind may go without loss: squares the enemy does not attack,
  // or attacks with nothing cheaper while we attack them twice.
  const auto area_below = [&](Bitboard lower_attackers) {
    const Bitboard safe = (~lower_attackers & maps.doubles[f.us]) | ~them[ByAll];
    return safe & ~f.their_pawn_attacks & ~f.own_pawns;
  };
  c.area[Pawn] = 0;
  c.area[Knight] = c.area[Bishop] = area_below(them[ByPawns]);
  c.area[Rook] = area_below(them[ByMinors]);
  c.area[Queen] = area_below(them[ByRooks]);
  // Enemy pawns defended by enemy pawns are not worth attacking.
  c.victims = board.sides[f.them] & ~(f.their_pawns & f.their_pawn_attacks);
  c.fixed_pawns = (f.own_pawns & ~f.their_pawn_attacks) | (f.their_pawns & f.their_pawn_attacks);
  // A line piece checks from the squares it would attack the king from, with nothing
  // between.
  c.checks[Pawn] = 0;
  c.checks[Knight] = t.piece_attacks[Knight][f.enemy_king];
  c.checks[Bishop] = bishop_attacks(t, f.enemy_king, c.occupied);
  c.checks[Rook] = rook_attacks(t, f.enemy_king, c.occupied);
  c.checks[Queen] = c.checks[Bishop] | c.checks[Rook];
  return c;
}

template <Piece Kind, class Sink>
[[gnu::always_inline]] inline void add_man(const Board& board, const Tables& t, const Weights& w, const SideFrame& f, const PieceContext& c,
             Square u, Sink& sink) {
  constexpr bool SLIDER = Kind == Bishop || Kind == Rook || Kind == Queen;
  const Square rel = u ^ f.flip;
  Bitboard att = t.piece_attacks[Kind][u];
  Bitboard xatt = att;
  if constexpr (SLIDER) {
    // Through pieces only pawns block.
    att = slider_attacks(t, Kind, u, c.occupied);
    xatt = slider_attacks(t, Kind, u, c.pawns);
  }

  add_placement(w, f, Kind, u, sink);
  if constexpr (Kind != King) {
    sink.add(TermGroup::Mobility, w.mobility[Kind][rel], t.square_roots[popcount(att & c.area[Kind])]);
    if constexpr (SLIDER)
      sink.add(TermGroup::XrayMobility, w.xray_mobility[Kind][rel], t.square_roots[popcount(xatt & c.area[Kind])]);
  }

  for (Bitboard hit = att & c.victims; hit;) {
    const Square v = pop_lsb(hit);
    sink.add(TermGroup::Threats, w.threat[Kind][board.squares[v].piece][v ^ f.flip]);
  }
  if constexpr (SLIDER) {
    for (Bitboard hit = xatt & ~att & c.victims; hit;) {
      const Square v = pop_lsb(hit);
      sink.add(TermGroup::XrayThreats, w.xray_threat[Kind][board.squares[v].piece][v ^ f.flip]);
    }
  }
  if constexpr (Kind != King) {
    const Square ek = f.enemy_king;
    // Safe squares this man reaches from which its kind would check the enemy king.
    for (Bitboard checks = c.checks[Kind] & att & c.area[Kind]; checks;) {
      const Square s = pop_lsb(checks);
      sink.add(TermGroup::SafeChecks, w.safe_check[f.opp_bucket][Kind][s ^ f.opp_flip]);
    }
    for (Bitboard zone = att & t.zone[ek] & c.area[Kind]; zone;) {
      const Square s = pop_lsb(zone);
      sink.add(TermGroup::KingZone, w.king_zone[f.opp_bucket][Kind][s ^ f.opp_flip]);
    }
  }
  if constexpr (Kind == Rook) {
    if (!(t.file_masks[u] & c.fixed_pawns)) {
      sink.add(TermGroup::RookFiles, w.passed_own[f.own_bucket][Pawn][u ^ f.own_flip]);
      sink.add(TermGroup::RookFiles, w.passed_opp[f.opp_bucket][Pawn][u ^ f.opp_flip]);
    }
  }
}

// Every man but the pawns, king included, in one ascending pass.
template <class Sink>
[[gnu::always_inline]] inline void add_piece_terms(const Board& board, const Tables& t, const Weights& w,
                                                   const SideFrame& f, const AttackMaps& maps, Sink& sink) {
  const PieceContext c = make_piece_context(board, t, f, maps);
  for (Bitboard men = board.sides[f.us] & ~c.pawns; men;) {
    const Square u = pop_lsb(men);
    switch (board.squares[u].piece) {
      case Knight: add_man<Knight>(board, t, w, f, c, u, sink); break;
      case Bishop: add_man<Bishop>(board, t, w, f, c, u, sink); break;
      case Rook: add_man<Rook>(board, t, w, f, c, u, sink); break;
      case Queen: add_man<Queen>(board, t, w, f, c, u, sink); break;
      default: add_man<King>(board, t, w, f, c, u, sink); break;
    }
  }
}

template <class Sink>
void add_pawn_set(const Weights& w, const SideFrame& f, int bishop_case, Bitboard set, Sink& sink) {
  while (set) sink.add(TermGroup::BishopPawns, w.bishop_pawns[bishop_case][pop_lsb(set) ^ f.flip]);
}

template <class Sink>
[[gnu::always_inline]] inline void add_bishop_terms(const Board& board, const Weights& w, const SideFrame& f, Sink& sink) {
  const Bitboard bishops = board.pieces_of(f.us, Bishop);
  const Bitboard free_pawns = f.own_pawns & ~f.blocked;
  if (more_than_one(bishops)) {
    sink.add(TermGroup::BishopPair, w.material[King]);
    add_pawn_set(w, f, 3, f.blocked, sink);
    add_pawn_set(w, f, 4, free_pawns, sink);
    add_pawn_set(w, f, 5, f.their_pawns, sink);
  } else if (bishops) {
    const Bitboard colour = (bishops & DARK_SQUARES) ? DARK_SQUARES : ~DARK_SQUARES;
    add_pawn_set(w, f, 0, f.blocked & colour, sink);
    add_pawn_set(w, f, 1, free_pawns & colour, sink);
    add_pawn_set(w, f, 2, f.their_pawns & colour, sink);
  }
}

// The terms of one side. Called once with each constant side, so that every test of
// the side folds away in its copy.
template <class Sink>
[[gnu::always_inline]] inline void add_side(const Board& board, const Tables& t, const Weights& w,
                                            const AttackMaps& maps, Side us, Sink& sink) {
  SideFrame f = make_frame(board, us);
  add_pawn_threats(board, w, f, sink);
  add_pawn_terms(board, t, w, f, sink);
  add_piece_terms(board, t, w, f, maps, sink);
  add_bishop_terms(board, w, f, sink);
}

}  // namespace

template <class Sink>
void add_terms(const Board& board, Sink& out) {
  const Tables& t = board.tables();
  const Weights& w = *board.engine->weights;
  const AttackMaps maps = build_attack_maps(board, t);
  // A local sink that nothing else can point to, so its accumulator stays in a register.
  Sink sink(std::move(out));
  add_side(board, t, w, maps, White, sink);
  sink.negate();
  add_side(board, t, w, maps, Black, sink);
  out = std::move(sink);
}

template void add_terms<ScoreSink>(const Board&, ScoreSink&);
template void add_terms<TraceSink>(const Board&, TraceSink&);
template void add_terms<FeatureSink>(const Board&, FeatureSink&);
