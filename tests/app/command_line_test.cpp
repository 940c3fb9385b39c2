#include <gtest/gtest.h>

#include <string>

#include "run_binary.h"
#include "version/version.h"

namespace tandril::testing {
namespace {

TEST(CommandLine, VersionPrintsFiveLinesWhateverFollows) {
  for (auto args : {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "--install"}}) {
    auto r = RunBinary(args);
    EXPECT_EQ(r.exitCode, 0);
    std::string want = std::string(version::Version) + "\n" + "commit:      " + version::GitCommit + "\n" +
                       "built:       " + version::BuildTime + "\n" + "self-update: " +
                       (version::SelfUpdateDisabled() ? "disabled" : "enabled") + "\n" + "loopback update hosts: " +
                       (version::LoopbackUpdateHostsAllowed() ? "PERMITTED (development build, do not ship)"
                                                              : "refused") +
                       "\n";
    EXPECT_EQ(r.out, want);
  }
  EXPECT_EQ(std::string(version::Version), "1.0.0");
}

TEST(CommandLine, SwitchesAreCaseSensitive) {
  // "--VERSION" is no switch: the mode dispatch runs, which on this build has no desktop side.
  auto r = RunBinary({"--VERSION"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("desktop application"), std::string::npos) << r.err;
}

TEST(CommandLine, UnbuiltSwitchesFailOpenly) {
  for (const char* sw : {"--settings", "--update-nag", "--gl-probe"}) {
    auto r = RunBinary({sw});
    EXPECT_EQ(r.exitCode, 1) << sw;
    EXPECT_NE(r.err.find("not available"), std::string::npos) << sw << ": " << r.err;
  }
}

}  // namespace
}  // namespace tandril::testing
