#pragma once
// The command line of every orvane-dev command, read by CLI11. Each command declares its
// flags on an app of its own, each with its one-line description, type, range and
// default, so that "orvane-dev COMMAND --help" lists them all. The flags that several
// commands share are declared once below, with one range everywhere.
//
// Whole numbers are exact decimal whole numbers and reals are finite decimal numbers;
// a flag's value is never a word that is itself a flag ("--out --resume" is refused, not
// a file named "--resume"). Every error names the flag and the value. CLI11 reports
// through exceptions: they never leave `CommandLine::read` and the flags' callbacks.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "commands.h"
#include "util/number.h"

// The most games a command plays or writes: a data record numbers its game in 24 bits,
// and a match or gate of more would run for years.
constexpr uint32_t MAX_GAMES = (1u << 24) - 1;
// Games at once, search and tuning threads.
constexpr unsigned MAX_THREADS = 256;
// Random plies of a start, and the plies of an opening.
constexpr int MAX_PLIES = 200;

class CommandLine {
 public:
  // `name` as typed after orvane-dev; `usage` its one-line usage, the first line of its
  // help.
  CommandLine(const std::string& name, const std::string& usage);

  CLI::App app;

  // Reads the command's words. Nullopt: they read, run the command. Otherwise the exit
  // status, after the help (0: "--help" or "-h" anywhere) or an error (2) was printed.
  std::optional<int> read(Args args);
  // Prints an error that the flags' own checks cannot see (two flags that exclude each
  // other, a flag missing) as `read` prints its own; returns 2.
  int refuse(const std::string& message) const;
  // Whether the flag was given; how many of the flags were.
  bool given(const std::string& flag) const;
  int given_count(std::initializer_list<const char*> flags) const;
  // The flags given, in the order they were declared.
  std::vector<std::string> given_flags() const;
  // Where the words came from, for the errors: "with the values FILE records".
  void set_context(const std::string& context) { context_ = context; }

 private:
  std::string name_;
  std::string context_;
};

// A real number as ranges, defaults and messages show it: "0.0003", "1e-09".
std::string shown_number(double value);

// Throws the error of a value that does not read, naming the flag: "--lr: 'nan' is not
// a finite number from 1e-09 to 1". For the callbacks of flags with a form of their own.
[[noreturn]] void refuse_value(const std::string& flag, const std::string& value, const std::string& wanted);

// The plain kinds of flag. `what` is the one-line description; the range and the
// default are added to it. The default shown is the target's value when the flag is
// declared, unless `shown_default` says otherwise (empty: none).
CLI::Option* text_flag(CLI::App& app, const std::string& flag, std::string& target, const std::string& type,
                       const std::string& what);
CLI::Option* switch_flag(CLI::App& app, const std::string& flag, bool& target, const std::string& what);
// Every word up to the next flag; the flag may be given more than once.
CLI::Option* list_flag(CLI::App& app, const std::string& flag, std::vector<std::string>& target,
                       const std::string& type, const std::string& what);
CLI::Option* real_flag(CLI::App& app, const std::string& flag, double& target, double low, double high,
                       const std::string& what, std::optional<std::string> shown_default = std::nullopt);

namespace command_line_detail {
std::string described(const std::string& what, const std::string& range, const std::string& shown_default);
// The value of a one-value flag, refused when it is a flag itself.
std::string checked_value(const std::string& flag, const CLI::results_t& results);
}  // namespace command_line_detail

template <class T>
CLI::Option* whole_flag(CLI::App& app, const std::string& flag, T& target, T low, T high, const std::string& what,
                        std::optional<std::string> shown_default = std::nullopt) {
  static_assert(std::is_integral_v<T>);
  using namespace command_line_detail;
  const std::string range = high == std::numeric_limits<T>::max()
                                ? (low == 0 ? std::string("0 or more") : "at least " + std::to_string(low))
                                : "from " + std::to_string(low) + " to " + std::to_string(high);
  CLI::Option* option = app.add_option(
      flag,
      [&target, flag, low, high, range](const CLI::results_t& results) {
        const std::string text = checked_value(flag, results);
        const std::optional<T> value = parse_decimal<T>(text, std::is_signed_v<T>);
        if (!value || *value < low || *value > high) refuse_value(flag, text, "a whole number " + range);
        target = *value;
        return true;
      },
      described(what, range, shown_default.value_or(std::to_string(target))));
  option->type_name("N");
  return option;
}

// The flags that several commands share, declared once.
CLI::Option* threads_flag(CLI::App& app, unsigned& threads, const std::string& what);
CLI::Option* seed_flag(CLI::App& app, uint64_t& seed, const std::string& what,
                       std::optional<std::string> shown_default = std::nullopt);
CLI::Option* nodes_flag(CLI::App& app, const std::string& flag, uint64_t& nodes, const std::string& what,
                        std::optional<std::string> shown_default = std::nullopt);
CLI::Option* games_flag(CLI::App& app, const std::string& flag, uint32_t& games, uint32_t low, const std::string& what,
                        std::optional<std::string> shown_default = std::nullopt);
// --weights FILE; a default of "eval" is shown as the one weights_path.h resolves.
CLI::Option* weights_flag(CLI::App& app, std::string& path, const std::string& what);
CLI::Option* openings_flag(CLI::App& app, const std::string& flag, std::string& path, const std::string& what);
CLI::Option* random_plies_flag(CLI::App& app, int& plies);
CLI::Option* chess960_share_flag(CLI::App& app, double& share);

// The tuning settings of `tune` and `train`: the same flags, ranges and defaults.
struct TuningFlags {
  int& epochs;
  double& lambda;
  double& rate;
  int& batch;
  double& validation;
  int& patience;
  double& bucket_l2;
};
void add_tuning_flags(CLI::App& app, const TuningFlags& flags);
