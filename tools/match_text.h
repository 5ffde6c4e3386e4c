#pragma once
// What the commands that play matches share: the time control and SPRT flags they read,
// and the progress line they print.

#include "command_line.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "play/game.h"
#include "play/match.h"
#include "play/stats.h"
#include "util/number.h"

// Keeps empty pieces, so "5+" gives "5" and "" and the empty increment reaches the number parser
// instead of vanishing. The result holds at least one piece, which lets callers use parts[0]
// unchecked.
inline std::vector<std::string> split_text(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    std::size_t to = text.find(at, from);
    // At the last piece `to` is npos and the count is huge; substr cuts it at the end of the text.
    parts.push_back(text.substr(from, to - from));
    if (to == std::string::npos) return parts;
    from = to + 1;
  }
}

// BASE+INC in seconds, or BASE alone.
inline bool read_time_control(const std::string& text, MoveLimit& limit) {
  std::vector<std::string> parts = split_text(text, '+');
  // "60+0.6" gives two parts and "60" one; "60+1+2" is refused here.
  if (parts.size() > 2) return false;
  const std::optional<double> base = parse_real(parts[0]);
  // Written as a negated comparison so that NaN, which fails every ordering test, is refused too.
  if (!base || !(*base > 0.0)) return false;
  limit.base = static_cast<float>(*base);
  // BASE alone means no increment, whatever the limit held before.
  limit.increment = 0.0f;
  if (parts.size() == 2) {
    const std::optional<double> increment = parse_real(parts[1]);
    if (!increment || !(*increment >= 0.0)) return false;
    limit.increment = static_cast<float>(*increment);
  }
  limit.kind = LimitKind::Clock;
  return true;
}

// elo0=E0,elo1=E1,alpha=A,beta=B, all four, and optionally model=logistic (the default)
// or model=normalized for bounds in normalised Elo.
inline bool read_sprt(const std::string& text, SprtTest& test) {
  std::map<std::string, double> v;
  SprtModel model = SprtModel::Logistic;
  bool model_given = false;
  for (const std::string& part : split_text(text, ',')) {
    std::size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = part.substr(0, eq), value = part.substr(eq + 1);
    if (key == "model") {
      // A second model is refused even when it repeats the first, as a repeated number is below.
      if (model_given || (value != "logistic" && value != "normalized")) return false;
      model_given = true;
      model = value == "normalized" ? SprtModel::Normalized : SprtModel::Logistic;
      // The model stays out of the map, so the size test below counts numbers only.
      continue;
    }
    const std::optional<double> number = parse_real(value);
    if (!number || v.count(key)) return false;
    v[key] = *number;
  }
  // Exactly four entries with all four names present rules out both missing and unknown keys:
  // "elo0=0,elo1=5,alpha=0.05,gamma=1" has four but fails on beta.
  if (v.size() != 4 || !v.count("elo0") || !v.count("elo1") || !v.count("alpha") || !v.count("beta")) return false;
  test = {v["elo0"], v["elo1"], v["alpha"], v["beta"], model};
  return sprt_test_valid(test);
}

// A time control flag, BASE+INC or BASE in seconds, into `limit` (as a clock).
inline CLI::Option* time_control_flag(CLI::App& app, const std::string& flag, MoveLimit& limit,
                                      const std::string& what) {
  CLI::Option* option = app.add_option(
      flag,
      [&limit, flag](const CLI::results_t& results) {
        const std::string text = command_line_detail::checked_value(flag, results);
        if (!read_time_control(text, limit))
          refuse_value(flag, text, "BASE+INC or BASE in seconds, BASE above 0 and INC 0 or more");
        return true;
      },
      what);
  option->type_name("BASE+INC");
  return option;
}

// Used both as the type name in the help and in the refusal message, so the two agree.
constexpr const char* SPRT_FORM = "elo0=E0,elo1=E1,alpha=A,beta=B[,model=normalized]";

// An SPRT flag, all four numbers and the model, into `test`.
inline CLI::Option* sprt_flag(CLI::App& app, const std::string& flag, std::optional<SprtTest>& test,
                              const std::string& what) {
  CLI::Option* option = app.add_option(
      flag,
      [&test, flag](const CLI::results_t& results) {
        const std::string text = command_line_detail::checked_value(flag, results);
        // Read into a local first, so `test` stays empty unless the whole value was accepted; an
        // empty `test` is how the match knows that no SPRT was asked for.
        SprtTest read;
        if (!read_sprt(text, read))
          refuse_value(flag, text,
                       std::string(SPRT_FORM) + " with elo0 below elo1, alpha and beta above 0 and their sum below 1");
        test = read;
        return true;
      },
      what);
  option->type_name(SPRT_FORM);
  return option;
}

// Whether the pairs give an error bar: it needs two pairs or more, not all of one score
// (one pair, or pairs all alike, show no spread, and their bar would read 0).
inline bool has_interval(const MatchSummary& s) { return s.pairs >= 2 && s.variance > 0.0; }

// The Elo with its 95% error bar and the normalised Elo with its own; with too few pairs
// for an interval, the Elo and why there is none. `brief` for the progress line.
inline std::string elo_text(const MatchSummary& s, bool brief) {
  char text[160];
  if (has_interval(s)) {
    if (brief)
      std::snprintf(text, sizeof text, "Elo %+.1f +- %.1f  nElo %+.1f", s.elo, s.elo_error, s.normalized_elo);
    else
      std::snprintf(text, sizeof text, "Elo %+.1f +- %.1f (95%%, pentanomial)  nElo %+.1f +- %.1f", s.elo,
                    s.elo_error, s.normalized_elo, s.normalized_elo_error);
  } else if (brief) {
    std::snprintf(text, sizeof text, "Elo %+.1f (no interval yet)", s.elo);
  } else if (s.pairs < 2) {
    std::snprintf(text, sizeof text, "Elo %+.1f, no interval from %llu pair%s (it needs 2 pairs or more)", s.elo,
                  static_cast<unsigned long long>(s.pairs), s.pairs == 1 ? "" : "s");
  } else {
    std::snprintf(text, sizeof text, "Elo %+.1f, no interval: all %llu pairs scored alike", s.elo,
                  static_cast<unsigned long long>(s.pairs));
  }
  return text;
}

// Games, W/D/L, Elo with its error bar, normalised Elo, LOS, the rate and the SPRT.
inline std::string match_progress_text(const MatchProgress& p) {
  const MatchSummary s = summarize(p.counts);
  char text[320];
  const double per_minute = p.seconds > 0 ? 60.0 * static_cast<double>(s.games) / p.seconds : 0.0;
  int n = std::snprintf(text, sizeof text, "games %llu/%llu  W %llu D %llu L %llu  %s  LOS %.1f%%  %.1f games/min",
                        static_cast<unsigned long long>(s.games), static_cast<unsigned long long>(2 * p.pairs_total),
                        static_cast<unsigned long long>(p.counts.wins), static_cast<unsigned long long>(p.counts.draws),
                        static_cast<unsigned long long>(p.counts.losses), elo_text(s, true).c_str(), 100.0 * s.los,
                        per_minute);
  if (p.sprt && n > 0)
    std::snprintf(text + n, sizeof text - n, "  LLR %.2f (%.2f, %.2f)", p.sprt->llr, p.sprt->lower, p.sprt->upper);
  return text;
}
