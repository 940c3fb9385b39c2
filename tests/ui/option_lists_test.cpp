/*
 * Pins the texts offered for intervals, request rates, the horizon, the GATxID source and the icon
 * modes, along with the functions that turn a chosen text back into a value. Tables feed one
 * function with edge cases, while round trips format a value and parse the result, so a label and
 * its parser have to change together. The dates are passed in as arguments, so the results do not
 * depend on the day of the run.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "ui/tray/icon_mode.h"
#include "ui/widgets/ga_source.h"
#include "ui/widgets/intervals.h"
#include "ui/widgets/rates.h"
#include "ui/wizard/horizon.h"

namespace tandril::ui {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

TEST(IntervalLabel, Table) {
  // Zero and negative durations fall back to "1 hour". Minutes are cut off, not rounded (59 min 59
  // s gives 59), while hours keep one decimal: 100 min is 1.667 hours and becomes "1.7 hours".
  struct {
    Duration d;
    const char* want;
  } cases[] = {
      {0min, "1 hour"},      {-5min, "1 hour"},    {45min, "45 minutes"}, {59min + 59s, "59 minutes"},
      {1h, "1 hour"},        {90min, "1.5 hours"}, {4h, "4 hours"},       {24h, "24 hours"},
      {100min, "1.7 hours"}, {61min, "1 hours"},   {15min, "15 minutes"}, {1min, "1 minutes"},
  };
  for (const auto& c : cases) EXPECT_EQ(IntervalLabel(c.d), c.want) << c.d.count();
}

TEST(ParseIntervalLabel, EveryLabelOfThePresetsAndCustomValuesReadsBack) {
  // Only durations whose label loses nothing can be listed. 100 min would fail: its label "1.7
  // hours" reads back as 102 min.
  for (Duration d : std::vector<Duration>{15min, 30min, 45min, 1h, 90min, 2h, 4h, 8h, 12h, 24h, 150min}) {
    auto back = ParseIntervalLabel(IntervalLabel(d));
    ASSERT_TRUE(back) << IntervalLabel(d);
    EXPECT_EQ(*back, d) << IntervalLabel(d);
  }
}

TEST(ParseIntervalLabel, Table) {
  // A number, white space and the unit are required, in singular or plural; text after the unit,
  // as in "(custom)", is ignored. "inf" is refused although common number parsers accept it.
  struct {
    const char* text;
    std::optional<Duration> want;
  } cases[] = {
      {"  2 hours ", 2h},
      {"1 hour", 1h},
      {"1.5 hours", 90min},
      {"10 minute", 10min},
      {"3\thours", 3h},
      {"45 minutes (custom)", 45min},
      {"2hours", std::nullopt},  // the word must stand apart
      {"2 days", std::nullopt},
      {"hours", std::nullopt},
      {"", std::nullopt},
      {"inf hours", std::nullopt},
      {"two hours", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIntervalLabel(c.text), c.want) << c.text;
}

TEST(IntervalOptions, CustomValueTakesItsPlaceAndPresetsStayAsTheyAre) {
  Strings presets = {"15 minutes", "30 minutes", "1 hour", "2 hours", "4 hours", "8 hours", "12 hours", "24 hours"};
  EXPECT_EQ(IntervalOptions(2h), presets);
  EXPECT_EQ(IntervalOptions(0s), presets);
  EXPECT_EQ(IntervalOptions(-1h), presets);
  Strings with45 = presets;
  // Index 2 lies between "30 minutes" and "1 hour", so a custom value is sorted in by length. 48
  // hours exceeds the last preset and goes to the end.
  with45.insert(with45.begin() + 2, "45 minutes");
  EXPECT_EQ(IntervalOptions(45min), with45);
  Strings with48h = presets;
  with48h.push_back("48 hours");
  EXPECT_EQ(IntervalOptions(48h), with48h);
}

TEST(Rates, OptionsLabelsAndTheirWayBack) {
  EXPECT_EQ(RateOptions(), (Strings{"Conservative (5 requests/second): gentlest on the JTL machine",
                                    "Balanced (15 requests/second): a good default on a dedicated JTL server",
                                    "Fast (30 requests/second): for a machine that does nothing else"}));
  EXPECT_EQ(RateLabel(15), RateOptions()[1]);
  EXPECT_EQ(RateLabel(12.5), "Custom (12.5 requests/second)");
  // A preset label needs the exact rate. This one is off by a ten-millionth, so it becomes custom
  // and keeps all its digits, which lets it read back unchanged.
  EXPECT_EQ(RateLabel(15.0000001), "Custom (15.0000001 requests/second)");
  for (double r : {5.0, 15.0, 30.0, 12.5, 0.25, 200.0}) EXPECT_EQ(ParseRateLabel(RateLabel(r)), r) << r;
}

TEST(ParseRateLabel, Table) {
  // The number is read between the parenthesis and the exact ending " requests/second)"; the word
  // in front is not needed and an exponent works, so "(1e1 requests/second)" is 10. Zero, negative
  // and infinite rates are refused.
  struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"Custom (0 requests/second)", std::nullopt},
      {"Custom (-3 requests/second)", std::nullopt},
      {"Custom ( 7 requests/second)", 7},
      {"Custom (7 requests per second)", std::nullopt},
      {"Custom 7 requests/second)", std::nullopt},
      {"Custom (seven requests/second)", std::nullopt},
      {"Custom (7x requests/second)", std::nullopt},
      {"Custom (inf requests/second)", std::nullopt},
      {"(1e1 requests/second)", 10},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRateLabel(c.text), c.want) << c.text;
}

TEST(Horizon, YearsAndDefaultMonth) {
  Time now = FromCivil(2025, 3, 14, 10, 0, 0, 0, 3600);
  Strings years = YearOptions(now);
  // 2010 to 2025 with both ends included makes 16 years.
  ASSERT_EQ(years.size(), 16u);
  EXPECT_EQ(years.front(), "2010");
  EXPECT_EQ(years.back(), "2025");
  EXPECT_EQ(DefaultHorizonMonth(now), std::make_pair(std::string("March"), std::string("2023")));
  EXPECT_EQ(DefaultHorizonMonth(FromCivil(2024, 1, 31, 0, 0, 0, 0, 0)),
            std::make_pair(std::string("January"), std::string("2022")));
  // 29 February 2022 does not exist; the day runs over into March.
  EXPECT_EQ(DefaultHorizonMonth(FromCivil(2024, 2, 29, 0, 0, 0, 0, 0)),
            std::make_pair(std::string("March"), std::string("2022")));
}

TEST(HorizonFromMonth, Table) {
  auto t = HorizonFromMonth("September", "2021");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatRFC3339(*t), "2021-09-01T00:00:00Z");
  // Month names are case-sensitive. A year made of digits that is too large gets a different
  // message from one that is not a number.
  struct {
    const char* month;
    const char* year;
    const char* err;
  } failures[] = {
      {"september", "2021", "unknown month \"september\""},
      {"", "2021", "unknown month \"\""},
      {"May", "20x1", "invalid year \"20x1\": not a whole number"},
      {"May", "", "invalid year \"\": not a whole number"},
      {"May", "99999999999", "invalid year \"99999999999\": value out of range"},
  };
  for (const auto& f : failures) {
    auto r = HorizonFromMonth(f.month, f.year);
    ASSERT_FALSE(r) << f.month << " " << f.year;
    EXPECT_EQ(r.error().Message(), f.err);
  }
}

TEST(GATxIDSource, OptionsAndValuesBothWays) {
  // The shown option and the stored value differ: "externalNumber (falls back to number)" stands
  // for orderNumber, "number" for orderName, and only "id" is the same on both sides. Unknown or
  // empty values select the first option.
  EXPECT_EQ(GATxIDOptions(), (Strings{"externalNumber (falls back to number)", "id", "number"}));
  EXPECT_EQ(GATxIDOptionFor("orderNumber"), "externalNumber (falls back to number)");
  EXPECT_EQ(GATxIDOptionFor("id"), "id");
  EXPECT_EQ(GATxIDOptionFor("orderName"), "number");
  EXPECT_EQ(GATxIDOptionFor("bogus"), "externalNumber (falls back to number)");
  EXPECT_EQ(GATxIDOptionFor(""), "externalNumber (falls back to number)");
  EXPECT_EQ(GATxIDValueFor("number", "id"), "orderName");
  EXPECT_EQ(GATxIDValueFor("externalNumber (falls back to number)", "id"), "orderNumber");
  // The second argument is returned only for an option text that is not known; the two calls above
  // ignore it.
  EXPECT_EQ(GATxIDValueFor("something else", "id"), "id");
}

TEST(IconMode, ValuesAndTexts) {
  // The number itself is pinned, so a mode inserted before Degraded fails here.
  EXPECT_EQ(static_cast<int>(IconMode::Degraded), 3);
  EXPECT_STREQ(IconModeText(IconMode::Idle), "idle");
  EXPECT_STREQ(IconModeText(IconMode::Syncing), "syncing");
  EXPECT_STREQ(IconModeText(IconMode::Update), "update");
  EXPECT_STREQ(IconModeText(IconMode::Degraded), "degraded");
  EXPECT_STREQ(IconModeText(static_cast<IconMode>(-1)), "unknown");
}

}  // namespace
}  // namespace tandril::ui
