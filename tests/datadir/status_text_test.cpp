/*
 * Pins the exact wording of the status texts: order counts, sync times, import progress and the
 * estimated cost of an import. Most tests are tables of input and expected string, so a change in
 * rounding, grouping or punctuation fails a row. The formats build on each other: counts in the
 * longer lines carry the dots that the Thousands table checks, and the import cost ends in an
 * estimate worded as in the HumanEstimate table.
 */
#include "datadir/status_text.h"

#include <gtest/gtest.h>

namespace tandril::datadir {
namespace {

using namespace std::chrono_literals;

// For valid literals only: the parse result is dereferenced unchecked.
Time at(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

// Negative numbers come back without dots. The int64_t minimum is a row of its own because its
// positive counterpart does not fit in the type, so it cannot simply be negated and grouped.
TEST(Thousands, GroupsNonNegativeNumbers) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1.000"},
               {12345, "12.345"},
               {1234567, "1.234.567"},
               {100000, "100.000"},
               {-1234, "-1234"},
               {std::numeric_limits<int64_t>::max(), "9.223.372.036.854.775.807"},
               {std::numeric_limits<int64_t>::min(), "-9223372036854775808"}};
  for (const auto& c : cases) EXPECT_EQ(Thousands(c.n), c.want) << c.n;
}

TEST(StatusLines, SyncedLine) {
  SyncStatus s;
  s.SentToVeltra = 1234;
  EXPECT_EQ(SyncedLine(s), "Synced to Veltra: 1.234 orders (full history)");
  // The date is the one at the time's own offset.
  s.HistoryFrom = at("2024-02-01T00:30:00+01:00");
  // In UTC this instant is 23:30 on 31 January, so a conversion to UTC would print 31.01.2024.
  EXPECT_EQ(SyncedLine(s), "Synced to Veltra: 1.234 orders since 01.02.2024");
}

// Without a time the count is ignored, so 5 still gives "Never". Fractions of a second are cut
// (05.9 prints as 05), and the clock time is printed at its own offset without naming it.
TEST(StatusLines, LastSyncLine) {
  struct Case {
    std::optional<Time> when;
    int64_t count;
    const char* want;
  } cases[] = {
      {std::nullopt, 5, "Last Sync: Never"},
      {at("2024-05-01T13:04:05.9+02:00"), 0, "Last Sync: 2024-05-01 13:04:05 \u00b7 no changes"},
      {at("2024-05-01T13:04:05+02:00"), 1, "Last Sync: 2024-05-01 13:04:05 \u00b7 1 order"},
      {at("2024-05-01T13:04:05Z"), 2, "Last Sync: 2024-05-01 13:04:05 \u00b7 2 orders"},
      {at("2024-12-31T23:59:59-05:00"), 12345, "Last Sync: 2024-12-31 23:59:59 \u00b7 12.345 orders"},
  };
  for (const auto& c : cases) {
    SyncStatus s;
    s.LastSyncTime = c.when;
    s.LastSyncCount = c.count;
    EXPECT_EQ(LastSyncLine(s), c.want);
  }
}

TEST(StatusLines, JTLTotalSuffix) {
  SyncStatus s;
  EXPECT_EQ(JTLTotalSuffix(s), "");
  // A negative total is treated like an unset one: no suffix at all. The suffix brings its own
  // leading space and dot, so it can be appended directly to another line.
  s.JTLTotal = -3;
  EXPECT_EQ(JTLTotalSuffix(s), "");
  s.JTLTotal = 12345;
  EXPECT_EQ(JTLTotalSuffix(s), " \u00b7 12.345 orders in JTL");
}

// Without a positive total there is no percentage, only the count so far, or an ellipsis if that
// is not positive either. The percentage is capped at 100, as for 1200 of 1000, while the counts
// stay as they are.
TEST(StatusLines, ProgressLine) {
  struct Case {
    int64_t done, total;
    const char* want;
  } cases[] = {
      {0, 0, "Importing\u2026"},
      {-1, -5, "Importing\u2026"},
      {1234, 0, "Importing: 1.234 so far"},
      {250, 1000, "Importing: 250 of 1.000 (25%)"},
      {1000, 1000, "Importing: 1.000 of 1.000 (100%)"},
      {1200, 1000, "Importing: 1.200 of 1.000 (100%)"},
      {1, 3, "Importing: 1 of 3 (33%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressLine("Importing", c.done, c.total), c.want);
}

// Precision drops as the time grows: whole minutes, cut, below 1h; steps of 5 minutes up to 10h;
// whole hours, rounded, from there. 9h 58min is 598 minutes, which rounds to 600 and so prints as
// "about 10 hours".
TEST(HumanEstimate, RoundsToWhatTheOperatorNeeds) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0s, "under a minute"},          {59s, "under a minute"},
      {60s, "about 1 minutes"},        {59min + 59s, "about 59 minutes"},
      {1h, "about 1 hours"},           {1h + 2min, "about 1 hours"},      // 62 minutes round to 60
      {1h + 3min, "about 1h 5m"},      {1h + 2min + 30s, "about 1h 5m"},  // 62.5 minutes: halves go up
      {2h + 40min, "about 2h 40m"},    {9h + 58min, "about 10 hours"},
      {10h, "about 10 hours"},         {10h + 29min, "about 10 hours"},
      {10h + 30min, "about 11 hours"}, {100h, "about 100 hours"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanEstimate(c.d), c.want) << c.d.count();
}

// Requests are one per order plus one per page, divided by the rate: 100100 at 5 per second take
// 20020 s, or 333.7 minutes, which rounds to 335 and prints as 5h 35m. In the last row the
// quotient is about 1e15 s; the estimate stops at what 64-bit nanoseconds hold, 2562047.8 hours.
TEST(DescribeImportCost, CountsRequestsAndTime) {
  struct Case {
    int64_t orders;
    int batch;
    double rps;
    const char* want;
  } cases[] = {
      {0, 1000, 5, "No orders in this period, nothing to import."},
      {-3, 1000, 5, "No orders in this period, nothing to import."},
      // 2500 orders + 3 pages = 2503 requests, 500.6 s.
      {2500, 1000, 5, "2.500 orders, about 8 minutes at 5 requests/second."},
      {2500, 0, 0, "2.500 orders, about 8 minutes at 0 requests/second."},      // defaults, the rate printed as given
      {100, 50, 2.5, "100 orders, under a minute at 2.5 requests/second."},     // 102 requests, 40.8 s
      {100000, 1000, 5, "100.000 orders, about 5h 35m at 5 requests/second."},  // 100100 requests, 20020 s
      {1000000, 1000, 1e-9, "1.000.000 orders, about 2562048 hours at 1e-09 requests/second."},  // beyond a duration
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeImportCost(c.orders, c.batch, c.rps), c.want) << c.orders;
}

// Exponents appear at 0.00001 and at 1e6, while 0.0001 and 123456 stay plain. 1234567 keeps its
// seven digits, where a plain %g would cut to six.
TEST(ShortestNumber, PrintsLikeShortestG) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{5, "5"},           {2.5, "2.5"},       {0.1, "0.1"},   {0.0001, "0.0001"},
               {0.00001, "1e-05"}, {123456, "123456"}, {1e6, "1e+06"}, {1234567, "1.234567e+06"},
               {-3.25, "-3.25"},   {0, "0"},           {1e21, "1e+21"}};
  for (const auto& c : cases) EXPECT_EQ(ShortestNumber(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace tandril::datadir
