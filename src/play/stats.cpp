#include "play/stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "util/settings.h"

namespace {

// Scores are held this far inside (0, 1) before they become Elo: about ±1600.
constexpr double SCORE_MARGIN = 1e-4;
// The two-sided 95% quantile of the normal distribution.
constexpr double Z_95 = 1.959963984540054;
// Normalised Elo per standard deviation of one game's score. Near a score of 1/2 the
// logistic Elo is (s - 1/2) 1600 / ln 10, so with this unit the two agree there for games
// without draws, whose deviation is 1/2.
constexpr double NORMALIZED_ELO_UNIT = 800.0 / 2.302585092994046;

double clamp_score(double s) { return std::clamp(s, SCORE_MARGIN, 1.0 - SCORE_MARGIN); }

// The pair score of cell k (k half points over the two games), on one game's 0..1 scale.
constexpr double cell_score(int k) { return k / 4.0; }

struct PairMoments {
  uint64_t n;
  double mean;      // per-game score, 0..1
  double variance;  // of the pair score around the mean
};

PairMoments pair_moments(const MatchCounts& c) {
  PairMoments m{pair_count(c), 0.5, 0.0};
  if (m.n == 0) return m;
  const double n = static_cast<double>(m.n);
  double sum = 0;
  for (int k = 0; k < 5; ++k) sum += static_cast<double>(c.pairs[k]) * cell_score(k);
  m.mean = sum / n;
  double squares = 0;
  for (int k = 0; k < 5; ++k) {
    const double d = cell_score(k) - m.mean;
    squares += static_cast<double>(c.pairs[k]) * d * d;
  }
  m.variance = squares / n;
  return m;
}

void count_game(MatchCounts& c, int half_points) {
  if (half_points >= 2) c.wins += 1;
  else if (half_points == 1) c.draws += 1;
  else c.losses += 1;
}

using PairShares = std::array<double, 5>;

// The shares of the five pair scores, an empty cell counted as SPRT_EMPTY_CELL pairs.
PairShares sprt_shares(const MatchCounts& c) {
  PairShares shares{};
  double total = 0.0;
  for (int k = 0; k < 5; ++k) {
    shares[k] = c.pairs[k] > 0 ? static_cast<double>(c.pairs[k]) : SPRT_EMPTY_CELL;
    total += shares[k];
  }
  for (double& share : shares) share /= total;
  return shares;
}

// The theta of the distribution of mean s most likely to give the shares: the root of
// g(theta) = sum p_k (a_k - s) / (1 + theta (a_k - s)) in (-1 / (1 - s), 1 / s). g falls
// there (its slope is minus a sum of squares), from +inf at the lower end (the cell a = 1
// has weight) to -inf at the upper (the cell a = 0), so bisection finds the root; it stops
// when the interval is two neighbouring doubles, or far below any figure the test reads.
double likeliest_theta(const PairShares& shares, double s) {
  const auto g = [&](double theta) {
    double sum = 0.0;
    for (int k = 0; k < 5; ++k) {
      const double d = cell_score(k) - s;
      sum += shares[k] * d / (1.0 + theta * d);
    }
    return sum;
  };
  double low = -1.0 / (1.0 - s), high = 1.0 / s;
  for (int halving = 0; halving < 200; ++halving) {
    const double mid = 0.5 * (low + high);
    if (mid <= low || mid >= high) break;
    (g(mid) > 0.0 ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

}  // namespace

void add_pair(MatchCounts& c, int first, int second) {
  count_game(c, first);
  count_game(c, second);
  c.pairs[std::clamp(first + second, 0, 4)] += 1;
}

uint64_t pair_count(const MatchCounts& c) {
  uint64_t n = 0;
  for (uint64_t k : c.pairs) n += k;
  return n;
}

uint64_t game_count(const MatchCounts& c) { return c.wins + c.draws + c.losses; }

// As 400 log10(s / (1 - s)), which reads +0 rather than -0 at a score of 1/2.
double elo_from_score(double score) {
  const double s = clamp_score(score);
  return 400.0 * std::log10(s / (1.0 - s));
}

double score_from_elo(double elo) { return 1.0 / (1.0 + std::pow(10.0, -elo / 400.0)); }

MatchSummary summarize(const MatchCounts& c) {
  const PairMoments m = pair_moments(c);
  MatchSummary s{};
  s.pairs = m.n;
  s.games = game_count(c);
  s.score = m.mean;
  s.variance = m.variance;
  s.elo = elo_from_score(m.mean);
  const double margin = m.n == 0 ? 0.0 : Z_95 * std::sqrt(m.variance / static_cast<double>(m.n));
  s.elo_low = elo_from_score(m.mean - margin);
  s.elo_high = elo_from_score(m.mean + margin);
  s.elo_error = (s.elo_high - s.elo_low) / 2.0;
  const bool spread = m.n > 0 && m.variance > 0.0;
  if (spread) {
    const double n = static_cast<double>(m.n);
    s.normalized_elo = NORMALIZED_ELO_UNIT * (m.mean - 0.5) / std::sqrt(2.0 * m.variance);
    s.normalized_elo_error = NORMALIZED_ELO_UNIT * Z_95 / std::sqrt(2.0 * n);
    s.los = 0.5 * std::erfc(-(m.mean - 0.5) / std::sqrt(2.0 * m.variance / n));
  } else {
    s.los = m.mean > 0.5 ? 1.0 : m.mean < 0.5 ? 0.0 : 0.5;
  }
  s.draw_ratio = s.games == 0 ? 0.0 : static_cast<double>(c.draws) / static_cast<double>(s.games);
  return s;
}

bool sprt_test_valid(const SprtTest& t) {
  return t.alpha > 0 && t.beta > 0 && t.alpha + t.beta < 1 && t.elo0 < t.elo1;
}

double sprt_hypothesis_score(const MatchCounts& c, const SprtTest& t, double elo) {
  if (t.model == SprtModel::Logistic) return clamp_score(score_from_elo(elo));
  const PairShares shares = sprt_shares(c);
  double mean = 0.0, variance = 0.0;
  for (int k = 0; k < 5; ++k) mean += shares[k] * cell_score(k);
  for (int k = 0; k < 5; ++k) variance += shares[k] * (cell_score(k) - mean) * (cell_score(k) - mean);
  return clamp_score(0.5 + elo / NORMALIZED_ELO_UNIT * std::sqrt(2.0 * variance));
}

// With theta_i the root for s_i, p1_k / p0_k = (1 + theta0 (a_k - s0)) / (1 + theta1 (a_k - s1)).
double sprt_llr(const MatchCounts& c, const SprtTest& t) {
  const uint64_t n = pair_count(c);
  if (n == 0) return 0.0;
  const PairShares shares = sprt_shares(c);
  const double s0 = sprt_hypothesis_score(c, t, t.elo0), s1 = sprt_hypothesis_score(c, t, t.elo1);
  const double theta0 = likeliest_theta(shares, s0), theta1 = likeliest_theta(shares, s1);
  double sum = 0.0;
  for (int k = 0; k < 5; ++k)
    sum += shares[k] * (std::log1p(theta0 * (cell_score(k) - s0)) - std::log1p(theta1 * (cell_score(k) - s1)));
  return static_cast<double>(n) * sum;
}

SprtState sprt_state(const MatchCounts& c, const SprtTest& t) {
  SprtState s{};
  s.llr = sprt_llr(c, t);
  s.lower = std::log(t.beta / (1.0 - t.alpha));
  s.upper = std::log((1.0 - t.beta) / t.alpha);
  s.verdict = s.llr >= s.upper   ? SprtVerdict::AcceptH1
              : s.llr <= s.lower ? SprtVerdict::AcceptH0
                                 : SprtVerdict::Continue;
  return s;
}

std::string sprt_test_text(const SprtTest& t) {
  std::string text = "elo0=" + exact_text(t.elo0) + ",elo1=" + exact_text(t.elo1) + ",alpha=" + exact_text(t.alpha) +
                     ",beta=" + exact_text(t.beta);
  return t.model == SprtModel::Normalized ? text + ",model=normalized" : text;
}

const char* sprt_verdict_text(SprtVerdict v) {
  switch (v) {
    case SprtVerdict::AcceptH0: return "H0 accepted";
    case SprtVerdict::AcceptH1: return "H1 accepted";
    case SprtVerdict::Continue: break;
  }
  return "continue";
}

void add_searched_move(SearchUse& use, uint64_t nodes, int depth, double seconds) {
  const auto n = static_cast<double>(nodes);
  ++use.moves;
  use.nodes += n;
  use.nodes_squared += n * n;
  use.depth += depth;
  use.depth_squared += static_cast<double>(depth) * depth;
  use.seconds += seconds;
}

double mean_of(double sum, uint64_t count) { return count == 0 ? 0.0 : sum / static_cast<double>(count); }

double spread_of(double sum, double sum_squared, uint64_t count) {
  if (count < 2) return 0.0;
  const double n = static_cast<double>(count);
  const double variance = (sum_squared - sum * sum / n) / (n - 1.0);
  return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

double nodes_per_second(const SearchUse& use) { return use.seconds > 0.0 ? use.nodes / use.seconds : 0.0; }

void add_move_time(TimeUse& use, double seconds, double budget, double clock) {
  const double left = clock - seconds;
  use.least_left = use.moves == 0 ? left : std::min(use.least_left, left);
  ++use.moves;
  if (seconds < budget) return;
  ++use.at_budget;
  const double past = seconds - budget;
  const auto bin = static_cast<std::size_t>(past / TimeUse::BIN_SECONDS);
  ++use.past_budget[std::min(bin, TimeUse::BINS - 1)];
  auto at = std::upper_bound(use.latest.begin(), use.latest.end(), past, std::greater<>());
  use.latest.insert(at, past);
  if (use.latest.size() > TimeUse::LATEST) use.latest.pop_back();
}

double past_budget_quantile(const TimeUse& use, double q) {
  if (use.at_budget == 0) return 0.0;
  // The move of rank `wanted` from the earliest; among the latest few it is known exactly.
  const double wanted = std::max(1.0, std::ceil(q * static_cast<double>(use.at_budget)));
  const auto from_latest = static_cast<std::size_t>(static_cast<double>(use.at_budget) - wanted);
  if (from_latest < use.latest.size()) return use.latest[from_latest];
  // Otherwise the smallest bin edge with at least `wanted` moves at or below it.
  uint64_t below = 0;
  for (std::size_t b = 0; b < TimeUse::BINS; ++b) {
    below += use.past_budget[b];
    if (static_cast<double>(below) >= wanted) return static_cast<double>(b + 1) * TimeUse::BIN_SECONDS;
  }
  return static_cast<double>(TimeUse::BINS) * TimeUse::BIN_SECONDS;
}
