#include "play/stats.h"

#include <algorithm>
#include <cmath>

namespace {

// Scores are held this far inside (0, 1) before they become Elo: about ±1600.
constexpr double SCORE_MARGIN = 1e-4;
// The two-sided 95% quantile of the normal distribution.
constexpr double Z_95 = 1.959963984540054;

double clamp_score(double s) { return std::clamp(s, SCORE_MARGIN, 1.0 - SCORE_MARGIN); }

struct PairMoments {
  uint64_t n;
  double mean;      // per-game score, 0..1
  double variance;  // of the pair score around the mean
};

// The pair score of k half points is k / 4, on the same 0..1 scale as one game's score.
PairMoments pair_moments(const MatchCounts& c) {
  PairMoments m{pair_count(c), 0.5, 0.0};
  if (m.n == 0) return m;
  const double n = static_cast<double>(m.n);
  double sum = 0;
  for (int k = 0; k < 5; ++k) sum += static_cast<double>(c.pairs[k]) * (k / 4.0);
  m.mean = sum / n;
  double squares = 0;
  for (int k = 0; k < 5; ++k) {
    const double d = k / 4.0 - m.mean;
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

}  // namespace

void add_game(MatchCounts& c, int half_points) { count_game(c, half_points); }

void add_pair_outcome(MatchCounts& c, int first, int second) {
  c.pairs[std::clamp(first + second, 0, 4)] += 1;
}

void add_pair(MatchCounts& c, int first, int second) {
  count_game(c, first);
  count_game(c, second);
  add_pair_outcome(c, first, second);
}

uint64_t pair_count(const MatchCounts& c) {
  uint64_t n = 0;
  for (uint64_t k : c.pairs) n += k;
  return n;
}

uint64_t game_count(const MatchCounts& c) { return c.wins + c.draws + c.losses; }

double elo_from_score(double score) { return -400.0 * std::log10(1.0 / clamp_score(score) - 1.0); }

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
  s.draw_ratio = s.games == 0 ? 0.0 : static_cast<double>(c.draws) / static_cast<double>(s.games);
  return s;
}

bool sprt_test_valid(const SprtTest& t) {
  return t.alpha > 0 && t.beta > 0 && t.alpha + t.beta < 1 && t.elo0 < t.elo1;
}

// The generalised test: the pair scores are taken as normal with the observed variance,
// and the ratio compares the two hypothesised means s0 and s1 against the observed mean:
// LLR = n ((mean - s0)^2 - (mean - s1)^2) / (2 variance).
double sprt_llr(const MatchCounts& c, const SprtTest& t) {
  const PairMoments m = pair_moments(c);
  if (m.n == 0 || m.variance <= 0.0) return 0.0;
  const double s0 = score_from_elo(t.elo0), s1 = score_from_elo(t.elo1);
  return static_cast<double>(m.n) * (s1 - s0) * (2.0 * m.mean - s0 - s1) / (2.0 * m.variance);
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

const char* sprt_verdict_text(SprtVerdict v) {
  switch (v) {
    case SprtVerdict::AcceptH0: return "H0 accepted";
    case SprtVerdict::AcceptH1: return "H1 accepted";
    case SprtVerdict::Continue: break;
  }
  return "continue";
}
