/*
 * Pins down the evaluation from single terms to the final score, mostly by setting a few weights
 * and comparing with sums worked out by hand. The tests share one engine and one weight block,
 * which is zeroed before each test; boards are parsed against that engine, so a weight must be set
 * before the call that scores the board. add_terms feeds a sink with the per-piece sums, combine
 * turns such a sum into a blended, scaled and clamped score, and compute_score does both. Later
 * tests use random weights to check properties instead of numbers: colour symmetry, agreement
 * between sinks, and the order slot, cache, computation in evaluate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "engine/eval/eval.h"
#include "engine/eval/terms.h"
#include "engine/search.h"
#include "engine/tt.h"
#include "game/legal.h"
#include "game/rule.h"
#include "test_squares.h"

namespace {

constexpr Unit ONE{1.0f, 1.0f};

// Sets every Unit of a table of any shape.
template <class T>
void fill(T& table, Unit value) {
  // Each call strips one array dimension, so a [bucket][kind][square] table recurses three times
  // before a single Unit is assigned. The trait matches built-in arrays only; any other type takes
  // the plain assignment.
  if constexpr (std::is_array_v<T>) {
    for (auto& row : table) fill(row, value);
  } else {
    table = value;
  }
}

// Sets row `kind` of every bucket of a [bucket][kind][square] table.
template <class T>
void fill_kind(T& table, Piece kind, Unit value) {
  for (auto& bucket : table) fill(bucket[kind], value);
}

// Views the whole block as WEIGHT_VALUES consecutive floats. This holds only while Weights
// consists of floats alone, so a member of another type would be overwritten with float bits by
// clear and randomise.
float* values_of(Weights& w) { return reinterpret_cast<float*>(&w); }

// One engine block for the suite; each test starts from all-zero weights with scale 1.
class EvalTest : public testing::Test {
 protected:
  // The engine gets a pointer to the same block that w() returns, so a weight changed in a test
  // takes effect at the next evaluation with no reload step.
  static void SetUpTestSuite() {
    engine_ = new Engine();
    build_tables(engine_->tables);
    weights_ = new Weights();
    engine_->weights = weights_;
  }
  // The engine goes first so that it never outlives the weights it points at.
  static void TearDownTestSuite() {
    delete engine_;
    delete weights_;
  }
  void SetUp() override { clear(); }

  void clear() {
    std::fill_n(values_of(*weights_), WEIGHT_VALUES, 0.0f);
    weights_->scale = ONE;
  }
  // Every value uniform in -1..1 except scale (1, 1) and draw factors in 0..1.
  void randomise(uint64_t seed) {
    float* v = values_of(*weights_);
    for (std::size_t i = 0; i < WEIGHT_VALUES; ++i) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      v[i] = static_cast<float>(seed >> 40) / static_cast<float>(1 << 23) - 1.0f;
    }
    weights_->scale = ONE;
    // Folds the draw factors from -1..1 into 0..1, since a negative factor would turn the sign of
    // a score.
    for (float& f : weights_->draw_scale) f = std::fabs(f);
  }

  Weights& w() { return *weights_; }
  // The check does not stop the test: a bad position is reported with its FEN and the board is
  // still returned.
  Board board(const char* fen) {
    Board b = parse_fen(fen, *engine_);
    EXPECT_TRUE(b.valid()) << fen;
    return b;
  }

  static Engine* engine_;
  static Weights* weights_;
};
Engine* EvalTest::engine_ = nullptr;
Weights* EvalTest::weights_ = nullptr;

// What each side added to the mg lane.
struct Added {
  float white;
  float black;
};
// The sink ends with Black's sum minus White's, and after_white is White's part as a positive
// amount. Adding it back leaves Black's part: with 111 for White and 11 for Black, acc is -100 and
// -100 + 111 = 11.
Added added(const Board& b) {
  TraceSink trace;
  add_terms(b, trace);
  return {trace.after_white.mg, trace.acc.mg + trace.after_white.mg};
}

struct TermCase {
  const char* name;
  const char* fen;
  // A plain function pointer, so the lambdas in the table cannot capture anything and must work on
  // the weights they are handed.
  void (*set)(Weights&);
  // Both expected amounts are counted from their own side's view, so a bonus is positive for Black
  // too.
  float white;
  float black;
};

// Weights of 1, 10, 100, ... on the rows of a table make the sum count each row apart.
template <class T>
void decimal_rows(T& table, int rows) {
  // A row hit ten times would carry into the next digit, so the positions keep the counts small.
  // In the bishop pair case one blocked, two free and three enemy pawns give 1000 + 20000 +
  // 300000, and the king and the pair add 1000000 each: 2321000.
  float value = 1.0f;
  for (int r = 0; r < rows; ++r, value *= 10.0f) fill(table[r], Unit{value, value});
}

// Everything a row does not set is zero, so the expected number counts only the entries under
// test. Mobility amounts are the square root of the squares counted plus one: the rook on a1 with
// its king on e1 has 7 + 3 = 10 squares, hence sqrt(11), and three more beyond the king make 13,
// hence sqrt(14). The queen batteries count 20 and 23 squares in the same way.
const TermCase TERM_CASES[] = {
    {"king gets no mobility, check, zone, rook-file or passed-frame term", "4k3/8/8/8/8/8/8/4K3 w - -",
     [](Weights& w) {
       fill(w.mobility, ONE), fill(w.xray_mobility, ONE), fill(w.safe_check, ONE);
       fill(w.king_zone, ONE), fill(w.passed_own, ONE), fill(w.passed_opp, ONE);
     },
     0, 0},
    {"king adds material, placement and threats", "4k3/8/8/8/8/8/3n4/4K3 w - -",
     [](Weights& w) {
       // Three powers of ten keep the parts apart: White's king gets 1 + 10 + 100 because it
       // attacks the knight on d2, Black's king attacks nothing and gets 1 + 10.
       w.material[King] = ONE;
       fill(w.pst[King], {10, 10});
       w.threat[King][Knight][sq("d2")] = {100, 100};
     },
     111, 11},
    {"knight giving check has no safe check", "4k3/8/3N4/8/8/8/8/4K3 b - -",
     [](Weights& w) { fill(w.safe_check, ONE); }, 0, 0},
    {"knight reaching two checking squares", "4k3/8/8/1N6/8/8/8/4K3 w - -",
     [](Weights& w) { fill(w.safe_check, ONE); }, 2, 0},
    {"bishop check square behind its own man", "4k3/5N2/8/8/8/8/8/1B2K3 w - -",
     [](Weights& w) { fill_kind(w.safe_check, Bishop, ONE); }, 0, 0},
    {"bishop check square on an open line", "4k3/8/8/8/8/8/8/1B2K3 w - -",
     [](Weights& w) { fill_kind(w.safe_check, Bishop, ONE); }, 1, 0},
    {"rook on a file without pawns", "4k3/8/8/8/8/8/8/R3K3 w - -",
     [](Weights& w) { fill_kind(w.passed_own, Pawn, ONE), fill_kind(w.passed_opp, Pawn, {10, 10}); }, 11, 0},
    {"rook behind an own pawn that an enemy pawn attacks", "4k3/8/8/1p6/P7/8/8/R3K3 w - -",
     [](Weights& w) { fill_kind(w.passed_own, Pawn, ONE), fill_kind(w.passed_opp, Pawn, {10, 10}); }, 11, 0},
    {"rook behind an own pawn nothing attacks", "4k3/8/8/8/P7/8/8/R3K3 w - -",
     [](Weights& w) { fill_kind(w.passed_own, Pawn, ONE), fill_kind(w.passed_opp, Pawn, {10, 10}); }, 0, 0},
    {"rook facing an enemy pawn defended by a pawn", "4k3/8/1p6/p7/8/8/8/R3K3 w - -",
     [](Weights& w) { fill_kind(w.passed_own, Pawn, ONE), fill_kind(w.passed_opp, Pawn, {10, 10}); }, 0, 0},
    {"rook facing an undefended enemy pawn", "4k3/8/8/p7/8/8/8/R3K3 w - -",
     [](Weights& w) { fill_kind(w.passed_own, Pawn, ONE), fill_kind(w.passed_opp, Pawn, {10, 10}); }, 11, 0},
    {"defended enemy pawn is no victim", "4k3/8/1p6/p7/8/8/8/R3K3 w - -",
     [](Weights& w) { fill(w.threat[Rook], ONE); }, 0, 0},
    {"undefended enemy pawn is a victim", "4k3/8/8/p7/8/8/8/R3K3 w - -",
     [](Weights& w) { fill(w.threat[Rook], ONE); }, 1, 0},
    {"pawn behind a piece is an x-ray victim", "4k3/8/8/p7/8/n7/8/R3K3 w - -",
     [](Weights& w) { fill(w.xray_threat[Rook], ONE); }, 1, 0},
    {"pawn threats hit the king but never pawns", "4k3/3P4/4p3/3P4/8/8/8/4K3 b - -",
     [](Weights& w) { fill(w.threat[Pawn], ONE); }, 1, 0},
    {"rook mobility and x-ray mobility", "4k3/8/8/8/8/8/8/R3K3 w - -",
     [](Weights& w) { w.mobility[Rook][sq("a1")] = ONE, w.xray_mobility[Rook][sq("a1")] = {10, 10}; },
     std::sqrt(11.0f) + 10.0f * std::sqrt(14.0f), 0},
    // The rook sees through the queen in front of it, so a5..a7 are attacked twice and
    // safe for the queen although the enemy king attacks them.
    {"battery makes squares safe for its front man", "8/8/1k6/8/8/8/Q7/R6K w - -",
     [](Weights& w) { w.mobility[Queen][sq("a2")] = ONE; }, std::sqrt(21.0f), 0},
    // The same on a diagonal: the bishop behind the queen makes f6 safe for her.
    {"diagonal battery makes squares safe for its front man", "8/4k3/8/8/8/2Q5/1B6/7K w - -",
     [](Weights& w) { w.mobility[Queen][sq("c3")] = ONE; }, std::sqrt(24.0f), 0},
    {"king zone in the folded enemy-king frame, both sides", "6k1/8/8/4N3/4n3/8/8/6K1 w - -",
     [](Weights& w) { w.king_zone[15][Knight][13] = ONE; }, 1, 1},
    {"bishop pair adds material[5] and a case 3 to 5 term for every pawn", "4k3/6pp/8/8/8/p7/PPP5/3BKB2 w - -",
     [](Weights& w) { decimal_rows(w.bishop_pawns, 6), w.material[King] = {1e6f, 1e6f}; }, 2321000, 1000000},
    {"one bishop: blocked, free and enemy pawns on its colour", "4k3/6pp/8/8/8/p7/PPP5/3BK3 w - -",
     [](Weights& w) { decimal_rows(w.bishop_pawns, 6); }, 111, 0},
    {"one bishop and no pawn on its colour", "4k3/6p1/8/8/8/p7/1P6/3BK3 w - -",
     [](Weights& w) { decimal_rows(w.bishop_pawns, 6); }, 0, 0},
    {"passed pawn with its own rook in front is free", "k7/4R3/4P3/8/8/8/8/4K3 w - -",
     [](Weights& w) { decimal_rows(w.pawn, 3); }, 1, 0},
    {"passed pawn with an enemy rook behind is contested", "k7/8/4P3/8/8/8/7K/4r3 w - -",
     [](Weights& w) { decimal_rows(w.pawn, 3); }, 10, 0},
    {"passed pawn with an enemy man in front is stopped", "k7/4n3/4P3/8/8/8/7K/8 w - -",
     [](Weights& w) { decimal_rows(w.pawn, 3); }, 100, 0},
    {"passed pawn on its fourth rank gets no passed terms", "k7/8/8/8/4P3/8/8/7K w - -",
     [](Weights& w) { decimal_rows(w.pawn, 3), fill(w.passed_own, ONE), fill(w.passed_opp, ONE); }, 0, 0},
    {"advanced passed pawn places every piece of both sides", "k7/4R3/4P3/8/8/8/8/4K3 w - -",
     [](Weights& w) { fill(w.passed_own, ONE), fill(w.passed_opp, {10, 10}); }, 12, 0},
    {"Black's passed pawn on e3 is indexed as e6", "7k/8/8/8/8/4p3/8/K7 b - -",
     [](Weights& w) { w.pawn[PassedFree][sq("e6")] = ONE; }, 0, 1},
    {"Black's pawn on e7 is indexed as e2", "4k3/4p3/8/8/8/8/8/4K3 w - -",
     [](Weights& w) { w.pst[Pawn][sq("e2")] = ONE; }, 0, 1},
    {"only the rear of two pawns on a file is doubled", "4k3/8/8/8/8/4P3/4P3/4K3 w - -",
     [](Weights& w) { w.pawn[Doubled][sq("e2")] = ONE, w.pawn[Doubled][sq("e3")] = {10, 10}; }, 1, 0},
    {"blocked isolated pawns are isolated, not backward", "4k3/8/8/4p3/4P3/8/8/4K3 w - -",
     [](Weights& w) { fill(w.pawn[Isolated], ONE), fill(w.pawn[Backward], {10, 10}); }, 1, 1},
    {"blocked pawn behind its neighbour's reach is backward", "4k3/8/8/8/3pP3/3P4/8/4K3 w - -",
     [](Weights& w) { fill(w.pawn[Isolated], ONE), fill(w.pawn[Backward], {10, 10}); }, 10, 1},
};

TEST_F(EvalTest, TermsAddTheirEntriesForTheRightSide) {
  for (const TermCase& c : TERM_CASES) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per row, so without this call the weights of earlier rows
    // would leak into later sums.
    clear();
    c.set(w());
    const Added got = added(board(c.fen));
    // The float comparison allows a few units in the last place, which the square roots need.
    EXPECT_FLOAT_EQ(got.white, c.white);
    EXPECT_FLOAT_EQ(got.black, c.black);
  }
}

// Phase 12 gives t = 0.5, so the blend is 0.5 * 1.0 + 0.5 * 0.5 = 0.75. At 150 points per unit
// that is 112.5, which rounds away from zero to 113. The draw factors are set to 0.25 so that a
// draw rule applied by mistake would show up as a score near 28.
TEST_F(EvalTest, WorkedBlendGives113ForTheSideToMove) {
  fill(w().imbalance, {1.0f, 0.5f});
  std::fill_n(w().draw_scale, 4, 0.25f);
  const Board white = board("r2qk3/pp6/8/8/8/8/PP6/R2QK3 w - -");
  const FinalSteps s = combine(white, Unit{});
  EXPECT_EQ(s.phase, 12);
  EXPECT_EQ(s.t, 0.5f);
  EXPECT_EQ(s.blended, 0.75f);
  EXPECT_EQ(s.draw_rule, DrawRule::None);
  EXPECT_EQ(compute_score(white), 113);
  EXPECT_EQ(compute_score(board("r2qk3/pp6/8/8/8/8/PP6/R2QK3 b - -")), -113);
}

struct DrawCase {
  const char* name;
  const char* fen;
  float lean;  // the imbalance entry of both lanes: its sign picks the strong side
  DrawRule rule;
  Score score;
};

// Factors 0.25, 0.5, 0.75, 0.125 with v = +-1 give 38, 75, 113, 19; no factor gives 150.
const DrawCase DRAW_CASES[] = {
    {"kings alone", "4k3/8/8/8/8/8/8/4K3 w - -", 1, DrawRule::NoPawnsFewPieces, 38},
    {"v = 0 makes White the strong side", "4k3/pp6/8/8/8/8/8/4K3 w - -", 0, DrawRule::NoPawnsFewPieces, 0},
    {"the same with Black ahead", "4k3/pp6/8/8/8/8/8/4K3 w - -", -1, DrawRule::None, -150},
    {"rook against bishop", "4kb2/8/8/8/8/8/8/3RK3 w - -", 1, DrawRule::NoPawnsBalanced, 75},
    {"Black's rook against a bishop", "3rk3/8/8/8/8/8/8/4KB2 w - -", -1, DrawRule::NoPawnsBalanced, -75},
    {"rook against nothing", "4k3/8/8/8/8/8/8/3RK3 w - -", 1, DrawRule::None, 150},
    {"knight and pawn against a bishop", "4kb2/8/8/8/8/8/4P3/3NK3 w - -", 1, DrawRule::OnePawn, 113},
    {"Black's knight and pawn against a bishop: -112.5 rounds away from zero", "3nk3/4p3/8/8/8/8/8/4KB2 w - -", -1,
     DrawRule::OnePawn, -113},
    {"knight and pawn against nothing", "4k3/8/8/8/8/8/4P3/3NK3 w - -", 1, DrawRule::None, 150},
    {"opposite bishops, three pawns against two", "4kb2/pp6/8/8/8/8/PPP5/3BK3 w - -", 1,
     DrawRule::OppositeBishops, 19},
    {"opposite bishops, four pawns against two", "4kb2/pp6/8/8/8/8/PPPP4/3BK3 w - -", 1, DrawRule::None, 150},
    {"bishops of one colour", "4k1b1/pp6/8/8/8/8/PPP5/3BK3 w - -", 1, DrawRule::None, 150},
};

TEST_F(EvalTest, DrawishFactor) {
  // The factors stand in the order few pieces, balanced, one pawn, opposite bishops. All four
  // differ, so picking the wrong rule also changes the score: opposite bishops give 0.125 * 150 =
  // 18.75, rounded to 19.
  const float factors[4] = {0.25f, 0.5f, 0.75f, 0.125f};
  std::copy(factors, factors + 4, w().draw_scale);
  for (const DrawCase& c : DRAW_CASES) {
    SCOPED_TRACE(c.name);
    // With every entry and both lanes equal, neither the material on the board nor the phase
    // affects the value before the draw factor, which is simply the lean.
    fill(w().imbalance, {c.lean, c.lean});
    const Board b = board(c.fen);
    const FinalSteps s = combine(b, Unit{});
    EXPECT_EQ(s.draw_rule, c.rule);
    EXPECT_EQ(s.score, c.score);
    // The term weights are still zero, so the full evaluation must match combine on an empty sum.
    EXPECT_EQ(compute_score(b), c.score);
  }
}

// The lanes differ so that the choice is visible: eg gives 1 * 150 = 150, while mg would give 750.
// The factors must be 1 here because bare kings fall under a draw rule, and the zeros left by
// clear would wipe out the score.
TEST_F(EvalTest, KingsAloneUseTheEndgameLane) {
  w().tempo = {5.0f, 1.0f};
  std::fill_n(w().draw_scale, 4, 1.0f);
  const FinalSteps s = combine(board("4k3/8/8/8/8/8/8/4K3 w - -"), Unit{});
  EXPECT_EQ(s.phase, 0);
  EXPECT_EQ(s.score, 150);
}

TEST_F(EvalTest, ScoreStaysWithinNineThousand) {
  // Two pawns on each side keep the draw rules out, whose factors are still zero in this test.
  const Board white = board("4k3/pp6/8/8/8/8/PP6/4K3 w - -");
  const Board black = board("4k3/pp6/8/8/8/8/PP6/4K3 b - -");
  const float inf = std::numeric_limits<float>::infinity();
  // The limit lies at 60 units, as 60 * 150 = 9000: a lean of 59 passes through as 8850 and 61 is
  // cut. Infinities are cut to the limit of their sign, and NaN must come out as 0.
  const struct {
    float lean;
    Score white_to_move;
  } cases[] = {{61.0f, 9000}, {59.0f, 8850}, {-1e30f, -9000}, {inf, 9000}, {-inf, -9000},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lean);
    // Phase 0 reads the eg lane alone.
    fill(w().imbalance, {0.0f, c.lean});
    EXPECT_EQ(compute_score(white), c.white_to_move);
    EXPECT_EQ(compute_score(black), -c.white_to_move);
  }
}

TEST_F(EvalTest, SideToMoveChangesOnlyTempoAndSign) {
  randomise(12345);
  const Board white = board("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w - -");
  const Board black = board("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b - -");
  ScoreSink a, b;
  add_terms(white, a);
  add_terms(black, b);
  // Compares bytes, not values, so the terms must be added in the same order whichever side is to
  // move. The tempo is therefore added in combine and not by add_terms.
  EXPECT_EQ(std::memcmp(&a.acc, &b.acc, sizeof(Unit)), 0);
  const FinalSteps sw = combine(white, a.acc);
  const FinalSteps sb = combine(black, b.acc);
  EXPECT_EQ(sw.tempo.mg, w().tempo.mg);
  EXPECT_EQ(sb.tempo.mg, -w().tempo.mg);
  EXPECT_EQ(sw.white_sum.mg, sb.white_sum.mg);
  EXPECT_EQ(sb.score, -sb.white_score);
}

// The inspector and the fitting hook must see exactly what the engine adds.
TEST_F(EvalTest, SinksAgreeWithTheEngine) {
  randomise(99);
  const char* fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -",
      "2r3k1/1P3ppp/4p3/3pP3/3P4/P4N2/5PPP/2R3K1 b - -",
  };
  for (const char* fen : fens) {
    SCOPED_TRACE(fen);
    const Board b = board(fen);
    ScoreSink engine_sink;
    TraceSink trace;
    FeatureSink features(w());
    add_terms(b, engine_sink);
    add_terms(b, trace);
    add_terms(b, features);
    // Bit equality requires both sinks to take the same additions in the same order; a tolerance
    // would hide a term that only one of them sees.
    EXPECT_EQ(std::memcmp(&engine_sink.acc, &trace.acc, sizeof(Unit)), 0);
    EXPECT_EQ(combine(b, trace.acc).score, compute_score(b));

    // White's view without imbalance is -acc.
    const Unit* units = reinterpret_cast<const Unit*>(&w());
    // Summing in double keeps this side's rounding small, so the tolerance below mainly covers the
    // engine's float additions.
    double mg = 0, eg = 0;
    for (const Feature& f : features.features) {
      // Imbalance is added outside add_terms, so a feature at or past its offset would be wrong.
      // The assert also stops the test before such an index is used to read the weights.
      ASSERT_LT(f.index, offsetof(Weights, imbalance) / sizeof(Unit));
      mg += double(units[f.index].mg) * f.coefficient;
      eg += double(units[f.index].eg) * f.coefficient;
    }
    EXPECT_NEAR(mg, -engine_sink.acc.mg, 1e-3);
    EXPECT_NEAR(eg, -engine_sink.acc.eg, 1e-3);
  }
}

// The position with colours swapped and ranks mirrored, the other side to move.
Board mirrored(const Board& b) {
  Board m = b;
  // The copy has to be emptied completely before pieces are placed, or a mirrored piece could land
  // on a square that is still occupied.
  for (Square s = 0; s < 64; ++s)
    if (!m.square_is_empty(s)) m.remove_piece(s);
  for (Square s = 0; s < 64; ++s)
    if (!b.square_is_empty(s)) m.put_piece(b.squares[s].piece, opponent(b.squares[s].side), s ^ 7);
  m.side_to_move = opponent(b.side_to_move);
  return m;
}

// Every term is written once for both colours, so swapping them negates the sum; only
// the order of the float additions differs. Random games reach passed pawns,
// promotions, lone kings and everything between.
TEST_F(EvalTest, MirroredPositionsScoreAlike) {
  randomise(2024);
  // The seed runs on from game to game, so the twelve games differ although they share a starting
  // position, and a failure can be repeated.
  uint64_t seed = 77;
  int checked = 0;
  for (int game = 0; game < 12; ++game) {
    Board b = board(START_FEN.data());
    for (int ply = 0; ply < 160; ++ply) {
      const std::vector<Move> moves = legal_moves(b);
      if (moves.empty() || b.reversible_plies >= 100) break;
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      make_move(b, moves[seed % moves.size()]);
      // Makes room for the next make_move. The terms compared here do not need the earlier
      // positions.
      if (b.history.is_full()) b.history.clear();

      ScoreSink original, mirror;
      add_terms(b, original);
      add_terms(mirrored(b), mirror);
      // Rounding grows with the size of the sums, so the tolerance does too: lanes of 3 and -4
      // allow 1e-4 * 8 = 0.0008.
      const float tolerance = 1e-4f * (1.0f + std::fabs(original.acc.mg) + std::fabs(original.acc.eg));
      ASSERT_NEAR(mirror.acc.mg, -original.acc.mg, tolerance) << "game " << game << " ply " << ply;
      ASSERT_NEAR(mirror.acc.eg, -original.acc.eg, tolerance) << "game " << game << " ply " << ply;
      const Score score = compute_score(b);
      EXPECT_LE(std::abs(score), 9000);
      ++checked;
    }
  }
  // Guards against games that end early and leave little tested; twelve games of 160 plies can
  // give at most 1920 positions.
  EXPECT_GT(checked, 1000);
}

TEST_F(EvalTest, EvaluateUsesThePlySlotThenTheCache) {
  randomise(7);
  auto tt = Tt::create(12);
  const Board first = board("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -");
  const Board second = board("8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - -");
  SearchShared shared(first, *tt, SearchLimits{});
  auto searcher = std::make_unique<Searcher>(shared, 0);
  // Selects the slot that evaluate reads and fills, so the checks below all look at eval_slots[3].
  searcher->ply = 3;

  const Score score = evaluate(*searcher);
  EXPECT_EQ(score, compute_score(first));
  EXPECT_EQ(searcher->eval_slots[3], score);
  EXPECT_EQ(searcher->eval_cache.probe(first.position_key()), score);

  // A filled slot answers without looking at the board.
  searcher->board = second;
  EXPECT_EQ(evaluate(*searcher), score);

  // A cleared slot goes to the cache before computing.
  searcher->eval_slots[3].reset();
  // An invented score under the right key shows that the answer came from the cache and was not
  // computed.
  searcher->eval_cache.store(second.position_key(), 1234);
  EXPECT_EQ(evaluate(*searcher), 1234);

  // Slot and cache both have to be emptied, since either one would answer before the board is
  // evaluated.
  searcher->eval_slots[3].reset();
  searcher->eval_cache = EvalCache{};
  EXPECT_EQ(evaluate(*searcher), compute_score(second));

  // With the key at hand: the same slot and cache under that key.
  searcher->eval_slots[3].reset();
  EXPECT_EQ(evaluate(*searcher, second.position_key()), compute_score(second));
  searcher->eval_slots[3].reset();
  searcher->eval_cache.store(second.position_key(), 4321);
  EXPECT_EQ(evaluate(*searcher, second.position_key()), 4321);
  // The previous call left 4321 in the slot, and a filled slot wins whatever key is passed. Code
  // that puts another position at the same ply must therefore reset the slot first.
  EXPECT_EQ(evaluate(*searcher, first.position_key()), 4321);
}

// The developer tool prints one score per FEN line, and the trace ends in the same score.
TEST_F(EvalTest, EvalToolScoresFenLines) {
  fill(w().imbalance, {1.0f, 0.5f});
  const std::string path = testing::TempDir() + "orvane_eval_tool_weights";
  ASSERT_TRUE(write_weights_file(path, w()));
  // The doubled backslashes leave \n for the shell's printf, which turns it into the line breaks
  // between the two FENs.
  const std::string input = "printf 'r2qk3/pp6/8/8/8/8/PP6/R2QK3 w - -\\nr2qk3/pp6/8/8/8/8/PP6/R2QK3 b - -\\n' | ";
  // The flags are appended straight to the path, so they must begin with a space.
  const auto run = [&](const std::string& flags) {
    std::string out;
    std::FILE* pipe = popen((input + ORVANE_DEV_BINARY + " eval --weights " + path + flags).c_str(), "r");
    char buffer[4096];
    // Reads until the pipe is at its end before closing it, so the tool can finish writing and
    // exit normally.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // The shell reports the status of the last command in the pipeline, which is the tool, so 0
    // means that it succeeded.
    EXPECT_EQ(pclose(pipe), 0);
    return out;
  };
  // The same weights and position as in the worked blend, so the expected scores are again 113 and
  // -113.
  EXPECT_EQ(run(""), "113\n-113\n");
  const std::string trace = run(" --trace");
  EXPECT_NE(trace.find("score 113 (White to move)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("score -113 (Black to move)"), std::string::npos) << trace;
  std::remove(path.c_str());
}

}  // namespace
