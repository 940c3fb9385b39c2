#include <windows.h>

#include <gtest/gtest.h>

#include "core/time.h"

namespace tandril {
namespace {

using namespace std::chrono;

// Runs where Windows' zone is Central European (CTest starts it under Wine with
// TZ=Europe/Berlin, which Wine maps to that zone). The C runtime would misread
// that TZ value, so this also shows that the system zone is used, not TZ.
TEST(LocalTime, OffsetFollowsWindowsZoneRules) {
  DYNAMIC_TIME_ZONE_INFORMATION dtz{};
  if (GetDynamicTimeZoneInformation(&dtz) == TIME_ZONE_ID_INVALID || dtz.Bias != -60 || dtz.DaylightBias != -60)
    GTEST_SKIP() << "needs a Central European time zone";
  struct Case {
    const char* utc;
    int want;
  } cases[] = {
      {"2024-07-01T12:00:00Z", 7200}, {"2024-01-01T12:00:00Z", 3600},
      {"2024-03-31T00:59:59Z", 3600},  // last second of winter time
      {"2024-03-31T01:00:00Z", 7200},  // summer time begins
      {"2024-10-27T00:59:59Z", 7200}, {"2024-10-27T01:00:00Z", 3600},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.utc);
    ASSERT_TRUE(t) << c.utc;
    EXPECT_EQ(LocalOffsetAt(floor<seconds>(t->utc)), c.want) << c.utc;
  }
  auto summer = ParseRFC3339("2024-07-01T12:00:00Z");
  EXPECT_EQ(FormatRFC3339(summer->Local()), "2024-07-01T14:00:00+02:00");
}

}  // namespace
}  // namespace tandril
