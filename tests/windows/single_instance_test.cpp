#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/child_process.h"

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

// The tray started twice is two processes: the second must see the first's lock,
// and the lock must go with the handle. The other process is the lifecycle
// tests' helper program, which takes the lock and answers with its exit code.
TEST(SingleInstance, AnotherProcessSeesTheLockUntilItIsReleased) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe) << exe.error().Message();
  const std::string helper = exe->substr(0, exe->find_last_of('\\')) + "\\tandril_test_service.exe";
  const std::string name = uniqueName("Tandril.Tray");
  auto other = [&] {
    auto r = SystemProcessRunner().Run({helper, "--instance", name});
    return r ? r->exitCode : -1;
  };

  EXPECT_EQ(other(), 0) << "nobody holds the name yet";
  SingleInstance mine = AcquireSingleInstance(name);
  ASSERT_TRUE(mine.first);
  EXPECT_EQ(other(), 3) << "the other process must step aside";
  mine.lock.Release();
  EXPECT_EQ(other(), 0) << "a released lock is free for the next process";
}

TEST(SingleInstance, NameWithANulCharacterIsRefused) {
  SingleInstance s = AcquireSingleInstance(std::string("Tandril\0Tray", 12));
  EXPECT_FALSE(s.first);
  ASSERT_TRUE(s.error);
  EXPECT_TRUE(s.error->Message().starts_with("mutex name \"Local\\")) << s.error->Message();
}

}  // namespace
}  // namespace tandril::platform
