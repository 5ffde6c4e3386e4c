/*
 * Turns option texts into the numbers the engine runs on. The table in the header drives the
 * announcement, the stored defaults and the limits, so a new range takes effect in all three
 * places. A text passes through a parse function, which checks its form and then its range; the
 * read functions fetch the text from the store, call the matching parser and complain when it
 * gives nothing. Values reach the engine only in apply_isready_options, which leaves a field alone
 * when its text does not read.
 */
#include "uci/options.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "engine/engine.h"
#include "util/io.h"
#include "util/number.h"
#include "util/var.h"

namespace {

// The match is exact, including case and spaces. A misspelt name would silently get the limits of
// the first entry, Hash.
const OptionInfo& option_named(std::string_view name) {
  for (const OptionInfo& option : OPTIONS)
    if (option.name == name) return option;
  return OPTIONS[0];  // only the five names above are asked for
}

// The value clamped to [low, high], or nullopt when it lies outside and is to be refused.
std::optional<int64_t> within(int64_t value, int64_t low, int64_t high, OutOfRange range) {
  const int64_t used = std::clamp(value, low, high);
  // With the limits 0 and 10000, a value of 20000 becomes 10000 under Clamp and nullopt under
  // Refuse.
  if (used != value && range == OutOfRange::Refuse) return std::nullopt;
  return used;
}

std::optional<int64_t> within_announced(int64_t value, std::string_view name, OutOfRange range) {
  const OptionInfo& option = option_named(name);
  return within(value, option.min, option.max, range);
}

// The megabytes a Hash value stands for: 1 up to the announced maximum as they are (below
// the announced minimum are the small tables), 0 and larger values clamped or refused.
std::optional<uint32_t> hash_megabytes(uint32_t value, OutOfRange range) {
  // The lower limit is 1, not the announced 16, so that 8 stays 8 instead of being raised to 16.
  auto used = within(value, 1, option_named("Hash").max, range);
  if (!used) return std::nullopt;
  return static_cast<uint32_t>(*used);
}

// Callers must name T, because it cannot be deduced from the parser they pass. The complaint
// quotes the stored text as it is.
template <typename T, typename Parse>
std::optional<T> read_option(const VarStore& vars, std::string_view name, Parse parse) {
  std::string text = vars.get(name);
  std::optional<T> value = parse(text);
  if (!value) {
    std::string message = "invalid value for option '";
    message += name;
    message += "': '";
    message += text;
    message += '\'';
    complain(message);
  }
  return value;
}

}  // namespace

// Hash gives "option name Hash type spin default 64 min 16 max 32768"; a check option stops after
// its default.
std::string option_line(const OptionInfo& option) {
  std::string line = "option name ";
  line += option.name;
  line += option.check ? " type check default " : " type spin default ";
  line += option.default_value;
  if (!option.check) {
    line += " min " + std::to_string(option.min);
    line += " max " + std::to_string(option.max);
  }
  return line;
}

void init_options(VarStore& vars) {
  // Defaults are stored as texts, so they later go through the same parsers as values that were
  // set.
  for (const OptionInfo& option : OPTIONS) vars.set(option.name, option.default_value);
}

SetOption parse_setoption(std::span<const std::string_view> words) {
  SetOption result;
  // Points into result at the part being filled; null until the first keyword, which is how stray
  // leading words are told apart.
  std::string* part = nullptr;
  for (std::string_view word : words) {
    if (word == "name") {
      part = &result.name;
    } else if (word == "value") {
      part = &result.value;
    } else if (part) {
      // The words "name Move Overhead value 50" give the name "Move Overhead" and the value "50".
      if (!part->empty()) *part += ' ';
      *part += word;
    } else {
      // These are views of the caller's words, so they must not outlive the text behind them.
      result.unknown_words.push_back(word);
    }
  }
  return result;
}

uint8_t hash_bits(uint32_t megabytes) {
  // Clamp always yields a value, so the optional can be dereferenced. It also turns 0 into 1,
  // which keeps the bit width at least 1 and the result at least 16.
  const uint32_t used = *hash_megabytes(megabytes, OutOfRange::Clamp);
  // For 100 megabytes the bit width is 7, giving 22 bits, the same as for 64. The maximum of 32768
  // gives 31.
  return static_cast<uint8_t>(16 + std::bit_width(used) - 1);
}

std::optional<uint8_t> parse_hash_bits(std::string_view text, OutOfRange range) {
  auto value = parse_decimal<uint32_t>(text);
  // This call only decides about refusal. hash_bits clamps again, which changes nothing for a
  // value that passed under Refuse.
  if (!value || !hash_megabytes(*value, range)) return std::nullopt;
  return hash_bits(*value);
}

std::optional<float> parse_move_overhead(std::string_view text, OutOfRange range) {
  auto value = parse_decimal<uint32_t>(text);
  if (!value) return std::nullopt;
  auto ms = within_announced(*value, "Move Overhead", range);
  if (!ms) return std::nullopt;
  // The option is in milliseconds and the result in seconds: "100" gives 0.1.
  return static_cast<float>(*ms) / 1000.0f;
}

std::optional<int16_t> parse_draw_score(std::string_view text, OutOfRange range) {
  auto value = parse_decimal<int16_t>(text, true);
  if (!value) return std::nullopt;
  auto cp = within_announced(*value, "Draw Score", range);
  if (!cp) return std::nullopt;
  return static_cast<int16_t>(*cp);
}

std::optional<uint8_t> parse_threads(std::string_view text, OutOfRange range) {
  auto value = parse_decimal<uint8_t>(text);
  if (!value) return std::nullopt;
  // Must come before the range check, whose minimum of 1 would turn 0 into 1 or refuse it.
  if (*value == 0) return 0;
  auto n = within_announced(*value, "Threads", range);
  if (!n) return std::nullopt;
  return static_cast<uint8_t>(*n);
}

std::optional<bool> parse_standard_castling(std::string_view text) {
  // The sense is inverted: the option asks for Chess960, the result tells whether castling is
  // standard.
  if (text == "false") return true;
  if (text == "true") return false;
  return std::nullopt;
}

std::optional<uint8_t> read_hash_bits(const VarStore& vars) {
  // The lambda is needed because a function passed as a value loses its default argument, here the
  // Clamp.
  return read_option<uint8_t>(vars, "Hash", [](std::string_view t) { return parse_hash_bits(t); });
}
std::optional<float> read_move_overhead(const VarStore& vars) {
  return read_option<float>(vars, "Move Overhead", [](std::string_view t) { return parse_move_overhead(t); });
}
std::optional<int16_t> read_draw_score(const VarStore& vars) {
  return read_option<int16_t>(vars, "Draw Score", [](std::string_view t) { return parse_draw_score(t); });
}
std::optional<uint8_t> read_threads(const VarStore& vars) {
  return read_option<uint8_t>(vars, "Threads", [](std::string_view t) { return parse_threads(t); });
}
std::optional<bool> read_standard_castling(const VarStore& vars) {
  return read_option<bool>(vars, "UCI_Chess960", parse_standard_castling);
}

void apply_isready_options(const VarStore& vars, Engine& engine, const std::function<void()>& after_hash) {
  if (auto bits = read_hash_bits(vars)) engine.tt_bits = *bits;
  // Runs even when the Hash text did not read, with tt_bits then unchanged, and before the other
  // two fields are updated.
  after_hash();
  if (auto overhead = read_move_overhead(vars)) engine.move_overhead = *overhead;
  if (auto draw = read_draw_score(vars)) engine.draw_score = *draw;
}
