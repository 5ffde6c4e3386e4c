#pragma once
// The terms of the evaluation, written once over a sink.
//
// Every term hands one weight (a Unit inside the Weights record), optionally with a
// coefficient, to the sink together with the group it belongs to. The engine's sink
// only adds to the accumulator; the trace sink also keeps per-group sums for the
// inspector; the feature sink records which weights were used, for fitting them. All
// sinks see exactly the same calls in the same order.

#include <cstdint>
#include <vector>

#include "engine/eval/unit.h"
#include "game/board.h"

enum class TermGroup : uint8_t {
  Material,
  Placement,      // pst
  OwnKingFrame,   // own_king_pst
  EnemyKingFrame, // opp_king_pst
  PawnPush,       // mobility row of the pawns: the square in front is empty
  PawnThreats,
  PassedPawns,    // free, contested, stopped
  PassedFrame,    // every piece placed relative to an advanced passed pawn
  PawnStructure,  // isolated, backward, doubled, phalanx, supported
  Mobility,
  XrayMobility,
  Threats,
  XrayThreats,
  SafeChecks,
  KingZone,
  RookFiles,
  BishopPair,
  BishopPawns,
};
inline constexpr int TERM_GROUPS = static_cast<int>(TermGroup::BishopPawns) + 1;
const char* term_group_name(TermGroup group);

// The engine's sink: the accumulator and nothing else.
struct ScoreSink {
  Unit acc;

  void add(TermGroup, const Unit& weight) { acc += weight; }
  void add(TermGroup, const Unit& weight, float coefficient) { acc += weight * coefficient; }
  void negate() { acc = -acc; }
};

// The inspector's sink: the same accumulator, plus what each group added for each side.
struct TraceSink {
  Unit acc;
  Unit after_white;  // White's total, just before the side switch
  Unit sums[2][TERM_GROUPS];
  int counts[2][TERM_GROUPS] = {};
  Side side = White;

  void add(TermGroup group, const Unit& weight) {
    acc += weight;
    sums[side][static_cast<int>(group)] += weight;
    ++counts[side][static_cast<int>(group)];
  }
  void add(TermGroup group, const Unit& weight, float coefficient) {
    Unit term = weight * coefficient;
    acc += term;
    sums[side][static_cast<int>(group)] += term;
    ++counts[side][static_cast<int>(group)];
  }
  void negate() {
    after_white = acc;
    acc = -acc;
    side = Black;
  }
};

// A weight used by a position: the Unit's index in the weights file's order, and its
// coefficient in the sum from White's view (White's terms +c, Black's -c), so that this
// sum is imbalance + the sum of coefficient * weight over all features.
struct Feature {
  uint32_t index;
  float coefficient;
};

// The fitting hook: collects the features of a position (not for the search; it grows).
struct FeatureSink {
  explicit FeatureSink(const Weights& w) : base(reinterpret_cast<const char*>(&w)) {}

  const char* base;
  float sign = 1.0f;
  std::vector<Feature> features;

  uint32_t index_of(const Unit& weight) const {
    return static_cast<uint32_t>((reinterpret_cast<const char*>(&weight) - base) / sizeof(Unit));
  }
  void add(TermGroup, const Unit& weight) { features.push_back({index_of(weight), sign}); }
  void add(TermGroup, const Unit& weight, float coefficient) {
    features.push_back({index_of(weight), sign * coefficient});
  }
  void negate() { sign = -sign; }
};

// The side loop: White's terms, the side switch, Black's terms, all with the weights of
// board.engine. The sink's accumulator then holds Black's total minus White's.
template <class Sink>
void add_terms(const Board& board, Sink& sink);

extern template void add_terms<ScoreSink>(const Board&, ScoreSink&);
extern template void add_terms<TraceSink>(const Board&, TraceSink&);
extern template void add_terms<FeatureSink>(const Board&, FeatureSink&);

// Which rule chose the drawish factor; the first four name draw_scale entries 0 to 3.
enum class DrawRule : uint8_t { NoPawnsFewPieces, NoPawnsBalanced, OnePawn, OppositeBishops, None };

// Every step from the accumulator to the score, kept for the inspector.
struct FinalSteps {
  int counts[2][5];          // pawns, knights, bishops, rooks, queens of each side
  int surplus_key[2];        // kw and kb, the inputs of the imbalance hash
  uint32_t imbalance_index;
  Unit imbalance;            // the table entry
  Unit white_sum;            // imbalance - acc: the whole sum from White's view
  Unit tempo;                // +tempo with White to move, -tempo with Black
  Unit with_tempo;
  Unit scaled;               // times scale, lane by lane
  int phase;                 // 0..24
  float t;                   // weight of the eg lane
  float blended;             // v
  Side strong;
  DrawRule draw_rule;
  float draw_factor;         // f
  float rounded;             // round(v * f * 1.5 * 100), before the clamps
  int white_score;           // after the clamps, White's view
  Score score;               // the side to move's view
};

// The final combination of Black-minus-White accumulator `acc` for the board.
FinalSteps combine(const Board& board, Unit acc);
