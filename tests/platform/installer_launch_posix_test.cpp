// The installer's start through pkexec, with a stand-in pkexec first on PATH
// that records its arguments, runs them (as this user) and answers with the
// exit code a test chooses.
#include "platform/installer_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace tandril::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LaunchInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    // The installer folder has a blank in its name: the path must reach the shell whole.
    fs::create_directories(dir.Path() / "up dates" / "1.2.0");
    installer = dir.Path() / "up dates" / "1.2.0" / "tandril-setup.exe";
    // Not executable, as the service leaves it (0644): the shell reads it.
    std::ofstream(installer) << "pwd > \"" << (dir.Path() / "ran").string() << "\"\n";
    fs::permissions(installer,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
  void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

  // A pkexec that records its arguments and, with code 0, runs them like the real one.
  void fakePkexec(int code) {
    fs::path p = bin / "pkexec";
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir.Path() / "args").string() << "\"\n"
                     << (code == 0 ? "\"$@\"\n" : "") << "exit " << code << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }

  TempDir dir;
  fs::path bin = dir.Path() / "bin";
  fs::path installer;
  std::string oldPath;
};

TEST_F(LaunchInstallerTest, StartsTheInstallerInItsFolderThroughPkexec) {
  fakePkexec(0);
  ::unsetenv("PROGRAMDATA");
  ASSERT_TRUE(LaunchInstaller(installer.string()));
  // The installer runs on its own; it has started when it has written its mark.
  const fs::path ran = dir.Path() / "ran";
  for (int i = 0; i < 200 && readFile(ran).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(readFile(ran), installer.parent_path().string() + "\n");
  const std::string args = readFile(dir.Path() / "args");
  EXPECT_TRUE(args.starts_with("/bin/sh\n-c\n")) << args;
  EXPECT_TRUE(args.ends_with("\n" + installer.string() + "\n")) << args;
}

TEST_F(LaunchInstallerTest, TheDataDirectoryIsPassedAlong) {
  fakePkexec(1);  // only the arguments matter here
  ::setenv("PROGRAMDATA", "/srv/programdata", 1);
  (void)LaunchInstaller(installer.string());
  ::unsetenv("PROGRAMDATA");
  EXPECT_TRUE(readFile(dir.Path() / "args").starts_with("/usr/bin/env\nPROGRAMDATA=/srv/programdata\n/bin/sh\n"));
}

TEST_F(LaunchInstallerTest, ADeclinedPromptIsTheCancelledElevation) {
  struct Case {
    int code;
    bool cancelled;
  } cases[] = {{126, true}, {127, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    fakePkexec(c.code);
    auto st = LaunchInstaller(installer.string());
    ASSERT_FALSE(st);
    EXPECT_EQ(IsElevationCancelled(st.error()), c.cancelled) << st.error().Message();
    EXPECT_FALSE(fs::exists(dir.Path() / "ran"));
  }
}

TEST_F(LaunchInstallerTest, NoPkexecIsAnErrorNotACancel) {
  ::setenv("PATH", bin.string().c_str(), 1);  // nothing there
  auto st = LaunchInstaller(installer.string());
  ASSERT_FALSE(st);
  EXPECT_FALSE(IsElevationCancelled(st.error()));
  EXPECT_EQ(st.error().Message().rfind("start pkexec: ", 0), 0u) << st.error().Message();
}

}  // namespace
}  // namespace tandril::platform
