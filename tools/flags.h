#pragma once
// Command-line flags of the form "--name value" and "--name", for the tools' commands.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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
  // Nullopt when absent; `bad` is set when present but not a number of the type.
  template <class T>
  std::optional<T> number(const std::string& name, bool& bad) const {
    auto t = text(name);
    if (!t) return std::nullopt;
    auto v = parse_decimal<T>(*t);
    if (!v) bad = true;
    return v;
  }
  std::optional<double> real(const std::string& name, bool& bad) const {
    auto t = text(name);
    if (!t) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(t->c_str(), &end);
    if (t->empty() || end != t->c_str() + t->size()) {
      bad = true;
      return std::nullopt;
    }
    return v;
  }
};

// Reads the arguments; `with_value` names the flags that take a value (a flag may be
// given more than once), `plain` the flags that do not. Nullopt on anything else.
inline std::optional<Flags> read_flags(Args args, const std::vector<std::string>& with_value,
                                       const std::vector<std::string>& plain) {
  Flags flags;
  auto in = [](const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& s : list)
      if (s == name) return true;
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (in(with_value, a)) {
      if (i + 1 >= args.size()) return std::nullopt;
      flags.values[a].push_back(args[++i]);
    } else if (in(plain, a)) {
      flags.switches.push_back(a);
    } else {
      return std::nullopt;
    }
  }
  return flags;
}
