/*
 * Pins down the text the JSON writer appends for numbers, integers and strings, and reads numbers
 * and strings back with nlohmann::json as an independent check. Fixed examples settle the format,
 * and random bit patterns test that no double loses precision.
 */
#include "veltra/json_write.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tandril::veltra::jsonwrite {
namespace {

std::string num(double v) {
  std::string s;
  EXPECT_TRUE(AppendNumber(s, v));
  return s;
}

// 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already ...992 before
// AppendNumber sees it.
TEST(AppendNumber, ShortestFormThatReadsBack) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {2, "2"},
      {0.19, "0.19"},
      {12.5, "12.5"},
      {1714521600, "1714521600"},
      {1000000, "1000000"},  // no exponent for whole numbers of ordinary size
      {-3.5, "-3.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "0"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1e21, "1e+21"},
      {123456789012345680000.0, "123456789012345680000"},
      {-1e16, "-10000000000000000"},
      {9007199254740993.0, "9007199254740992"},
      {12345678901234567.0, "12345678901234568"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string s = num(c.v);
    EXPECT_EQ(s, c.want);
    EXPECT_EQ(nlohmann::json::parse(s).get<double>(), c.v == 0 ? 0.0 : c.v);
  }
}

TEST(AppendNumber, RandomValuesReadBackExactly) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    // Copying the bits, not converting the value, reaches the whole exponent range, including
    // infinities and NaN, which the next line skips.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    // The exponent runs from -40 to 119.
    if (i % 2) v = std::ldexp(std::fmod(v, 1.0), static_cast<int>(rng() % 160) - 40);  // ordinary magnitudes
    std::string s = num(v);
    ASSERT_EQ(nlohmann::json::parse(s).get<double>(), v) << s;
    // A point or exponent appears exactly when the value has a fraction or reaches 1e21.
    ASSERT_EQ(s.find_first_of(".e") == std::string::npos, v == std::trunc(v) && std::fabs(v) < 1e21) << s;
  }
}

TEST(AppendNumber, RefusesWhatJSONCannotCarry) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // The text already there shows that a refused number leaves the buffer unchanged.
    std::string s = "x";
    EXPECT_FALSE(AppendNumber(s, v));
    EXPECT_EQ(s, "x");
  }
}

TEST(AppendInt, Extremes) {
  std::string s;
  // The minimum has no positive counterpart in int64_t, so negating it first would overflow.
  AppendInt(s, std::numeric_limits<int64_t>::min());
  s += ' ';
  AppendInt(s, 0);
  EXPECT_EQ(s, "-9223372036854775808 0");
}

// Each invalid byte is replaced on its own: the three bytes of the surrogate yield three U+FFFD.
TEST(AppendString, EscapesAndRepairs) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"Müller & Söhne <b>", "\"Müller & Söhne <b>\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\r\b\f", R"("line\nnext\ttab\r\b\f")"},
      {std::string("nul\0x\x1f", 6), R"("nul\u0000x\u001f")"},
      {"emoji \xF0\x9F\x98\x80", "\"emoji \xF0\x9F\x98\x80\""},
      // A cut multi-byte sequence, a lone continuation byte, an overlong form
      // and an encoded surrogate each become U+FFFD.
      {"ab\xC3", "\"ab\xEF\xBF\xBD\""},
      {"\x80x", "\"\xEF\xBF\xBDx\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string s;
    AppendString(s, c.in);
    EXPECT_EQ(s, c.want);
    EXPECT_TRUE(nlohmann::json::accept(s));
  }
}

}  // namespace
}  // namespace tandril::veltra::jsonwrite
