#pragma once
// Named variables holding text: the command loop's store of option values. Names are
// compared exactly (case, spaces and all).

#include <functional>
#include <map>
#include <string>
#include <string_view>

struct VarStore {
  // Creates the variable or replaces its value.
  void set(std::string_view name, std::string_view value);
  // A copy of the value; a name that was never set is fatal ("unknown variable 'NAME'").
  std::string get(std::string_view name) const;

  std::map<std::string, std::string, std::less<>> values;
};
