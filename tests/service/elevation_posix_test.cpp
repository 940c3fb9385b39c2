/*
 * Runs RelaunchElevated against a fake pkexec on PATH and compares the recorded command line and
 * the returned error, so no real prompt appears.
 */
#include "service/elevation.h"

#include <gtest/gtest.h>

#include "fake_systemd.h"
#include "service/control.h"

namespace tandril::testing {
namespace {

TEST(RelaunchElevated, AnswersOfPkexec) {
  // Exit status 1 belongs to the relaunched program, so the relaunch itself succeeded; 126 and 127
  // mean that elevation was not granted.
  struct Case {
    const char* exit;
    bool declined;
  } cases[] = {{"0", false}, {"1", false}, {"126", true}, {"127", true}};
  auto exe = platform::ExecutablePath();
  ASSERT_TRUE(exe);
  for (const auto& c : cases) {
    FakeSystemd fake;
    FakeSystemd::OnPath on(fake);
    ScopedEnv code("FAKE_PKEXEC_EXIT", c.exit);
    ScopedEnv data("PROGRAMDATA", "/srv/data dir");
    auto st = service::RelaunchElevated({"--factory-reset"});
    EXPECT_EQ(!st && Is(st.error(), service::ErrElevationDeclined()), c.declined) << c.exit;
    if (!c.declined) {
      EXPECT_TRUE(st) << c.exit;
    }
    // The data directory goes along: pkexec clears the environment.
    EXPECT_EQ(fake.Calls(),
              std::vector<std::string>{"pkexec /usr/bin/env PROGRAMDATA=/srv/data dir " + *exe + " --factory-reset"});
  }
}

TEST(RelaunchElevated, WithoutPkexec) {
  ScopedEnv path("PATH", "/nonexistent");
  auto st = service::RelaunchElevated({"--factory-reset"});
  ASSERT_FALSE(st);
  // A missing pkexec must stay distinct from a refusal, so callers do not take it for the user's
  // decision.
  EXPECT_FALSE(Is(st.error(), service::ErrElevationDeclined()));
  EXPECT_EQ(st.error().Message(), "relaunch elevated: start pkexec: no such file or directory");
}

TEST(RelaunchElevated, WithoutProgramData) {
  FakeSystemd fake;
  FakeSystemd::OnPath on(fake);
  // With the variable unset there is nothing to hand on, so the /usr/bin/env step is left out and
  // pkexec gets the program directly.
  ScopedEnv data("PROGRAMDATA", std::nullopt);
  ASSERT_TRUE(service::RelaunchElevated({"--factory-reset", "x"}));
  auto exe = platform::ExecutablePath();
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{"pkexec " + *exe + " --factory-reset x"});
}

}  // namespace
}  // namespace tandril::testing
