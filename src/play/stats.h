#pragma once
// Match statistics between two players A and B over game pairs.
//
// Every opening is played twice with the colours swapped, so the unit of the statistics
// is the pair: A's half points over its two games, 0..4. The five pair counts form the
// pentanomial distribution; its variance already holds what pairing removes (the bias of
// an opening), which the trinomial variance of single games would overstate. Scores,
// Elo, the error bar and the sequential test are all taken from the pairs; the single
// games are counted for the W/D/L line and the draw ratio.

#include <cstdint>

struct MatchCounts {
  uint64_t pairs[5] = {};  // pairs by A's half points over both games
  uint64_t wins = 0;       // single games, A's view
  uint64_t draws = 0;
  uint64_t losses = 0;
};

// One game of A: 0 (loss), 1 (draw) or 2 (win) half points. Counts the game only;
// a game whose partner is still being played goes here first.
void add_game(MatchCounts& counts, int half_points);
// Closes a pair whose two games were already counted with add_game.
void add_pair_outcome(MatchCounts& counts, int first_half_points, int second_half_points);
// Both: counts the two games and the pair.
void add_pair(MatchCounts& counts, int first_half_points, int second_half_points);

uint64_t pair_count(const MatchCounts& counts);
uint64_t game_count(const MatchCounts& counts);

// Logistic Elo: the score s of one player against the other means
// Elo = -400 log10(1/s - 1). Scores of 0 and 1 are held inside (0, 1) so that the Elo
// stays finite (about ±1600).
double elo_from_score(double score);
double score_from_elo(double elo);

struct MatchSummary {
  uint64_t pairs;
  uint64_t games;
  double score;       // A's mean score per game over the pairs, 0..1 (0.5 with no pairs)
  double variance;    // variance of the pair score (half points / 4) around its mean
  double elo;
  double elo_low;     // the 95% interval of the Elo, from the pair variance
  double elo_high;
  double elo_error;   // half its width
  double draw_ratio;  // drawn single games / all single games (0 with none)
};

MatchSummary summarize(const MatchCounts& counts);

enum class SprtVerdict : uint8_t { Continue, AcceptH0, AcceptH1 };

struct SprtTest {
  double elo0;
  double elo1;
  double alpha;
  double beta;
};

struct SprtState {
  double llr;
  double lower;  // ln(beta / (1 - alpha)): at or below it H0 is accepted
  double upper;  // ln((1 - beta) / alpha): at or above it H1 is accepted
  SprtVerdict verdict;
};

// The log-likelihood ratio of H1 (Elo = elo1) against H0 (Elo = elo0) over the pair
// counts, in the logistic-Elo model, by the generalised test on the pentanomial mean and
// variance. With no pairs or no spread among them the ratio is 0 and the test continues.
double sprt_llr(const MatchCounts& counts, const SprtTest& test);
// 0 < alpha, beta and alpha + beta < 1, elo0 < elo1.
bool sprt_test_valid(const SprtTest& test);
SprtState sprt_state(const MatchCounts& counts, const SprtTest& test);
const char* sprt_verdict_text(SprtVerdict verdict);
