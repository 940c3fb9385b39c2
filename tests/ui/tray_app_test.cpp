// The tray on Qt's offscreen platform: the Qt menu renders the model, clicks
// reach the commands, and a second tray in the session steps aside.
#include "ui/tray_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <filesystem>

#include "platform/single_instance.h"
#include "tray_fixtures.h"

namespace tandril::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

class TrayAppTest : public ::testing::Test {
 protected:
  TrayOptions options() {
    TrayOptions o;
    o.dataDir = data.path();
    o.nagDir = user.path();
    o.liveness = [] { return datadir::LivenessRunning; };
    o.box = boxes.fn();
    o.starter = &starter;
    o.watchUpdates = false;
    return o;
  }
  QAction* action(TrayApp& app, const char* name) { return app.qmenu()->findChild<QAction*>(name); }

  TempDir data, user;
  Boxes boxes;
  FakeStarter starter;
};

datadir::SyncStatus idleWith(int64_t errors, int64_t givenUp) {
  datadir::SyncStatus s;
  s.Status = "idle";
  s.ErrorCount = errors;
  s.GivenUpCount = givenUp;
  s.JTLReachable = true;
  s.VeltraReachable = true;
  return s;
}

TEST_F(TrayAppTest, MenuShowsTheActiveTenantAndSwitchesAtOnce) {
  writeStatus(data, "shop-de", idleWith(1, 0));
  writeStatus(data, "shop-at", idleWith(5, 3));
  TrayApp app(configWith({"shop-de", "shop-at"}), options());
  app.start();

  ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1; }, 5000));
  EXPECT_TRUE(app.qmenu()->toolTipsVisible());
  EXPECT_EQ(action(app, "trayStatus")->text(), QStringLiteral("Status: Idle, up to date"));
  EXPECT_FALSE(action(app, "trayStatus")->isEnabled());
  EXPECT_EQ(action(app, "trayErrors")->text(), QStringLiteral("Errors: 1"));
  EXPECT_FALSE(action(app, "trayRecoverRefused")->isEnabled());
  EXPECT_FALSE(action(app, "trayUpdate")->isVisible());
  EXPECT_EQ(app.trayIcon()->toolTip(), QStringLiteral("Tandril: idle"));
  EXPECT_EQ(action(app, "trayVersion")->text(), QStringLiteral("Version 1.0.0"));

  auto* tenants = app.qmenu()->findChild<QMenu*>("trayTenants");
  ASSERT_NE(tenants, nullptr);
  EXPECT_TRUE(tenants->toolTipsVisible());
  QAction* de = tenants->findChild<QAction*>("trayTenant-shop-de");
  QAction* at = tenants->findChild<QAction*>("trayTenant-shop-at");
  ASSERT_TRUE(de && at);
  EXPECT_TRUE(de->isChecked());
  EXPECT_FALSE(at->isChecked());
  EXPECT_EQ(at->toolTip(), QStringLiteral("Switch to tenant shop-at"));

  const int before = app.passes();
  at->trigger();
  EXPECT_EQ(action(app, "trayTenant")->text(), QStringLiteral("Tenant: shop-at"));
  EXPECT_FALSE(de->isChecked());
  EXPECT_TRUE(at->isChecked());
  // Its lines come with the selection's own pass, not the 5-second round.
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() > before; }, 3000));
  EXPECT_EQ(action(app, "trayErrors")->text(), QStringLiteral("Errors: 5"));
  EXPECT_EQ(action(app, "trayValidation")->text(), QStringLiteral("Validation errors: 3"));
  EXPECT_TRUE(action(app, "trayRecoverRefused")->isEnabled());
}

TEST_F(TrayAppTest, ClicksReachTheCommands) {
  writeStatus(data, "shop-de", idleWith(0, 0));
  config::Config cfg = configWith({"shop-de"});
  cfg.Logging.Directory = data.path();
  TrayApp app(cfg, options());
  app.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1; }, 5000));

  action(app, "traySyncNow")->trigger();
  EXPECT_TRUE(fs::exists(tenantDir(data, "shop-de") + "/sync_now.trigger"));
  EXPECT_EQ(action(app, "trayStatus")->text(), QStringLiteral("Status: sync requested…"));

  boxes.answers = {mb::IdYes};
  action(app, "trayReexportFull")->trigger();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "Re-export with a full refresh from JTL?");
  int commands = 0;
  for (const auto& e : fs::directory_iterator(tenantDir(data, "shop-de")))
    commands += e.path().filename().string().starts_with("command-");
  EXPECT_EQ(commands, 1);

  action(app, "trayResyncRange")->trigger();
  action(app, "traySettings")->trigger();
  data.write("tandril.log", "{}\n");
  action(app, "trayViewLogs")->trigger();
  ASSERT_EQ(starter.started.size(), 3u);
  EXPECT_EQ(starter.started[0].args, (std::vector<std::string>{"--resync", "shop-de"}));
  EXPECT_EQ(starter.started[1].args, std::vector<std::string>{"--settings"});
  EXPECT_EQ(starter.started[2].args, std::vector<std::string>{data.path() + "/tandril.log"});

  QSignalSpy quit(&app, &TrayApp::quitRequested);
  action(app, "trayQuit")->trigger();
  EXPECT_EQ(quit.count(), 1);
}

TEST_F(TrayAppTest, WithoutTenants) {
  TrayApp app(configWith({}), options());
  app.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1; }, 5000));
  EXPECT_EQ(action(app, "trayTenant")->text(), QStringLiteral("Tenant: (none configured)"));
  EXPECT_FALSE(action(app, "trayTenant")->isEnabled());
  EXPECT_EQ(action(app, "trayStatus")->text(), QStringLiteral("Status: No tenant configured"));
  EXPECT_EQ(app.trayIcon()->toolTip(), QStringLiteral("Tandril"));
  action(app, "trayReexportAll")->trigger();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "No tenant selected");
}

TEST_F(TrayAppTest, TitlesAreShownAsWritten) {
  datadir::SyncStatus s = idleWith(0, 0);
  s.Status = "error";
  s.Activity = "Checking R&D's JTL server";
  s.LastError = "dial tcp: refused";
  writeStatus(data, "shop-de", s);
  TrayApp app(configWith({"shop-de"}), options());
  app.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1; }, 5000));
  // "&" would otherwise mark a shortcut and vanish.
  EXPECT_EQ(action(app, "trayStatus")->text(), QStringLiteral("Status: Checking R&&D's JTL server"));
  EXPECT_TRUE(action(app, "trayAlert")->isVisible());
  EXPECT_EQ(action(app, "trayAlert")->text(), QStringLiteral("⚠ dial tcp: refused"));
}

TEST_F(TrayAppTest, ASecondTrayInTheSessionStepsAside) {
  auto first = platform::AcquireSingleInstance(trayInstanceName);
  ASSERT_TRUE(first.first);
  config::Config cfg = configWith({"shop-de"});
  EXPECT_EQ(ui::Run(cfg, options()), 0);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "Tandril");
  EXPECT_EQ(boxes.shown[0].text,
            "Tandril is already running.\n\nLook for the Veltra icon in the notification area, next to the clock. "
            "You may need to expand the hidden-icons area to see it.");
  EXPECT_EQ(boxes.shown[0].flags, mb::IconInformation);
  // Its own log in the user's folder says why it ended.
  const std::string log = ReadAll(user.path() + "/logs/tandril.log");
  EXPECT_NE(log.find("another tray is already running in this session, exiting"), std::string::npos) << log;
}

}  // namespace
}  // namespace tandril::ui
