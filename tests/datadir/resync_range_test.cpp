#include "datadir/resync_range.h"

#include <gtest/gtest.h>

#include <string>

#include "support/time_zone.h"

namespace tandril::datadir {
namespace {

// The operator's "today" is the date of the machine's time zone: just after
// midnight in Germany it is still yesterday in UTC, and today must be allowed.
TEST(ValidateResyncRange, TodayIsTheLocalDate) {
  testing::ScopedTimeZone berlin("Europe/Berlin");
  const Time now = *ParseRFC3339("2024-03-10T23:30:00Z");  // 00:30 on 11 March in Berlin
  EXPECT_TRUE(ValidateResyncRange("2024-03-01", "2024-03-11", now));
  auto st = ValidateResyncRange("2024-03-01", "2024-03-12", now);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "the end date is in the future");
  // The same instant seen with its UTC offset says the same.
  EXPECT_TRUE(ValidateResyncRange("2024-03-01", "2024-03-11", now.UTC()));
}

}  // namespace
}  // namespace tandril::datadir
