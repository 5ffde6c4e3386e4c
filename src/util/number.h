#pragma once
// Decimal numbers as UCI commands and option values carry them.

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <type_traits>

// Decimal digits after an optional '+' (or '-' when allowed, for a signed type), and
// nothing else; nullopt when the text does not read or the number does not fit T.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus = false) {
  static_assert(std::is_integral_v<T>);
  bool negative = !text.empty() && text[0] == '-' && allow_minus && std::is_signed_v<T>;
  if (!text.empty() && (text[0] == '+' || negative)) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars reads the sign itself; give it back the minus it was shown.
  std::string_view digits = negative ? std::string_view(text.data() - 1, text.size() + 1) : text;
  T value{};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A finite decimal real number in the forms strtod reads ("0.25", "-3", "1e-4"), and
// nothing else: no "nan", "inf", hexadecimal or surrounding space.
inline std::optional<double> parse_real(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}
