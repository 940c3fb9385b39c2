/*
 * Checks the German date helpers: strict parsing of typed text, conversion between optional dates
 * and local midnights, and the cell list behind a month view. Parsing returns either a value or an
 * error whose message quotes the input. The conversions depend on the process's time zone, so
 * their tests run in a fixture that switches TZ and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ui/widgets/german_date.h"

namespace tandril::ui {
namespace {

TEST(ParseGermanDate, Table) {
  struct {
    const char* text;
    const char* want;  // ISO date, or the error
    bool ok;
  } cases[] = {
      {"1.2.2024", "2024-02-01", true},
      {"01.02.2024", "2024-02-01", true},
      {"  29.02.2024 ", "2024-02-29", true},
      {"31.12.1999", "1999-12-31", true},
      {"2024-02-01", "\"2024-02-01\" is not a date in the form DD.MM.YYYY", false},
      {"31.02.2024", "\"31.02.2024\" is not a date in the form DD.MM.YYYY", false},
      {"29.02.2023", "\"29.02.2023\" is not a date in the form DD.MM.YYYY", false},
      {"1.13.2024", "\"1.13.2024\" is not a date in the form DD.MM.YYYY", false},
      {"0.1.2024", "\"0.1.2024\" is not a date in the form DD.MM.YYYY", false},
      {"001.02.2024", "\"001.02.2024\" is not a date in the form DD.MM.YYYY", false},
      {"1.2.24", "\"1.2.24\" is not a date in the form DD.MM.YYYY", false},
      {"1.2.2024x", "\"1.2.2024x\" is not a date in the form DD.MM.YYYY", false},
      {"1. 2.2024", "\"1. 2.2024\" is not a date in the form DD.MM.YYYY", false},
      {"", "enter a date as DD.MM.YYYY", false},
      {" \t", "enter a date as DD.MM.YYYY", false},
  };
  // The want column holds the ISO date for good rows and the message for bad ones. The ok flag is
  // asserted first because reading the value of a failed result, or the error of a good one, is
  // not valid.
  for (const auto& c : cases) {
    auto r = ParseGermanDate(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *r : r.error().Message(), c.want) << c.text;
  }
}

// Local-time conversions in a zone with summer time, set for the test's life.
class BerlinTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // comma keeps both assignments under the if, so had_ stays false when TZ was unset.
    if (const char* tz = std::getenv("TZ")) old_ = tz, had_ = true;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    // An unset TZ is removed again rather than set to an empty string, which would mean something
    // else to the C library.
    had_ ? ::setenv("TZ", old_.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }
  std::string old_;
  bool had_ = false;
};

TEST_F(BerlinTime, OptionalDatesAreLocalMidnights) {
  auto none = ParseOptionalGermanDate("   ");
  // Two layers are tested: the outer result says that parsing succeeded, the inner optional that
  // no date was given. Blank text is therefore no error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(FormatOptionalGermanDate(std::nullopt), "");

  auto winter = ParseOptionalGermanDate("5.1.2024");
  ASSERT_TRUE(winter && *winter);
  EXPECT_EQ(FormatRFC3339(**winter), "2024-01-05T00:00:00+01:00");
  auto summer = ParseOptionalGermanDate("31.03.2024");  // the day summer time begins
  ASSERT_TRUE(summer && *summer);
  // Clocks in Berlin change at 02:00, so midnight on this day still has the winter offset of
  // +01:00. Using the offset of the following noon would give +02:00.
  EXPECT_EQ(FormatRFC3339(**summer), "2024-03-31T00:00:00+01:00");
  EXPECT_EQ(FormatOptionalGermanDate(*summer), "31.03.2024");
  // 23:30 UTC on 30 June is already 1 July in Berlin.
  EXPECT_EQ(FormatOptionalGermanDate(FromCivil(2024, 6, 30, 23, 30, 0, 0, 0)), "01.07.2024");

  auto bad = ParseOptionalGermanDate("32.1.2024");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "\"32.1.2024\" is not a date in the form DD.MM.YYYY");
}

TEST(MonthGrid, MondayFirstWeeks) {
  // April 2024 begins on a Monday: no empty cells.
  auto april = MonthGrid(2024, 4);
  ASSERT_EQ(april.size(), 30u);
  EXPECT_EQ(april.front(), 1);
  EXPECT_EQ(april.back(), 30);
  // September 2024 begins on a Sunday: six empty cells before the first.
  auto september = MonthGrid(2024, 9);
  // Six leading zeros plus 30 days make 36 cells; the last week is not filled up with empty cells.
  ASSERT_EQ(september.size(), 36u);
  // Index 6 is the Sunday column in a week that starts on Monday, so the 1st stands there.
  EXPECT_EQ(std::vector<int>(september.begin(), september.begin() + 7), (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(september.back(), 30);
  // Leap and common Februaries.
  EXPECT_EQ(MonthGrid(2024, 2).back(), 29);
  EXPECT_EQ(MonthGrid(2023, 2).back(), 28);
  // 2100 is divisible by 100 but not by 400, so it is a common year although 4 divides it.
  EXPECT_EQ(MonthGrid(2100, 2).back(), 28);
}

}  // namespace
}  // namespace tandril::ui
