#include "core/time.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tandril {
namespace {

using namespace std::chrono_literals;

TEST(Time, RFC3339KeepsOffsetAndFraction) {
  struct Case {
    const char* in;
    const char* nano;
    const char* whole;
    int64_t unix;
  } cases[] = {
      {"2024-05-01T13:04:05.123+02:00", "2024-05-01T13:04:05.123+02:00", "2024-05-01T13:04:05+02:00", 1714561445},
      {"2024-05-01T11:04:05Z", "2024-05-01T11:04:05Z", "2024-05-01T11:04:05Z", 1714561445},
      {"2024-05-01T11:04:05.000000001Z", "2024-05-01T11:04:05.000000001Z", "2024-05-01T11:04:05Z", 1714561445},
      {"2024-05-01T11:04:05.5-05:30", "2024-05-01T11:04:05.5-05:30", "2024-05-01T11:04:05-05:30", 1714581245},
      {"2024-05-01T11:04:05+00:00", "2024-05-01T11:04:05Z", "2024-05-01T11:04:05Z", 1714561445},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().Message();
    EXPECT_EQ(FormatRFC3339Nano(*t), c.nano);
    EXPECT_EQ(FormatRFC3339(*t), c.whole);
    EXPECT_EQ(t->Unix(), c.unix) << c.in;
  }
}

TEST(Time, RFC3339Rejects) {
  for (const char* in : {"", "2024-05-01", "2024-05-01T13:04:05", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z",
                         "2024-05-01T13:04:05+0200", "2024-05-01T13:04:05.Z", "2024-05-01 13:04:05Z"}) {
    EXPECT_FALSE(ParseRFC3339(in)) << in;
  }
}

// A Time holds nanoseconds since 1970 in 64 bits: years outside 1678-2261 would
// wrap (a config file's "1011-06-01", found by fuzzing). They are refused, but
// for the zero time, which servers send for "no time" and which reads as the
// zero Time, as a missing time does.
TEST(Time, YearsATimeCannotHoldAreRefusedButTheZeroTime) {
  struct {
    const char* in;
    bool ok, zero;
  } cases[] = {
      {"1011-06-01T00:00:00+02:00", false, false},
      {"1677-12-31T23:59:59Z", false, false},
      {"2262-04-12T00:00:00Z", false, false},
      {"9999-12-31T23:59:59.999999999Z", false, false},
      {"0000-01-01T00:00:00Z", false, false},
      {"0001-01-01T00:00:00+01:00", false, false},
      {"0001-01-01T00:00:01Z", false, false},
      {"1678-01-01T00:00:00Z", true, false},
      {"2261-12-31T23:59:59.999999999-01:00", true, false},
      {"0001-01-01T00:00:00Z", true, true},
      {"0001-01-01T00:00:00.000+00:00", true, true},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_EQ(bool(t), c.ok) << c.in;
    if (!t) {
      EXPECT_EQ(t.error().Message(), fmt::format("parsing time \"{}\": year out of range", c.in));
      continue;
    }
    EXPECT_EQ(t->IsZero(), c.zero) << c.in;
  }
  EXPECT_FALSE(ParseTimeOrDate("1011-06-01"));
  auto zero = ParseTimeOrDate("0001-01-01");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->IsZero());
}

// Times 300 years apart differ by more than 64 bits of nanoseconds hold: the
// difference and a sum beyond the range stop at the largest duration.
TEST(Time, SubAndAddSaturate) {
  const Time early = *ParseRFC3339("1723-06-01T08:00:00Z"), late = *ParseRFC3339("2026-03-01T12:00:00+01:00");
  EXPECT_EQ(late.Sub(early), Duration::max());
  EXPECT_EQ(early.Sub(late), Duration::min());
  EXPECT_EQ(late.Sub(late.Add(-90min)), 90min);
  EXPECT_EQ(late.Add(Duration::max()).utc.time_since_epoch(), Duration::max());
  EXPECT_EQ(early.Add(Duration::min()).utc.time_since_epoch(), Duration::min());
  EXPECT_EQ(late.Add(Duration::max()).offsetSeconds, 3600);
}

TEST(Time, PlainDateIsMidnightUTC) {
  auto t = ParseTimeOrDate("2024-01-31");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatRFC3339(*t), "2024-01-31T00:00:00Z");
}

TEST(Time, SQLiteText) {
  auto t = ParseRFC3339("2024-05-01T01:30:00+02:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatSQLite(*t), "2024-04-30 23:30:00");
  auto back = ParseSQLite("2024-04-30 23:30:00");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *t);
  EXPECT_EQ(back->offsetSeconds, 0);
  EXPECT_TRUE(ParseSQLite("2024-04-30"));
  EXPECT_FALSE(ParseSQLite("30.04.2024"));
}

TEST(Duration, ParseTexts) {
  struct Case {
    const char* in;
    Duration want;
  } cases[] = {
      {"30m", 30min},   {"1h", 1h},       {"1h0m0s", 1h}, {"1.5h", 90min}, {"500ms", 500ms}, {"0", 0s},
      {"-1m30s", -90s}, {"24h0m0s", 24h}, {"1us", 1us},   {"10ns", 10ns},  {".5s", 500ms},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d) << c.in << ": " << d.error().Message();
    EXPECT_EQ(*d, c.want) << c.in;
  }
  for (const char* in : {"", "1", "h", "1x", "1h-", "--1h", "1.h.5"}) EXPECT_FALSE(ParseDuration(in)) << in;
}

TEST(Duration, FormatFullForm) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {1h, "1h0m0s"}, {24h, "24h0m0s"}, {90s, "1m30s"},      {1500ms, "1.5s"}, {500ms, "500ms"},
      {0s, "0s"},     {-90s, "-1m30s"}, {1us, "1\xC2\xB5s"}, {7ns, "7ns"},     {3h + 2min + 1s + 250ms, "3h2m1.25s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

}  // namespace
}  // namespace tandril
