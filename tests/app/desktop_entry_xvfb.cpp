// The interactive start and the window switches of the built tandril on a real
// X server (scripts/with-xvfb.sh): the graphics probe runs its children for
// real, and the boxes that follow are answered with xdotool as a user would,
// on the buttons where they really are.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "support/child.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/window_driver.h"

namespace tandril::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tandril::testing::DesktopEnv;
using tandril::testing::ReadAll;
using tandril::testing::UiWidget;
using tandril::testing::UiWindow;
using tandril::testing::WaitFor;
using tandril::testing::WindowDriver;

struct Outcome {
  int exitCode = -1;
  int boxesAnswered = 0;
  int wizardsCancelled = 0;
  std::string err;
};

class DesktopEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb.sh";
    dir_ = fs::temp_directory_path() / ("tandril-desktop-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs tandril with its own data, cache and runtime folders and answers every
  // window of the process with a title matching `boxTitle` (its message boxes)
  // with its default button, and the setup wizard with "Cancel", until it ends.
  Outcome run(const std::vector<std::string>& args, const std::string& boxTitle = "^Tandril$") {
    std::vector<std::string> own{"PROGRAMDATA=" + (dir_ / "data").string(),
                                 "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                                 "XDG_RUNTIME_DIR=" + (dir_ / "run").string()};
    for (const auto& e : DesktopEnv(dir_ / "widgets")) own.push_back(e);
    const std::vector<std::string> env = EnvironmentWith(own);
    std::vector<std::string> argv{TANDRIL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string errPath = (dir_ / "stderr").string();
    Outcome out;
    Child child(argv, env, {"", "", errPath});
    if (child.Pid() < 0) {
      ADD_FAILURE() << "could not start " << argv[0];
      return out;
    }

    // Each window is answered once: a window that stays is one whose answer
    // the process has not handled yet, not a new one.
    const WindowDriver ui(dir_ / "widgets", child.Pid());
    const std::regex boxes(boxTitle);
    std::set<std::string> answered;
    const bool ended = WaitFor(
        [&] {
          if (!child.Running()) return true;
          for (const UiWindow& w : ui.Windows()) {
            if (answered.contains(w.id)) continue;
            if (w.title == "Veltra: Tandril Setup") {
              if (const UiWidget* cancel = w.Widget("cancelButton"); cancel && cancel->enabled && cancel->rect.w > 0) {
                ui.ClickAt(w, cancel->rect);
                answered.insert(w.id);
                ++out.wizardsCancelled;
              }
            } else if (std::regex_search(w.title, boxes)) {
              if (const UiWidget* ok = w.DefaultButton(); ok && ok->enabled && ok->rect.w > 0) {
                ui.ClickAt(w, ok->rect);
                answered.insert(w.id);
                ++out.boxesAnswered;
              }
            }
          }
          return false;
        },
        120s);
    if (ended) {
      out.exitCode = child.Wait(std::chrono::milliseconds(0));
      out.err = ReadAll(errPath);
      return out;
    }
    child.Signal(SIGKILL);
    child.Wait(10s);
    out.err = ReadAll(errPath);
    ADD_FAILURE() << "tandril did not end; stderr:\n" << out.err;
    return out;
  }

  fs::path dir_;
};

TEST_F(DesktopEntry, FirstStartProbesThenOpensTheWizardWhoseCancelExitsZero) {
  Outcome r = run({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(r.wizardsCancelled, 1);
  EXPECT_FALSE(fs::exists(dir_ / "data" / "Tandril" / "config.yaml"));
  // The probe ran first and remembered the backend that worked.
  EXPECT_EQ(ReadAll((dir_ / "cache" / "Tandril" / "glbackend.txt").string()), "default") << r.err;
}

// Started from a menu nobody reads standard error: the error is said in a box
// (and on standard error), and no other window opens.
TEST_F(DesktopEntry, UnreadableConfigurationIsSaidInABox) {
  fs::create_directories(dir_ / "data" / "Tandril");
  std::ofstream(dir_ / "data" / "Tandril" / "config.yaml") << "tenants: [\n";
  Outcome r = run({"--no-such-switch"});  // unknown switches fall through to the interactive start
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.boxesAnswered, 1);
  EXPECT_EQ(r.wizardsCancelled, 0);
  EXPECT_NE(r.err.find("failed to load config: parse config: "), std::string::npos) << r.err;
}

// Only the second argument is the shop; one that is not configured is said in
// a box instead of a window whose request no service would read.
TEST_F(DesktopEntry, ResyncSwitchForAShopThatIsNotConfiguredSaysSo) {
  Outcome r = run({"--resync", "shop-de", "extra"}, "^Veltra: Re-import a date range$");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.boxesAnswered, 1);
}

TEST_F(DesktopEntry, UpdatePromptWithoutAPublishedUpdateShowsNothing) {
  Outcome r = run({"--update-nag"}, ".+");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.boxesAnswered, 0);
}

TEST_F(DesktopEntry, GLProbeSwitchDrawsAndExitsZero) {
  auto start = std::chrono::steady_clock::now();
  Outcome r = run({"--gl-probe"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
}

}  // namespace
}  // namespace tandril::testing
