#pragma once
// The five UCI options: their announcement, "setoption", and the reading of the stored
// texts when an option is applied.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Engine;
struct VarStore;

struct OptionInfo {
  std::string_view name;
  std::string_view default_value;
  bool check;  // a check box; otherwise a spin with min and max
  int32_t min;
  int32_t max;
};

inline constexpr OptionInfo OPTIONS[] = {
    {"Hash", "64", false, 16, 32768},
    {"Threads", "1", false, 1, 64},
    {"Move Overhead", "100", false, 0, 10000},
    {"Draw Score", "0", false, -100, 100},
    {"UCI_Chess960", "false", true, 0, 0},
};

// The "option ..." line announced for the option in reply to "uci".
std::string option_line(const OptionInfo& option);

// Stores every option's default value.
void init_options(VarStore& vars);

// The words after "setoption": "name" and "value" switch the part that later words are
// appended to, one space apart.
struct SetOption {
  std::string name;
  std::string value;
  std::vector<std::string_view> unknown_words;  // words before the first "name" or "value"
};
SetOption parse_setoption(std::span<const std::string_view> words);

// Table size for a Hash value: 16 + floor(log2(megabytes)), so the table holds the
// largest power-of-two megabytes not above the value. Values above the announced maximum
// count as the maximum and 0 as 1; 1 to 15 give the small tables of 16 to 19 bits.
uint8_t hash_bits(uint32_t megabytes);

// What becomes of a value that the engine would not take as it is (one beyond the
// announced range, or Hash 0): "setoption" clamps it; the tools, which read option values
// from their command line, refuse it, so that a typo never runs as some other value.
enum class OutOfRange : uint8_t { Clamp, Refuse };

// Each stored text read as its option: nullopt when the text does not read as the
// option's type; a value beyond the announced range is clamped to it (or refused), except
// for the small Hash values above and Threads 0, which starts no search thread.
std::optional<uint8_t> parse_hash_bits(std::string_view text, OutOfRange range = OutOfRange::Clamp);
std::optional<float> parse_move_overhead(std::string_view text, OutOfRange range = OutOfRange::Clamp);  // seconds
std::optional<int16_t> parse_draw_score(std::string_view text, OutOfRange range = OutOfRange::Clamp);
std::optional<uint8_t> parse_threads(std::string_view text, OutOfRange range = OutOfRange::Clamp);
std::optional<bool> parse_standard_castling(std::string_view text);  // UCI_Chess960 "false"

// The same on the store's value; a value that does not read is complained about
// ("invalid value for option 'NAME': 'TEXT'") and gives nullopt, so that the setting in
// force stays.
std::optional<uint8_t> read_hash_bits(const VarStore& vars);
std::optional<float> read_move_overhead(const VarStore& vars);
std::optional<int16_t> read_draw_score(const VarStore& vars);
std::optional<uint8_t> read_threads(const VarStore& vars);
std::optional<bool> read_standard_castling(const VarStore& vars);

// "isready": Hash (into tt_bits, then `after_hash`, where the command loop makes its
// table follow), then Move Overhead, then Draw Score.
void apply_isready_options(const VarStore& vars, Engine& engine,
                           const std::function<void()>& after_hash = [] {});
