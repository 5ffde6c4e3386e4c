// The static score: the terms of both sides, then imbalance, tempo, scale, the phase
// blend, the drawish factor and the conversion to centipawns.

#include "engine/eval/eval.h"

#include <algorithm>
#include <cmath>

#include "engine/eval/terms.h"
#include "engine/search.h"

namespace {

// Multiplier that spreads the small imbalance keys over 64 bits; the product wraps modulo 2^64,
// and only its top bits are used.
constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15;
constexpr int SCORE_LIMIT = 9000;  // the static score stays clear of mate scores


// The factor for material that is hard to win with, given both sides' pawn counts.
DrawRule find_draw_rule(const Board& board, Side strong, int strong_pawns, int weak_pawns) {
  const int strong_weight = phase_weight(board, strong);
  const int weak_weight = phase_weight(board, opponent(strong));
  // Without pawns, a weight below 2 is enough by itself; above that the strong side must lead by
  // at least 2 to escape. Against a weak weight of 3, a strong weight of 4 is still balanced and 5
  // is not.
  if (strong_pawns == 0) {
    if (strong_weight < 2) return DrawRule::NoPawnsFewPieces;
    if (strong_weight <= weak_weight + 1) return DrawRule::NoPawnsBalanced;
  } else if (strong_pawns == 1 && strong_weight <= 1 && weak_weight >= 1) {
    return DrawRule::OnePawn;
  }
  const Bitboard others = board.pieces[Knight] | board.pieces[Rook] | board.pieces[Queen];
  const Bitboard white_bishops = board.pieces_of(White, Bishop);
  const Bitboard black_bishops = board.pieces_of(Black, Bishop);
  // Each side has exactly one bishop, neither has another piece, and just one of the bishops
  // stands on a dark square. The strong side may be at most one pawn ahead: 4 against 3 qualifies,
  // 5 against 3 does not.
  if (!others && popcount(white_bishops) == 1 && popcount(black_bishops) == 1 &&
      !(white_bishops & DARK_SQUARES) != !(black_bishops & DARK_SQUARES) && weak_pawns + 1 >= strong_pawns)
    return DrawRule::OppositeBishops;
  return DrawRule::None;
}

}  // namespace

// Counts the pawns itself, for callers without the counts that combine_steps already holds.
DrawRule draw_rule(const Board& board, Side strong) {
  return find_draw_rule(board, strong, popcount(board.pieces_of(strong, Pawn)),
                        popcount(board.pieces_of(opponent(strong), Pawn)));
}

const char* term_group_name(TermGroup group) {
  switch (group) {
    case TermGroup::Material: return "material";
    case TermGroup::Placement: return "placement";
    case TermGroup::OwnKingFrame: return "own king frame";
    case TermGroup::EnemyKingFrame: return "enemy king frame";
    case TermGroup::PawnPush: return "pawn push square";
    case TermGroup::PawnThreats: return "pawn threats";
    case TermGroup::PassedPawns: return "passed pawns";
    case TermGroup::PassedFrame: return "passed pawn frame";
    case TermGroup::PawnStructure: return "pawn structure";
    case TermGroup::Mobility: return "mobility";
    case TermGroup::XrayMobility: return "x-ray mobility";
    case TermGroup::Threats: return "threats";
    case TermGroup::XrayThreats: return "x-ray threats";
    case TermGroup::SafeChecks: return "safe checks";
    case TermGroup::KingZone: return "king zone";
    case TermGroup::RookFiles: return "rook files";
    case TermGroup::BishopPair: return "bishop pair";
    case TermGroup::BishopPawns: return "bishop pawns";
  }
  // Reached only by a value that matches none of the cases.
  return "?";
}

