// The tray on a real desktop: Xvfb with trayer as the tray host (run through
// scripts/with-xvfb.sh --tray), tandril --service against tandril-sim, and the
// built tandril started as a user would, clicked with xdotool where its icon
// and menu items really are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service_fixture.h"
#include "support/shell.h"
#include "support/window_driver.h"

namespace tandril::e2e {
namespace {

using tandril::testing::DesktopEnv;
using tandril::testing::FirstWindowLimit;
using tandril::testing::ShellOutput;
using tandril::testing::UiWindow;
using tandril::testing::WindowDriver;

using namespace std::chrono_literals;

class TrayE2E : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb.sh --tray";
    for (const char* d : {"home", "cache", "run", "user"}) std::filesystem::create_directories(root / d);
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    if (tray) {
      tray->Signal(SIGTERM);
      tray->Wait(10s);
    }
    if (HasFailure()) std::cerr << "---- tray log\n" << trayLog() << "---- tray output\n" << ReadAll(root / "tray.err");
    tray.reset();
    ServiceE2E::TearDown();
  }

  void startTray() {
    std::vector<std::string> trayEnv = env;
    for (const char* v : {"DISPLAY", "PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* val = std::getenv(v)) trayEnv.push_back(std::string(v) + "=" + val);
    trayEnv.push_back("HOME=" + (root / "home").string());
    trayEnv.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    trayEnv.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    trayEnv.push_back("LOCALAPPDATA=" + (root / "user").string());
    trayEnv.push_back("GALLIUM_DRIVER=llvmpipe");
    for (const auto& e : DesktopEnv(root / "widgets")) trayEnv.push_back(e);
    tray = std::make_unique<Process>(TANDRIL_BINARY, std::vector<std::string>{}, trayEnv, (root / "tray.out").string(),
                                     (root / "tray.err").string());
    ui = std::make_unique<WindowDriver>(root / "widgets", tray->Pid());
  }

  std::string trayLog() { return ReadAll(root / "user" / "Tandril" / "logs" / "tandril.log"); }
  bool trayLogged(const std::string& fragment) { return trayLog().find(fragment) != std::string::npos; }

  // The tray icon: the window of the tray process that Qt embeds in trayer's panel.
  std::optional<UiWindow> trayIcon() {
    for (const auto& w : ui->Windows())
      if (w.cls == "QSystemTrayIconSys" && w.rect.w > 0) return w;
    return std::nullopt;
  }

  std::unique_ptr<Process> tray;
  std::unique_ptr<WindowDriver> ui;
};

TEST_F(TrayE2E, IconTooltipSyncNowAndAnimation) {
  // A shop large and slow enough that its first import runs for a while.
  startSim(1500, "now-40d", "now-1h");
  HttpSend("POST", jtlControl + "switches", R"({"latencyMs": 8})");
  writeConfig({{"shop", ""}}, 50, "1h");
  startService();
  startTray();

  // The icon is embedded next to the clock.
  std::optional<UiWindow> icon;
  ASSERT_TRUE(WaitFor([&] { return (icon = trayIcon()).has_value(); }, FirstWindowLimit))
      << ShellOutput("xwininfo -root -tree");
  // While the import runs the icon animates (the log tells the mode changes).
  EXPECT_TRUE(WaitFor([&] { return trayLogged(R"("msg":"tray icon mode changed","mode":"syncing")"); }, 120s));

  // Once the first cycle is through (the backfill waits for the next), the
  // tooltip names the shop's state.
  ASSERT_TRUE(WaitFor([&] { return status("shop").value("status", "") == "idle"; }, 300s));
  EXPECT_TRUE(WaitFor([&] { return trayLogged(R"("tooltip":"Tandril: idle")"); }, 15s));
  EXPECT_TRUE(WaitFor([&] { return trayLogged(R"("msg":"tray icon mode changed","mode":"idle")"); }, 15s));

  // Sync Now from the menu: right click on the icon, then its item.
  const size_t before = logCount("operator command received");
  icon = trayIcon();
  ASSERT_TRUE(icon);
  ASSERT_EQ(ui->Windows().size(), 1u) << "nothing but the icon is open yet\n" << ui->Picture();
  ui->ClickAt(*icon, icon->rect, 3);
  ASSERT_TRUE(ui->ClickAction("trayMenu", "traySyncNow", 10s)) << "the menu opens beside the icon\n" << ui->Picture();
  ASSERT_TRUE(WaitFor([&] { return trayLogged(R"("msg":"sync trigger sent","tenant":"shop")"); }, 10s));
  // The service takes the sync command in its next cycle, within its 5-second trigger poll.
  EXPECT_TRUE(WaitFor([&] { return logCount("operator command received") > before; }, 7s));
  EXPECT_TRUE(logText().find(R"("type":"sync_now")") != std::string::npos);

  tray->Signal(SIGTERM);
  EXPECT_NE(tray->Wait(10s), -1);
  tray.reset();
}

}  // namespace
}  // namespace tandril::e2e
