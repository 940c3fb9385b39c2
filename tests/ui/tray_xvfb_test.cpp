// The tray on a real X display without a tray host (scripts/with-xvfb.sh, no
// --tray): it says once that there is no notification area and goes there
// when trayer starts; and a service manager that does not answer holds up
// neither a status pass for long nor Quit at all.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "logging/log.h"
#include "service/control.h"
#include "service/control_fakes.h"
#include "service/fake_systemd.h"
#include "tray_fixtures.h"
#include "ui/startup/application.h"
#include "ui/tray/tray_app.h"

namespace tandril::ui {
namespace {

using namespace std::chrono_literals;
using namespace testing;

datadir::SyncStatus idle() {
  datadir::SyncStatus s;
  s.Status = datadir::SyncState::Idle;
  s.JTLReachable = true;
  s.VeltraReachable = true;
  return s;
}

class TrayOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb.sh";
    writeStatus(data, "shop", idle());
  }
  void TearDown() override {
    if (trayer.state() != QProcess::NotRunning) {
      trayer.kill();
      trayer.waitForFinished(5000);
    }
  }
  TrayOptions options() {
    TrayOptions o = trayOptions(data, user, starter);
    o.notice = [this](const std::string&, const std::string& text) { notices.push_back(text); };
    o.trayWatchPeriod = 100ms;
    return o;
  }
  // The tray host of scripts/with-xvfb.sh --tray.
  void startTrayer() {
    trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                            "32", "--SetDockType", "true", "--transparent", "false"});
    ASSERT_TRUE(trayer.waitForStarted(5000)) << "trayer is needed (scripts/deps.sh installs it)";
  }

  TempDir data, user;
  Boxes boxes;
  FakeStarter starter;
  std::vector<std::string> notices;
  QProcess trayer;
};

TEST_F(TrayOnXvfb, WithoutATrayHostItSaysSoOnceAndMovesInWhenOneStarts) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "run without --tray";
  log::Capture logs;
  TrayApp app(configWith({"shop"}), options());
  app.start();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], noTrayText);
  EXPECT_EQ(
      logs.Find("no notification area (system tray) on this desktop; the icon appears when one is available").size(),
      1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1; }, 10000));
  EXPECT_TRUE(app.waitingForTray());

  startTrayer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.waitingForTray(); }, 15000));
  EXPECT_EQ(logs.Find("a notification area is available now, showing the tray icon").size(), 1u);
  // Qt embeds the icon in the new host.
  EXPECT_TRUE(QTest::qWaitFor([&] { return app.trayIcon()->geometry().width() > 0; }, 15000));
  EXPECT_TRUE(app.trayIcon()->isVisible());
  EXPECT_EQ(notices.size(), 1u) << "said once";
}

// systemctl that does not answer: each question ends at its limit, the pass
// reports (the service state unknown), and Quit does not wait for the next.
TEST_F(TrayOnXvfb, ASlowServiceManagerHoldsUpNeitherThePassNorQuit) {
  tandril::testing::FakeSystemd fake;
  tandril::testing::FakeSystemd::OnPath onPath(fake);
  fake.InstallUnit();
  fake.SetState("active", "running");
  fake.Slow("show", 30);
  struct Manager {
    std::unique_ptr<service::ServiceManager> manager;
    tandril::testing::RecordingPermissions permissions;
    std::unique_ptr<service::Controller> control;
  };
  // Owned by the liveness function: a pass nobody waits for may still use it.
  auto m = std::make_shared<Manager>();
  m->manager = service::NewSystemServiceManager(
      {.dataDir = data.path(), .runner = nullptr, .sysconfDir = {}, .queryLimit = 500ms});
  m->control = std::make_unique<service::Controller>(*m->manager, m->permissions, data.path());
  TrayOptions o = options();
  o.liveness = [m] { return m->control->QueryLiveness(); };

  auto app = std::make_unique<TrayApp>(configWith({"shop"}), o);
  const auto start = std::chrono::steady_clock::now();
  app->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->passes() >= 1; }, 20000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "a pass waits for the limit, not for systemctl";
  EXPECT_EQ(app->qmenu()->findChild<QAction*>("trayStatus")->text(), QStringLiteral("Status: Idle, up to date"));

  app->pollStatus();
  ASSERT_TRUE(app->passRunning());
  QSignalSpy quit(app.get(), &TrayApp::quitRequested);
  const auto quitAt = std::chrono::steady_clock::now();
  app->qmenu()->findChild<QAction*>("trayQuit")->trigger();
  EXPECT_EQ(quit.count(), 1);
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 1s);
}

}  // namespace
}  // namespace tandril::ui

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  tandril::testing::TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  QApplication& app = tandril::ui::EnsureApplication(tandril::ui::Variant::Light);
  app.setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
