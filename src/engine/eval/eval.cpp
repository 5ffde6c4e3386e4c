// The static score: the terms of both sides, then imbalance, tempo, scale, the phase
// blend, the drawish factor and the conversion to centipawns.

#include "engine/eval/eval.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/eval/terms.h"
#include "engine/search.h"

namespace {

// Multiplier that spreads the small imbalance keys over 64 bits; the product wraps modulo 2^64,
// and only its top bits are used.
constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15;
constexpr int SCORE_LIMIT = 9000;  // the static score stays clear of mate scores


// The phase weight of one side from its counts of knights to queens, as phase_weight.
constexpr int weight_of(const int (&counts)[5]) {
  return std::min(counts[Knight] + counts[Bishop] + 2 * counts[Rook] + 4 * counts[Queen], PHASE_WEIGHT_CAP);
}

// The factor for material that is hard to win with, given both sides' phase weights and
// pawn counts; the opposite-bishop rule reads the bishops of the board.
[[gnu::always_inline]] inline DrawRule find_draw_rule(const Board& board, int strong_weight, int weak_weight,
                                                      int strong_pawns, int weak_pawns) {
  if (strong_pawns == 0) {
    if (strong_weight < 2) return DrawRule::NoPawnsFewPieces;
    if (strong_weight <= weak_weight + 1) return DrawRule::NoPawnsBalanced;
  } else if (strong_pawns == 1 && strong_weight <= 1 && weak_weight >= 1) {
    return DrawRule::OnePawn;
  }
  const Bitboard others = board.pieces[Knight] | board.pieces[Rook] | board.pieces[Queen];
  const Bitboard white_bishops = board.pieces_of(White, Bishop);
  const Bitboard black_bishops = board.pieces_of(Black, Bishop);
  if (!others && popcount(white_bishops) == 1 && popcount(black_bishops) == 1 &&
      !(white_bishops & DARK_SQUARES) != !(black_bishops & DARK_SQUARES) && weak_pawns + 1 >= strong_pawns)
    return DrawRule::OppositeBishops;
  return DrawRule::None;
}

}  // namespace

DrawRule draw_rule(const Board& board, Side strong) {
  return find_draw_rule(board, phase_weight(board, strong), phase_weight(board, opponent(strong)),
                        popcount(board.pieces_of(strong, Pawn)), popcount(board.pieces_of(opponent(strong), Pawn)));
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

// eg_share of every phase, the same values the division gives.
constexpr auto EG_SHARES = [] {
  std::array<float, 2 * PHASE_WEIGHT_CAP + 1> shares{};
  for (int phase = 0; phase <= 2 * PHASE_WEIGHT_CAP; ++phase) shares[phase] = eg_share(phase);
  return shares;
}();

// std::round for a float, inline rather than a library call: x - trunc(x) is exact, so
// the test of the half is too. Halves round away from zero, the sign of a zero is kept,
// and infinities and NaN come back as they are.
inline float round_half_away(float x) {
  const float whole = std::trunc(x);
  return std::fabs(x - whole) >= 0.5f ? whole + std::copysign(1.0f, x) : whole;
}

// The steps that read the material alone: the counts, the imbalance entry and the phase.
// compute_score takes them before the terms, so that the entry's load is under way
// while the terms are summed.
// `weights` receives each side's phase weight, which the draw rule reads again.
[[gnu::always_inline]] inline void material_steps(const Board& board, const Weights& w, FinalSteps& s,
                                                  int (&weights)[2]) {
  for (Side side : {White, Black})
    for (Piece kind : {Pawn, Knight, Bishop, Rook, Queen}) s.counts[side][kind] = popcount(board.pieces_of(side, kind));

  // Imbalance: what each side has beyond the other's material, hashed into 1024 entries.
  int keys[2] = {0, 0};
  for (Piece kind : {Pawn, Knight, Bishop, Rook, Queen}) {
    const int common = std::min(s.counts[White][kind], s.counts[Black][kind]);
    for (Side side : {White, Black}) keys[side] = keys[side] * 3 + (s.counts[side][kind] - common);
  }
  keys[Black] += 729;
  s.surplus_key[White] = keys[White];
  s.surplus_key[Black] = keys[Black];
  s.imbalance_index = static_cast<uint32_t>(((uint64_t(keys[White]) * GOLDEN) ^ (uint64_t(keys[Black]) * GOLDEN)) >> 54);
  s.imbalance = w.imbalance[s.imbalance_index];
  weights[White] = weight_of(s.counts[White]);
  weights[Black] = weight_of(s.counts[Black]);
  s.phase = weights[White] + weights[Black];
  s.t = EG_SHARES[s.phase];
}

// The steps from the accumulator on, after material_steps.
[[gnu::always_inline]] inline void sum_steps(const Board& board, const Weights& w, const int (&weights)[2], Unit acc,
                                             FinalSteps& s) {
  s.white_sum = s.imbalance - acc;
  s.tempo = board.side_to_move == White ? w.tempo : -w.tempo;
  s.with_tempo = s.tempo + s.white_sum;
  s.scaled = s.with_tempo * w.scale;
  s.blended = phase_blend(s.scaled, s.t);

  s.strong = strong_side(s.blended);
  const Side weak = opponent(s.strong);
  s.draw_rule = find_draw_rule(board, weights[s.strong], weights[weak],
                               s.counts[s.strong][Pawn], s.counts[weak][Pawn]);
  s.draw_factor = draw_factor(w.draw_scale, s.draw_rule);

  // Halves round away from zero; a non-finite sum (only from non-finite weights) scores 0.
  s.rounded = round_half_away(unrounded_centipawns(s.blended, s.draw_factor));
  const float clamped = std::isnan(s.rounded) ? 0.0f : std::clamp(s.rounded, -32768.0f, 32767.0f);
  s.white_score = std::clamp(static_cast<int>(clamped), -SCORE_LIMIT, SCORE_LIMIT);
  s.score = static_cast<Score>(board.side_to_move == White ? s.white_score : -s.white_score);
}

}  // namespace

FinalSteps combine(const Board& board, Unit acc) {
  const Weights& w = *board.engine->weights;
  FinalSteps s;
  int weights[2];
  material_steps(board, w, s, weights);
  sum_steps(board, w, weights, acc, s);
  return s;
}

Score compute_score(const Board& board) {
  const Weights& w = *board.engine->weights;
  FinalSteps s;
  int weights[2];
  material_steps(board, w, s, weights);
  ScoreSink sink;
  add_terms(board, sink);
  sum_steps(board, w, weights, sink.acc, s);
  return s.score;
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
