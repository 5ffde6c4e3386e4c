/*
 * Matches two setting lists by key, so their order does not matter, and turns doubles into text
 * for them.
 */
#include "util/settings.h"

#include <charconv>

const RunSetting* find_setting(const RunSettings& settings, const std::string& key) {
  for (const RunSetting& s : settings)
    if (s.key == key) return &s;
  return nullptr;
}

std::string settings_difference(const RunSettings& recorded, const RunSettings& given) {
  for (const RunSetting& g : given) {
    const RunSetting* old = find_setting(recorded, g.key);
    if (old == nullptr) return "setting '" + g.key + "' is not recorded by the run";
    if (old->value != g.value)
      return "setting '" + g.key + "' differs: the run was started with '" + old->value + "', this command gives '" +
             g.value + "'";
  }
  // The loop above sees only keys in given; this pass catches a key that only the record has.
  for (const RunSetting& r : recorded)
    if (find_setting(given, r.key) == nullptr) return "setting '" + r.key + "' of the run is unknown to this command";
  return "";
}

std::string exact_text(double value) {
  // The longest shortest form has 24 characters, as in -2.2250738585072014e-308, so it fits.
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "?";
}
