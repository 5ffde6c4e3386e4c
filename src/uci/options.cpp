#include "uci/options.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "engine/engine.h"
#include "util/io.h"
#include "util/number.h"
#include "util/var.h"

namespace {

const OptionInfo& option_named(std::string_view name) {
  for (const OptionInfo& option : OPTIONS)
    if (option.name == name) return option;
  return OPTIONS[0];  // only the five names above are asked for
}

int64_t clamp_to_announced(int64_t value, std::string_view name) {
  const OptionInfo& option = option_named(name);
  return std::clamp<int64_t>(value, option.min, option.max);
}

template <typename T>
std::optional<T> read_option(const VarStore& vars, std::string_view name,
                             std::optional<T> (*parse)(std::string_view)) {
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
  for (const OptionInfo& option : OPTIONS) vars.set(option.name, option.default_value);
}

SetOption parse_setoption(std::span<const std::string_view> words) {
  SetOption result;
  std::string* part = nullptr;
  for (std::string_view word : words) {
    if (word == "name") {
      part = &result.name;
    } else if (word == "value") {
      part = &result.value;
    } else if (part) {
      if (!part->empty()) *part += ' ';
      *part += word;
    } else {
      result.unknown_words.push_back(word);
    }
  }
  return result;
}

uint8_t hash_bits(uint32_t megabytes) {
  uint32_t used = std::clamp<uint32_t>(megabytes, 1, static_cast<uint32_t>(option_named("Hash").max));
  return static_cast<uint8_t>(16 + std::bit_width(used) - 1);
}

std::optional<uint8_t> parse_hash_bits(std::string_view text) {
  auto value = parse_decimal<uint32_t>(text);
  if (!value) return std::nullopt;
  return hash_bits(static_cast<uint32_t>(*value));
}

std::optional<float> parse_move_overhead(std::string_view text) {
  auto value = parse_decimal<uint32_t>(text);
  if (!value) return std::nullopt;
  return static_cast<float>(clamp_to_announced(*value, "Move Overhead")) / 1000.0f;
}

std::optional<int16_t> parse_draw_score(std::string_view text) {
  auto value = parse_decimal<int16_t>(text, true);
  if (!value) return std::nullopt;
  return static_cast<int16_t>(clamp_to_announced(*value, "Draw Score"));
}

std::optional<uint8_t> parse_threads(std::string_view text) {
  auto value = parse_decimal<uint8_t>(text);
  if (!value) return std::nullopt;
  if (*value == 0) return 0;
  return static_cast<uint8_t>(clamp_to_announced(*value, "Threads"));
}

std::optional<bool> parse_standard_castling(std::string_view text) {
  if (text == "false") return true;
  if (text == "true") return false;
  return std::nullopt;
}

std::optional<uint8_t> read_hash_bits(const VarStore& vars) {
  return read_option(vars, "Hash", parse_hash_bits);
}
std::optional<float> read_move_overhead(const VarStore& vars) {
  return read_option(vars, "Move Overhead", parse_move_overhead);
}
std::optional<int16_t> read_draw_score(const VarStore& vars) {
  return read_option(vars, "Draw Score", parse_draw_score);
}
std::optional<uint8_t> read_threads(const VarStore& vars) {
  return read_option(vars, "Threads", parse_threads);
}
std::optional<bool> read_standard_castling(const VarStore& vars) {
  return read_option(vars, "UCI_Chess960", parse_standard_castling);
}

void apply_isready_options(const VarStore& vars, Engine& engine, const std::function<void()>& after_hash) {
  if (auto bits = read_hash_bits(vars)) engine.tt_bits = *bits;
  after_hash();
  if (auto overhead = read_move_overhead(vars)) engine.move_overhead = *overhead;
  if (auto draw = read_draw_score(vars)) engine.draw_score = *draw;
}
