#include "engine/eval/initial.h"

#include <algorithm>
#include <cstdlib>

#include "game/types.h"

namespace {

// The evaluation turns a blended sum into centipawns by multiplying it by 150.
constexpr float PER_CENTIPAWN = 1.0f / 150.0f;

Unit cp(float mg, float eg) { return {mg * PER_CENTIPAWN, eg * PER_CENTIPAWN}; }

// 0 on the four centre squares up to 6 in the corners.
int centre_distance(int square) {
  int f = file_of(square), r = rank_of(square);
  return (std::abs(2 * f - 7) + std::abs(2 * r - 7)) / 2 - 1;
}

int distance(int a, int b) {
  return std::max(std::abs(file_of(a) - file_of(b)),
                  std::abs(rank_of(a) - rank_of(b)));
}

void set_material(Weights& w) {
  w.material[Pawn] = cp(82, 105);
  w.material[Knight] = cp(315, 345);
  w.material[Bishop] = cp(330, 360);
  w.material[Rook] = cp(480, 570);
  w.material[Queen] = cp(960, 1080);
  // Cancels between the kings; the bishop pair adds it once more.
  w.material[King] = cp(30, 52);
}

// Squares are relative: file * 8 + rank counted from the evaluated side's first rank.
void set_piece_squares(Weights& w) {
  static const float PAWN_ADVANCE_MG[8] = {0, 0, 2, 5, 10, 20, 40, 0};
  static const float PAWN_ADVANCE_EG[8] = {0, 0, 3, 6, 12, 20, 30, 0};
  static const float KING_HOME_MG[8] = {25, 30, 15, 0, -5, 0, 30, 25};
  for (int s = 0; s < 64; ++s) {
    int f = file_of(s), r = rank_of(s);
    int centre = 3 - centre_distance(s);  // +3 in the centre, -3 in the corners
    bool central_file = f >= 2 && f <= 5;

    float pawn_mg = PAWN_ADVANCE_MG[r];
    if (central_file && (r == 3 || r == 4)) pawn_mg += 10;
    if (central_file && r == 2) pawn_mg += 4;
    w.pst[Pawn][s] = (r == 0 || r == 7) ? Unit{} : cp(pawn_mg, PAWN_ADVANCE_EG[r]);

    w.pst[Knight][s] = cp(8.0f * centre + (r >= 3 && r <= 5 ? 5 : 0), 6.0f * centre);
    w.pst[Bishop][s] = cp(3.0f * centre - (r == 0 ? 5 : 0), 3.0f * centre);
    w.pst[Rook][s] = cp((r == 6 ? 15 : 0) + (f == 3 || f == 4 ? 5 : 0), r == 6 ? 10 : 0);
    w.pst[Queen][s] = cp(1.0f * centre, 4.0f * centre);

    float king_mg = r == 0 ? KING_HOME_MG[f] : r == 1 ? -10 : -30.0f - 10.0f * r;
    w.pst[King][s] = cp(king_mg, 10.0f * centre);
  }
}

// Indexed by own-king bucket (king square folded to files a-d) and frame square: a pawn
// shield before a king at home, and in the endgame kings near the pawns.
void set_king_frames(Weights& w) {
  for (int b = 0; b < 32; ++b) {
    int kf = file_of(b), kr = rank_of(b);
    for (int x = 0; x < 64; ++x) {
      int ahead = rank_of(x) - kr;
      bool shield_file = std::abs(file_of(x) - kf) <= 1;
      float shield = 0;
      if (kr <= 1 && shield_file && ahead == 1) shield = 12;
      if (kr <= 1 && shield_file && ahead == 2) shield = 6;
      float near = float(std::max(0, 4 - distance(b, x)));
      w.own_king_pst[b][Pawn][x] = cp(shield, 2.0f * near);
      w.opp_king_pst[b][Pawn][x] = cp(0, -2.0f * near);
    }
  }
}

void set_mobility(Weights& w) {
  const Unit per_root[6] = {cp(0, 3), cp(9, 9), cp(9, 9), cp(6, 9), cp(3, 6), {}};
  for (int k = 0; k < 6; ++k)
    for (int s = 0; s < 64; ++s) w.mobility[k][s] = per_root[k];
}

void set_threats(Weights& w) {
  // [attacker][victim]; victim pawns are only those not defended by a pawn.
  const Unit threat[6][6] = {
      {{}, cp(50, 35), cp(50, 35), cp(60, 45), cp(60, 45), {}},
      {cp(4, 8), {}, cp(10, 10), cp(35, 25), cp(35, 25), {}},
      {cp(4, 8), cp(10, 10), {}, cp(35, 25), cp(35, 25), {}},
      {cp(3, 8), cp(5, 8), cp(5, 8), {}, cp(25, 20), {}},
      {cp(2, 6), {}, {}, {}, {}, {}},
      {cp(0, 8), cp(0, 5), cp(0, 5), {}, {}, {}},
  };
  for (int a = 0; a < 6; ++a)
    for (int v = 0; v < 6; ++v)
      for (int s = 0; s < 64; ++s) w.threat[a][v][s] = threat[a][v];
}

// Passed pawns on their fifth to seventh rank: the kings' distance to the square in
// front of the pawn (bucket = the pawn's folded square), and rooks on files without
// fixed pawns (kind-0 rows, by king bucket).
void set_passed_frames(Weights& w) {
  for (int b = 0; b < 32; ++b) {
    int front = b + 1;
    for (int x = 0; x < 64; ++x) {
      float near = float(std::max(0, 5 - distance(front, x)));
      w.passed_own[b][King][x] = cp(0, 4.0f * near);
      w.passed_opp[b][King][x] = cp(0, -6.0f * near);

      w.passed_own[b][Pawn][x] = cp(20, 8);
      bool near_enemy_king = std::abs(file_of(x) - file_of(b)) <= 1;
      w.passed_opp[b][Pawn][x] = near_enemy_king ? cp(10, 0) : Unit{};
    }
  }
}

void set_pawn_structure(Weights& w) {
  static const float FREE_MG[8] = {0, 0, 0, 0, 15, 30, 50, 0};
  static const float FREE_EG[8] = {0, 0, 0, 0, 35, 70, 120, 0};
  static const float CONTESTED_MG[8] = {0, 0, 0, 0, 10, 20, 30, 0};
  static const float CONTESTED_EG[8] = {0, 0, 0, 0, 20, 40, 70, 0};
  static const float STOPPED_MG[8] = {0, 0, 0, 0, 5, 10, 15, 0};
  static const float STOPPED_EG[8] = {0, 0, 0, 0, 10, 20, 35, 0};
  for (int s = 0; s < 64; ++s) {
    int r = rank_of(s);
    if (r == 0 || r == 7) continue;
    w.pawn[PassedFree][s] = cp(FREE_MG[r], FREE_EG[r]);
    w.pawn[PassedContested][s] = cp(CONTESTED_MG[r], CONTESTED_EG[r]);
    w.pawn[PassedStopped][s] = cp(STOPPED_MG[r], STOPPED_EG[r]);
    w.pawn[Isolated][s] = cp(-10, -15);
    w.pawn[Backward][s] = cp(-8, -10);
    w.pawn[Doubled][s] = cp(-10, -20);
    w.pawn[Phalanx][s] = cp(2.0f + 2.0f * r, 2.0f * r);
    w.pawn[Supported][s] = cp(4.0f + 2.0f * r, 3.0f + 2.0f * r);
  }
}

void set_king_attack(Weights& w) {
  const Unit check[6] = {{}, cp(12, 4), cp(8, 3), cp(12, 4), cp(10, 4), {}};
  const Unit zone[6] = {{}, cp(6, 0), cp(5, 0), cp(5, 0), cp(4, 0), {}};
  for (int b = 0; b < 32; ++b)
    for (int k = 0; k < 6; ++k)
      for (int x = 0; x < 64; ++x) {
        w.safe_check[b][k][x] = check[k];
        w.king_zone[b][k][x] = zone[k];
      }
}

void set_bishop_pawns(Weights& w) {
  for (int s = 0; s < 64; ++s) {
    w.bishop_pawns[0][s] = cp(-4, -8);
    w.bishop_pawns[1][s] = cp(-2, -4);
    w.bishop_pawns[2][s] = cp(1, 1);
  }
}

}  // namespace

std::unique_ptr<Weights> initial_weights() {
  auto w = std::make_unique<Weights>();
  set_material(*w);
  set_piece_squares(*w);
  set_king_frames(*w);
  set_mobility(*w);
  set_threats(*w);
  set_passed_frames(*w);
  set_pawn_structure(*w);
  set_king_attack(*w);
  set_bishop_pawns(*w);
  w->tempo = cp(15, 7.5f);
  w->scale = {1.0f, 1.0f};
  // No pawns and at most a minor; no pawns and at most a minor ahead; one pawn against a
  // piece with at most a minor; opposite-coloured bishops alone.
  const float draw_scale[4] = {0.1f, 0.4f, 0.6f, 0.5f};
  std::copy(draw_scale, draw_scale + 4, w->draw_scale);
  return w;
}
