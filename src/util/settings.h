#pragma once
// The settings a long run was started with, as text pairs, and the one comparison that
// tells whether a new command continues the same run. Data runs, the tuner, matches and
// the training loop all record their settings this way, so a refused resume always names
// the setting that differs.

#include <string>
#include <vector>

struct RunSetting {
  std::string key;
  std::string value;

  bool operator==(const RunSetting&) const = default;
};

using RunSettings = std::vector<RunSetting>;

// The first setting whose text differs between a run's record and a new command, as a
// sentence naming it (and both values); empty when they agree. A setting recorded but
// not given, or given but not recorded, is a difference too.
std::string settings_difference(const RunSettings& recorded, const RunSettings& given);

// The value of `key`, or null.
const RunSetting* find_setting(const RunSettings& settings, const std::string& key);

// The shortest decimal text that reads back as the same double: how every run records
// a real-valued setting.
std::string exact_text(double value);
