#pragma once
// The evaluation's value type and the weights record.

#include <cstddef>
#include <cstdint>
#include <span>

// A pair of single-precision values: middlegame, endgame. Lanes are always combined
// together, in the order the code writes them.
struct Unit {
  float mg = 0.0f;
  float eg = 0.0f;

  Unit& operator+=(Unit o) { mg += o.mg; eg += o.eg; return *this; }
  Unit& operator-=(Unit o) { mg -= o.mg; eg -= o.eg; return *this; }
  friend Unit operator+(Unit a, Unit b) { return {a.mg + b.mg, a.eg + b.eg}; }
  friend Unit operator-(Unit a, Unit b) { return {a.mg - b.mg, a.eg - b.eg}; }
  friend Unit operator-(Unit a) { return {-a.mg, -a.eg}; }
  friend Unit operator*(Unit a, Unit b) { return {a.mg * b.mg, a.eg * b.eg}; }
  friend Unit operator*(Unit a, float f) { return {a.mg * f, a.eg * f}; }
};

// Every table of the weights file, in file order. The record is exactly as large as the
// file's values (a plain sequence of floats), so a weight's index is its position there.
struct Weights {
  Unit material[6];
  Unit pst[6][64];
  Unit own_king_pst[32][6][64];
  Unit opp_king_pst[32][6][64];
  Unit mobility[6][64];
  Unit xray_mobility[6][64];
  Unit threat[6][6][64];
  Unit xray_threat[6][6][64];
  Unit passed_own[32][6][64];
  Unit passed_opp[32][6][64];
  Unit pawn[8][64];
  Unit safe_check[32][6][64];
  Unit king_zone[32][6][64];
  Unit bishop_pawns[6][64];
  Unit imbalance[1024];
  Unit tempo;
  Unit scale;
  float draw_scale[4];
};

inline constexpr std::size_t WEIGHT_VALUES = 162836;
inline constexpr std::size_t WEIGHTS_FILE_BYTES = WEIGHT_VALUES * 4;
static_assert(sizeof(Weights) == WEIGHTS_FILE_BYTES, "Weights must hold exactly the file's values");

// The pawn feature rows of Weights::pawn.
enum PawnFeature : uint8_t {
  PassedFree, PassedContested, PassedStopped, Isolated, Backward, Doubled, Phalanx, Supported
};

// A cursor over the decoded values of a weights file.
class ValueStream {
 public:
  explicit ValueStream(std::span<const float> values) : values_(values) {}
  float read_float();  // "read error" when no value is left
  Unit read_unit();
  bool at_end() const { return cursor_ == values_.size(); }

 private:
  std::span<const float> values_;
  std::size_t cursor_ = 0;
};
