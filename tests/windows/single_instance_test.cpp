#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <string>

namespace tandril::platform {
namespace {

// A name of this run's own, so that parallel runs in one Wine session never meet.
std::string uniqueName(const char* base) {
  return std::string(base) + "." + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "." +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(SingleInstance, SecondHolderInTheSameSessionIsNotFirstAndGetsNoError) {
  const std::string name = uniqueName("Tandril.Tray");
  SingleInstance first = AcquireSingleInstance(name);
  ASSERT_FALSE(first.error) << first.error->Message();
  EXPECT_TRUE(first.first);

  SingleInstance second = AcquireSingleInstance(name);
  EXPECT_FALSE(second.first);
  EXPECT_FALSE(second.error);

  // Closing the first handle frees the name.
  first.lock.Release();
  SingleInstance third = AcquireSingleInstance(name);
  EXPECT_TRUE(third.first);
  EXPECT_FALSE(third.error);
}

TEST(SingleInstance, NameWithANulCharacterIsRefused) {
  SingleInstance s = AcquireSingleInstance(std::string("Tandril\0Tray", 12));
  EXPECT_FALSE(s.first);
  ASSERT_TRUE(s.error);
  EXPECT_TRUE(s.error->Message().starts_with("mutex name \"Local\\")) << s.error->Message();
}

}  // namespace
}  // namespace tandril::platform
