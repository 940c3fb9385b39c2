// Toasts on Windows: the script is written and PowerShell started on it. Wine
// has no PowerShell, so the start fails there; the script must not be left behind.
#include "platform/toast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tandril::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int scriptsIn(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("tandril-toast-") && name.ends_with(".ps1")) ++n;
  }
  return n;
}

class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tandril-toast-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ToastTest, NoScriptIsLeftWhetherPowerShellStartsOrNot) {
  ASSERT_TRUE(NativeToasts());
  auto st =
      ShowToast("Update available", "Version 1.2.0 is ready to install. Click the tray icon to update.", dir.string());
  if (!st) {
    // Wine: no powershell.exe. The caller logs this step's text.
    const auto* f = As<ToastFailure>(st.error());
    ASSERT_NE(f, nullptr) << st.error().Message();
    EXPECT_EQ(f->step, ToastStep::Start);
    EXPECT_STREQ(ToastFailureText(f->step), "failed to show toast");
    EXPECT_EQ(scriptsIn(dir), 0);
    return;
  }
  // A PowerShell that ran: its script goes once it ended.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (scriptsIn(dir) > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(scriptsIn(dir), 0);
}

TEST_F(ToastTest, AFolderThatCannotTakeTheScriptIsTheCreateStep) {
  auto st = ShowToast("t", "m", (dir / "missing").string());
  ASSERT_FALSE(st);
  const auto* f = As<ToastFailure>(st.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->step, ToastStep::CreateScript);
  EXPECT_STREQ(ToastFailureText(f->step), "failed to create toast script");
}

}  // namespace
}  // namespace tandril::platform
