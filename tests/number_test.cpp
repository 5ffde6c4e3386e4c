/*
 * Pins down which texts parse_decimal accepts: digits only with an optional plus, a minus only
 * when the second argument allows it, and a value that fits the requested type.
 */
#include <gtest/gtest.h>

#include "util/number.h"

TEST(ParseDecimal, DigitsSignsAndRange) {
  EXPECT_EQ(parse_decimal<uint32_t>("60000"), 60000u);
  EXPECT_EQ(parse_decimal<uint32_t>("+5"), 5u);
  EXPECT_EQ(parse_decimal<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_decimal<int16_t>("-50", true), -50);
  EXPECT_EQ(parse_decimal<int16_t>("-32768", true), -32768);
  // 4294967296 is well formed but one past the uint32_t maximum; the other texts fail on their
  // form.
  for (const char* bad : {"", "+", "-5", "5x", " 5", "+-5", "0x10", "4294967296"})
    EXPECT_FALSE(parse_decimal<uint32_t>(bad)) << bad;
  EXPECT_FALSE(parse_decimal<int16_t>("-50"));        // minus not allowed
  EXPECT_FALSE(parse_decimal<int16_t>("32768", true));  // does not fit
  EXPECT_FALSE(parse_decimal<uint8_t>("256"));
}
