/*
 * Turns the text of two flag values into the structures a match is set up with: a clock limit and
 * an SPRT. Both readers cut their text with split_text and then convert each number strictly.
 * Either may already have written to its output when it returns false, so use the output only
 * after true.
 */
#pragma once
// Flag values shared by the commands that play matches: a time control and an SPRT.

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "play/game.h"
#include "play/stats.h"

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and empty text gives one empty piece, so
// the result is never empty.
inline std::vector<std::string> split_text(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    std::size_t to = text.find(at, from);
    parts.push_back(text.substr(from, to - from));
    if (to == std::string::npos) return parts;
    from = to + 1;
  }
}

// BASE+INC in seconds, or BASE alone.
inline bool read_time_control(const std::string& text, MoveLimit& limit) {
  std::vector<std::string> parts = split_text(text, '+');
  if (parts.size() > 2) return false;
  char* end = nullptr;
  limit.base = std::strtof(parts[0].c_str(), &end);
  // A nonzero *end means text is left after the number; the negated comparison also refuses NaN.
  if (parts[0].empty() || *end || !(limit.base > 0.0f)) return false;
  limit.increment = 0.0f;
  if (parts.size() == 2) {
    limit.increment = std::strtof(parts[1].c_str(), &end);
    if (parts[1].empty() || *end || !(limit.increment >= 0.0f)) return false;
  }
  limit.kind = LimitKind::Clock;
  return true;
}

// elo0=E0,elo1=E1,alpha=A,beta=B, all four.
inline bool read_sprt(const std::string& text, SprtTest& test) {
  std::map<std::string, double> v;
  for (const std::string& part : split_text(text, ',')) {
    std::size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    char* end = nullptr;
    std::string value = part.substr(eq + 1);
    v[part.substr(0, eq)] = std::strtod(value.c_str(), &end);
    if (value.empty() || *end) return false;
  }
  // Four entries with all four names present leave no room for an unknown key.
  if (v.size() != 4 || !v.count("elo0") || !v.count("elo1") || !v.count("alpha") || !v.count("beta")) return false;
  test = {v["elo0"], v["elo1"], v["alpha"], v["beta"]};
  return sprt_test_valid(test);
}
