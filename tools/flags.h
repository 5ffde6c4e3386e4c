#pragma once
// Command-line flags of the form "--name value", "--name" and "--name value...", for every
// command of the tool. Whole numbers are read as whole numbers and real numbers must be
// finite, so that a typo never runs as some other value.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "commands.h"
#include "util/number.h"

struct Flags {
  std::map<std::string, std::vector<std::string>> values;  // every value given, in order
  std::vector<std::string> switches;

  bool has(const std::string& name) const {
    if (values.count(name)) return true;
    for (const std::string& s : switches)
      if (s == name) return true;
    return false;
  }
  std::optional<std::string> text(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second.back();
  }
  // Every value of a flag, in order; empty when absent.
  std::vector<std::string> texts(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>{} : it->second;
  }
  // Nullopt when absent; `bad` is set when present but not a whole number of the type
  // within [low, high].
  template <class T>
  std::optional<T> number(const std::string& name, bool& bad, T low = std::numeric_limits<T>::min(),
                          T high = std::numeric_limits<T>::max()) const {
    auto t = text(name);
    if (!t) return std::nullopt;
    auto v = parse_decimal<T>(*t, std::is_signed_v<T>);
    if (!v || *v < low || *v > high) {
      bad = true;
      return std::nullopt;
    }
    return v;
  }
  // Nullopt when absent; `bad` is set when present but not a finite number within
  // [low, high].
  std::optional<double> real(const std::string& name, bool& bad, double low = -HUGE_VAL,
                             double high = HUGE_VAL) const {
    auto t = text(name);
    if (!t) return std::nullopt;
    auto v = parse_real(*t);
    if (!v || !(*v >= low && *v <= high)) {
      bad = true;
      return std::nullopt;
    }
    return v;
  }
};

struct FlagNames {
  std::vector<std::string> with_value = {};  // one value each; may be given more than once
  std::vector<std::string> plain = {};       // no value
  std::vector<std::string> lists = {};       // every following word up to the next "--" flag
};

// Reads the arguments; nullopt on a word that is not one of the named flags, or a flag
// that lacks its value.
inline std::optional<Flags> read_flags(Args args, const FlagNames& names) {
  Flags flags;
  auto in = [](const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& s : list)
      if (s == name) return true;
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (in(names.with_value, a)) {
      if (i + 1 >= args.size()) return std::nullopt;
      flags.values[a].push_back(args[++i]);
    } else if (in(names.lists, a)) {
      std::vector<std::string>& list = flags.values[a];
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) list.push_back(args[++i]);
      if (list.empty()) return std::nullopt;
    } else if (in(names.plain, a)) {
      flags.switches.push_back(a);
    } else {
      return std::nullopt;
    }
  }
  return flags;
}
