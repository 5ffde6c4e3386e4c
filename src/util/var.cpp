/*
 * Keeps text by name in a map whose std::less<> lets find take a string_view without building a
 * string.
 */
#include "util/var.h"

#include "util/fatal.h"

void VarStore::set(std::string_view name, std::string_view value) {
  auto found = values.find(name);
  if (found != values.end())
    found->second = value;
  else
    values.emplace(name, value);
}

std::string VarStore::get(std::string_view name) const {
  auto found = values.find(name);
  if (found == values.end()) {
    std::string message = "unknown variable '";
    message += name;
    message += '\'';
    // Must not return, as found is end() here.
    fatal(message);
  }
  return found->second;
}
