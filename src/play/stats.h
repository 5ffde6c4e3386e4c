#pragma once
// Match statistics between two players A and B over game pairs.
//
// Every opening is played twice with the colours swapped, so the unit of the statistics
// is the pair: A's half points over its two games, 0..4. The five pair counts form the
// pentanomial distribution; its variance already holds what pairing removes (the bias of
// an opening), which the trinomial variance of single games would overstate. Scores,
// Elo, the error bar and the sequential test are all taken from the pairs; the single
// games of the same pairs are counted for the W/D/L line and the draw ratio.

#include <cstdint>
#include <string>
#include <vector>

struct MatchCounts {
  uint64_t pairs[5] = {};  // pairs by A's half points over both games
  uint64_t wins = 0;       // single games, A's view
  uint64_t draws = 0;
  uint64_t losses = 0;
};

// Counts a finished pair and its two games, each given as A's half points: 0 (loss),
// 1 (draw) or 2 (win).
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
  // Normalised Elo: the mean's distance from 1/2 in standard deviations of one game's
  // score (the pair's deviation times sqrt 2), times 800 / ln 10; 0 without spread.
  double normalized_elo;
  double normalized_elo_error;  // half the width of its 95% interval
  // Likelihood of superiority: the chance that A is the stronger, Phi((mean - 1/2) /
  // the mean's standard error); without spread 1, 0 or 1/2 by the side of 1/2.
  double los;
  double draw_ratio;  // drawn single games / all single games (0 with none)
};

MatchSummary summarize(const MatchCounts& counts);

enum class SprtVerdict : uint8_t { Continue, AcceptH0, AcceptH1 };

// The unit of the bounds: logistic Elo, or normalised Elo (the nElo of MatchSummary),
// which measures the score against the spread of the pair scores and so does not depend
// on the draw ratio.
enum class SprtModel : uint8_t { Logistic, Normalized };

struct SprtTest {
  double elo0;
  double elo1;
  double alpha;
  double beta;
  SprtModel model = SprtModel::Logistic;
};

struct SprtState {
  double llr;
  double lower;  // ln(beta / (1 - alpha)): at or below it H0 is accepted
  double upper;  // ln((1 - beta) / alpha): at or above it H1 is accepted
  SprtVerdict verdict;
};

// A pair-count cell that is empty counts as this many pairs in the shares the ratio is
// taken from, so that every pair score has some weight and each hypothesis has its most
// likely distribution.
constexpr double SPRT_EMPTY_CELL = 1e-3;

// The generalised log-likelihood ratio of H1 (Elo = elo1) against H0 (Elo = elo0) over
// the pentanomial pair counts. With the observed shares p^_i of the pair scores
// a_i = 0, 1/4, ..., 1 (empty cells counted as SPRT_EMPTY_CELL pairs) and a hypothesis's
// expected score s, the distribution of mean s most likely to give the pairs is
// p_i = p^_i / (1 + theta (a_i - s)), theta the root of sum p^_i (a_i - s) / (1 + theta
// (a_i - s)) = 0 in (-1 / (1 - s), 1 / s); the ratio is N sum p^_i ln(p1_i / p0_i) over
// the N pairs played. No pairs give 0.
double sprt_llr(const MatchCounts& counts, const SprtTest& test);
// The expected score per game of a hypothesis with `elo` in the test's model: logistic,
// 1 / (1 + 10^(-elo/400)); normalised, 1/2 + elo ln 10 / 800 * sqrt(2 v), v the variance
// of the pair scores under the shares the ratio uses (the nElo definition solved for the
// score). Held inside (0, 1) like the Elo.
double sprt_hypothesis_score(const MatchCounts& counts, const SprtTest& test, double elo);
// 0 < alpha, beta and alpha + beta < 1, elo0 < elo1.
bool sprt_test_valid(const SprtTest& test);
SprtState sprt_state(const MatchCounts& counts, const SprtTest& test);
// The test as the match's flag writes it: elo0=E0,elo1=E1,alpha=A,beta=B, then
// ",model=normalized" for that model; every number in its shortest exact form.
std::string sprt_test_text(const SprtTest& test);
const char* sprt_verdict_text(SprtVerdict verdict);

// How late the searches of a match at a clock stopped: for every move, the time it took
// against the hard budget its search had. Moves that took their whole budget or more were
// stopped by it; for them the time past it is kept in bins of BIN_SECONDS (the last bin
// holds all beyond), with the latest few exactly.
struct TimeUse {
  static constexpr double BIN_SECONDS = 1e-5;
  static constexpr std::size_t BINS = 10000;  // to 100 ms past the budget
  static constexpr std::size_t LATEST = 5;
  uint64_t moves = 0;
  uint64_t at_budget = 0;          // moves that took their whole hard budget or more
  std::vector<uint64_t> past_budget = std::vector<uint64_t>(BINS);
  std::vector<double> latest;      // the largest times past the budget, largest first
  double least_left = 0.0;         // the least time a move left on its clock (negative: a forfeit)
};

// What one player's searches reached over a match: the moves it searched (a lone legal
// move is answered without a search and not counted), with sums of their nodes and
// depths and of their squares for the mean and the spread, and the time they took.
struct SearchUse {
  uint64_t moves = 0;
  double nodes = 0.0;
  double nodes_squared = 0.0;
  double depth = 0.0;
  double depth_squared = 0.0;
  double seconds = 0.0;
};

void add_searched_move(SearchUse& use, uint64_t nodes, int depth, double seconds);
// The mean and the standard deviation of a sum and its sum of squares over `count`.
double mean_of(double sum, uint64_t count);
double spread_of(double sum, double sum_squared, uint64_t count);
// Nodes a second over the searched moves; 0 before any time was counted.
double nodes_per_second(const SearchUse& use);

// Counts one move: the seconds it took, its hard budget and the mover's clock before it.
void add_move_time(TimeUse& use, double seconds, double budget, double clock);
// The q-quantile (0 < q <= 1) of the time past the budget over the moves stopped by it:
// exact when it is one of the latest few, else the upper edge of its bin; 0 with none.
double past_budget_quantile(const TimeUse& use, double q);