namespace {

// Inlined into compute_score, where every step but the score is dropped.
[[gnu::always_inline]] inline FinalSteps combine_steps(const Board& board, Unit acc) {
  const Weights& w = *board.engine->weights;
  FinalSteps s;
  for (Side side : {White, Black})
    for (Piece kind : {Pawn, Knight, Bishop, Rook, Queen}) s.counts[side][kind] = popcount(board.pieces_of(side, kind));

  // Imbalance: what each side has beyond the other's material, hashed into 1024 entries.
  int keys[2] = {0, 0};
  // Each key is read in base 3, pawns first, so an extra pawn adds 81, a knight 27, a bishop 9, a
  // rook 3 and a queen 1. Queen against rook gives White 1 and Black 3. A surplus of three or more
  // carries into the next digit, so different surpluses can share a key.
  for (Piece kind : {Pawn, Knight, Bishop, Rook, Queen}) {
    const int common = std::min(s.counts[White][kind], s.counts[Black][kind]);
    for (Side side : {White, Black}) keys[side] = keys[side] * 3 + (s.counts[side][kind] - common);
  }
  // The offset tells the sides apart. Without it, equal keys would cancel in the XOR below, and a
  // surplus would pick the same entry whichever side had it, although the entry counts from
  // White's view.
  keys[Black] += 729;
  s.surplus_key[White] = keys[White];
  s.surplus_key[Black] = keys[Black];
  // The shift by 54 leaves ten bits, so the index stays within 0 to 1023.
  s.imbalance_index = static_cast<uint32_t>(((uint64_t(keys[White]) * GOLDEN) ^ (uint64_t(keys[Black]) * GOLDEN)) >> 54);
  s.imbalance = w.imbalance[s.imbalance_index];

  // acc counts in Black's favour, hence the subtraction; from here to white_score the values are
  // White's view.
  s.white_sum = s.imbalance - acc;
  s.tempo = board.side_to_move == White ? w.tempo : -w.tempo;
  s.with_tempo = s.tempo + s.white_sum;
  s.scaled = s.with_tempo * w.scale;

  s.phase = game_phase(board);
  s.t = eg_share(s.phase);
  s.blended = phase_blend(s.scaled, s.t);

  // The strong side is the one the blended score favours, tempo included, not the one with more
  // material.
  s.strong = strong_side(s.blended);
  s.draw_rule = find_draw_rule(board, s.strong, s.counts[s.strong][Pawn], s.counts[opponent(s.strong)][Pawn]);
  s.draw_factor = draw_factor(w.draw_scale, s.draw_rule);

  // Halves round away from zero; a non-finite sum (only from non-finite weights) scores 0.
  s.rounded = std::round(unrounded_centipawns(s.blended, s.draw_factor));
  // NaN passes through std::clamp, and converting it or an out-of-range float to int is undefined,
  // so both are dealt with before the cast.
  const float clamped = std::isnan(s.rounded) ? 0.0f : std::clamp(s.rounded, -32768.0f, 32767.0f);
  s.white_score = std::clamp(static_cast<int>(clamped), -SCORE_LIMIT, SCORE_LIMIT);
  s.score = static_cast<Score>(board.side_to_move == White ? s.white_score : -s.white_score);
  return s;
}

}  // namespace

FinalSteps combine(const Board& board, Unit acc) { return combine_steps(board, acc); }

Score compute_score(const Board& board) {
  ScoreSink sink;
  add_terms(board, sink);
  return combine_steps(board, sink.acc).score;
}

namespace {

// The key must belong to searcher.board: a miss scores the board and stores the result under the
// key, where later probes would find it.
Score cached_score(Searcher& searcher, std::optional<Score>& slot, uint64_t key) {
  std::optional<Score> score = searcher.eval_cache.probe(key);
  if (!score) {
    score = compute_score(searcher.board);
    searcher.eval_cache.store(key, *score);
  }
  slot = score;
  return *score;
}

}  // namespace

Score evaluate(Searcher& searcher) {
  ORVANE_ASSERT(searcher.ply < MAX_PLY, "ply < MAX_PLY");
  std::optional<Score>& slot = searcher.eval_slots[searcher.ply];
  // A filled slot is returned without looking at the board, so it must be emptied before another
  // position is evaluated at this ply.
  if (slot) return *slot;
  return cached_score(searcher, slot, searcher.board.position_key());
}

// For callers that already have the position key; it goes unused when the slot is filled.
Score evaluate(Searcher& searcher, uint64_t key) {
  ORVANE_ASSERT(searcher.ply < MAX_PLY, "ply < MAX_PLY");
  std::optional<Score>& slot = searcher.eval_slots[searcher.ply];
  if (slot) return *slot;
  return cached_score(searcher, slot, key);
}
