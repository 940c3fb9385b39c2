// The settings window against a running service: tandril --service syncs two
// shops of tandril-sim while the window (in this process, on the X display of
// scripts/with-xvfb.sh) changes a poll interval and a salt. The service takes
// both at its next cycle, without a restart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "config/config.h"
#include "core/time.h"
#include "service_fixture.h"
#include "support/window_driver.h"
#include "ui/settings/settings_window.h"
#include "ui/startup/application.h"
#include "ui/widgets/message_box.h"

namespace tandril::e2e {
namespace {

using namespace std::chrono_literals;
using tandril::testing::DesktopEnv;
using tandril::testing::FirstWindowLimit;
using tandril::testing::WindowDriver;

class SettingsE2E : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    // The window reads and protects as the service does: same data directory,
    // same machine.
    for (const auto& kv : env) {
      auto eq = kv.find('=');
      ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }
};

TEST_F(SettingsE2E, ASavedChangeReachesTheRunningServiceWithoutARestart) {
  startSim(40, "2024-01-01", "2024-03-01");
  writeConfig({{"shop-a", "a-"}, {"shop-b", "b-"}}, 50, "2s");
  startService();
  ASSERT_TRUE(waitForOrders(80)) << veltraOrders();
  ASSERT_TRUE(WaitFor([&] { return status("shop-a").value("status", "") == "idle"; }, 60s));
  const pid_t servicePid = service->Pid();

  auto cfg = config::Load(config::DefaultConfigPath());
  ASSERT_TRUE(cfg) << cfg.error().Message();
  ui::SettingsDeps deps;
  deps.configPath = config::DefaultConfigPath();
  deps.dataDir = config::DefaultDataDir();
  deps.version = "1.0.0";
  bool restarted = false;
  deps.restartService = [&] {
    restarted = true;
    return Status{};
  };
  std::vector<std::string> dialogs;
  deps.runDialog = [&](QDialog& d) { dialogs.push_back(d.windowTitle().toStdString()); };
  platform::MessageBoxAnswers boxes;
  ui::SettingsWindow window(std::move(*cfg), std::move(deps));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window) || !ui::HasDisplay());

  auto* poll = window.findChild<QComboBox*>(QStringLiteral("pollInterval"));
  poll->setCurrentIndex(poll->findText(QStringLiteral("15 minutes")));
  auto* tenants = window.findChild<QComboBox*>(QStringLiteral("tenantSelect"));
  tenants->setCurrentIndex(tenants->findText(QStringLiteral("shop-b")));
  auto* salt = window.findChild<QLineEdit*>(QStringLiteral("hashSalt"));
  salt->selectAll();
  QTest::keyClicks(salt, QStringLiteral("fresh-salt"));
  const size_t reloadsBefore = logCount("config reloaded live");
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("saveStatus"))->text(),
            QStringLiteral("\u2713 Saved. The service picks the change up within a few seconds."));

  // Both engines reload at their next cycle (shop-b polls every 2 s, shop-a
  // takes the trigger within 5 s).
  ASSERT_TRUE(WaitFor([&] { return logCount("config reloaded live") >= reloadsBefore + 2; }, 60s)) << logText();
  EXPECT_FALSE(restarted);
  EXPECT_TRUE(service->Running());
  EXPECT_EQ(service->Pid(), servicePid);
  EXPECT_EQ(logCount("service starting"), 1u);

  // shop-a now announces its next cycle 15 minutes after the last, shop-b still 2 s.
  auto gap = [&](const std::string& id) -> std::optional<Duration> {
    auto s = status(id);
    if (!s.contains("nextSyncTime") || !s.contains("lastSyncTime")) return std::nullopt;
    auto next = ParseRFC3339(s["nextSyncTime"].get<std::string>());
    auto last = ParseRFC3339(s["lastSyncTime"].get<std::string>());
    if (!next || !last) return std::nullopt;
    return next->utc - last->utc;
  };
  EXPECT_TRUE(WaitFor(
      [&] {
        auto g = gap("shop-a");
        return g && *g > 14min && *g < 16min;
      },
      30s))
      << status("shop-a").dump();
  std::optional<Duration> b;
  ASSERT_TRUE(WaitFor([&] { return (b = gap("shop-b")).has_value(); }, 30s)) << status("shop-b").dump();
  EXPECT_LT(*b, 1min);
  auto saved = config::Load(config::DefaultConfigPath());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Tenants[0].Sync.PollInterval, 15min);
  EXPECT_EQ(saved->Tenants[1].Sync.PollInterval, 2s);
  EXPECT_EQ(saved->Tenants[1].Veltra.EmailHashSalt, "fresh-salt");
  EXPECT_EQ(stopService(), 0);
}

// The built tandril: "--settings" opens the window; a second one while it is
// open only says so (its box answered as a user would) and ends; Close ends
// the first without writing anything.
TEST_F(SettingsE2E, TheSettingsSwitchOpensOneWindowPerUser) {
  if (!ui::HasDisplay()) GTEST_SKIP() << "needs the X display of scripts/with-xvfb.sh";
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
  env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  for (const auto& e : DesktopEnv(root / "widgets")) env.push_back(e);
  const path configPath = programData / "Tandril" / "config.yaml";
  std::ofstream(configPath) << "tenants:\n  - id: shop-a\n";
  const std::string before = ReadAll(configPath);
  const std::string settingsTitle = "Veltra - Tandril Settings";

  Process first(TANDRIL_BINARY, {"--settings"}, env, (root / "s1.out").string(), (root / "s1.err").string());
  const WindowDriver firstUI(root / "widgets", first.Pid());
  ASSERT_TRUE(firstUI.WaitForWindow(settingsTitle, FirstWindowLimit)) << ReadAll(root / "s1.err");

  Process second(TANDRIL_BINARY, {"--settings"}, env, (root / "s2.out").string(), (root / "s2.err").string());
  const WindowDriver secondUI(root / "widgets", second.Pid());
  ASSERT_TRUE(secondUI.Click("Settings", "OK", FirstWindowLimit)) << ReadAll(root / "s2.err");
  EXPECT_EQ(second.Wait(30s), 0) << ReadAll(root / "s2.err");
  EXPECT_TRUE(first.Running());

  ASSERT_TRUE(firstUI.Click(settingsTitle, "close", 30s)) << ReadAll(root / "s1.err");
  EXPECT_EQ(first.Wait(30s), 0) << ReadAll(root / "s1.err");
  EXPECT_EQ(ReadAll(configPath), before);
}

}  // namespace
}  // namespace tandril::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // On the display of scripts/with-xvfb.sh when there is one, else offscreen.
  if (!std::getenv("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string runtime = (std::filesystem::temp_directory_path() / "tandril-e2e-ui-XXXXXX").string();
  if (::mkdtemp(runtime.data())) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  tandril::ui::EnsureApplication(tandril::ui::Variant::Light);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);
  return rc;
}
