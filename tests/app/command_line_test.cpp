/*
 * Runs the built binary with command-line switches and checks its exit code and what it prints on
 * each output stream. Every run is a separate child process started through RunBinary, so no test
 * depends on another. TANDRIL_WITH_GUI picks one of two sets of tests: with it, the window
 * switches run with the display variables emptied and must fail in the graphics probe; without it,
 * they must report that they are not available.
 */
#include <gtest/gtest.h>

#include <string>

#include "run_binary.h"
#include "version/version.h"

namespace tandril::testing {
namespace {

TEST(CommandLine, VersionPrintsFiveLinesWhateverFollows) {
  // The second round adds a switch after --version; the exact comparison below would fail on any
  // extra line it caused.
  for (auto args : {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "--install"}}) {
    auto r = RunBinary(args);
    EXPECT_EQ(r.exitCode, 0);
    std::string want =
        std::string(version::Version) + "\n" + "commit:      " + version::GitCommit + "\n" +
        "built:       " + version::BuildTime + "\n" +
        "self-update: " + (version::SelfUpdateDisabled() ? "disabled" : "enabled") + "\n" + "loopback update hosts: " +
        (version::LoopbackUpdateHostsAllowed() ? "PERMITTED (development build, do not ship)" : "refused") + "\n";
    EXPECT_EQ(r.out, want);
  }
  EXPECT_EQ(std::string(version::Version), "1.0.0");
}

// No display for the child: DISPLAY and WAYLAND_DISPLAY empty.
const std::vector<std::string> noDisplay = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};

#if TANDRIL_WITH_GUI
TEST(CommandLine, SwitchesAreCaseSensitive) {
  // "--VERSION" is no switch: the interactive start, whose graphics probe finds
  // no display to open a window on.
  auto r = RunBinary({"--VERSION"}, noDisplay);
  // An empty standard output shows that the version lines were not printed for the upper-case
  // spelling.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("[Tandril cannot open a window on this machine]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  • default: "), std::string::npos) << r.err;
}

TEST(CommandLine, WindowSwitchesProbeFirst) {
  for (const char* sw : {"--settings", "--update-nag", "--resync"}) {
    auto r = RunBinary({sw, "shop-de"}, noDisplay);
    EXPECT_EQ(r.exitCode, 1) << sw;
    EXPECT_NE(r.err.find("What was tried:"), std::string::npos) << sw << ": " << r.err;
  }
  // Run apart from the others because its message has its own wording instead of the list of what
  // was tried.
  auto probe = RunBinary({"--gl-probe"}, noDisplay);
  EXPECT_EQ(probe.exitCode, 1);
  EXPECT_NE(probe.err.find("gl-probe: no display"), std::string::npos) << probe.err;
}
#else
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
#endif

TEST(CommandLine, HelpListsTheSwitches) {
  auto r = RunBinary({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  // The bracketed hints are part of the searched text, so changing "[--quiet]" or "[TENANT]" in
  // the help fails here too.
  for (const char* sw : {"--install", "--uninstall", "--restart [--quiet]", "--version", "--factory-reset [--quiet]",
                         "--settings", "--resync [TENANT]", "--update-nag", "--gl-probe", "--help"})
    EXPECT_NE(r.out.find(sw), std::string::npos) << sw;
}

}  // namespace
}  // namespace tandril::testing
