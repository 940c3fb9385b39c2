// The tray on Qt's offscreen platform: the Qt menu renders the model, clicks
// reach the commands, and a second tray in the session steps aside.
#include "ui/tray/tray_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "datadir/commands.h"
#include "logging/log.h"
#include "platform/single_instance.h"
#include "tray_fixtures.h"
#include "ui/tray/shop_alerts.h"

namespace tandril::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// A TrayApp made in a test body is destroyed before these members, so the folders, boxes and
// starter outlive the tray that uses them.
class TrayAppTest : public ::testing::Test {
 protected:
  TrayOptions options() { return trayOptions(data, user, starter); }
  // Finds a row by its Qt object name, in submenus too. An unknown name gives null, which the
  // tests dereference unchecked, so renaming a row's object means changing it here as well.
  QAction* action(TrayApp& app, const char* name) { return app.qmenu()->findChild<QAction*>(name); }

  TempDir data, user;
  Boxes boxes;
  FakeStarter starter;
};

// Marks both servers reachable, so that the two counts are what differs between shops. For
// example, idleWith(5, 3) is shown as "Errors: 5" and "Validation errors: 3".
datadir::SyncStatus idleWith(int64_t errors, int64_t givenUp) {
  datadir::SyncStatus s;
  s.Status = datadir::SyncState::Idle;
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

  // start() returns before the first status has been read. qWaitFor keeps the event loop turning
  // meanwhile, so the result of the pass can reach the menu.
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1; }, 5000));
  EXPECT_TRUE(app.qmenu()->toolTipsVisible());
  EXPECT_EQ(action(app, "trayStatus")->text(), QStringLiteral("Status: Idle, up to date"));
  EXPECT_FALSE(action(app, "trayStatus")->isEnabled());
  EXPECT_EQ(action(app, "trayErrors")->text(), QStringLiteral("Errors: 1"));
  // This row follows the given-up count, not the error count: shop-de has 1 error but 0 given up,
  // so it stays disabled until shop-at with its 3 is selected.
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

  // Read before the click, so that a pass finishing afterwards can be told from those already
  // counted.
  const int before = app.passes();
  at->trigger();
  // The tenant title and the check marks are compared without waiting, because they must change
  // within the click itself. The counts of the new shop need its status file and so come later.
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
  // Puts the configured log folder inside the test's data folder, which is where the log row is
  // expected to look further down.
  cfg.Logging.Directory = data.path();
  TrayApp app(cfg, options());
  app.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1; }, 5000));

  action(app, "traySyncNow")->trigger();
  // The command is on disk as soon as the click returns, so no wait is needed. Reading it also
  // removes it, which matters for the file count below.
  auto synced = datadir::readAndClearCommand(tenantDir(data, "shop-de"));
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->Type, datadir::CommandType::SyncNow);
  EXPECT_EQ(action(app, "trayStatus")->text(), QStringLiteral("Status: sync requested…"));

  // The answer has to be queued first, because the confirmation box is asked and answered inside
  // trigger().
  boxes.SetNextAnswer(mb::IdYes);
  action(app, "trayReexportFull")->trigger();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Re-export with a full refresh from JTL?");
  int commands = 0;
  // Adds 1 for a file whose name starts with "command-" and 0 for another, such as the status
  // file. The sync command was already taken away above, so the 1 expected is the confirmed
  // re-export.
  for (const auto& e : fs::directory_iterator(tenantDir(data, "shop-de")))
    commands += e.path().filename().string().starts_with("command-");
  EXPECT_EQ(commands, 1);

  action(app, "trayResyncRange")->trigger();
  action(app, "traySettings")->trigger();
  data.write("tandril.log", "{}\n");
  action(app, "trayViewLogs")->trigger();
  // The starts are recorded in the order of the clicks. ASSERT stops the test here, since the
  // lines below index the list.
  ASSERT_EQ(starter.started.size(), 3u);
  EXPECT_EQ(starter.started[0].args, (std::vector<std::string>{"--resync", "shop-de"}));
  EXPECT_EQ(starter.started[1].args, std::vector<std::string>{"--settings"});
  EXPECT_EQ(starter.started[2].args, std::vector<std::string>{data.path() + "/tandril.log"});

  // The spy must be connected before the click, as it counts just the signals sent after it was
  // made.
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
  // One box in total means the click is turned down at once, without first asking the confirmation
  // question that a re-export with a tenant brings up.
  action(app, "trayReexportAll")->trigger();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "No tenant selected");
}

TEST_F(TrayAppTest, TitlesAreShownAsWritten) {
  datadir::SyncStatus s = idleWith(0, 0);
  s.Status = datadir::SyncState::Error;
  // The activity and the last error go to different rows: the status row shows the activity even
  // in the error state, and the alert row shows the error.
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

// The box is true to the desktop: there is an icon to look for only where
// there is a notification area.
TEST_F(TrayAppTest, ASecondTrayInTheSessionStepsAside) {
  // Held until the end of the test, so that both calls of Run() below find the name taken.
  auto first = platform::AcquireSingleInstance(trayInstanceName);
  ASSERT_TRUE(first.first);
  struct Case {
    bool tray;
    std::string text;
  } cases[] = {
      {true,
       "Tandril is already running.\n\nLook for the Veltra icon in the notification area, next to the clock. You may "
       "need to expand the hidden-icons area to see it."},
      {false,
       "Tandril is already running, but this desktop has no notification area (system tray), so its icon cannot be "
       "shown.\n\nThe icon appears by itself as soon as one is available. Meanwhile \"tandril --status\" shows how "
       "each shop is doing."},
  };
  config::Config cfg = configWith({"shop-de"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tray);
    // The boxes pile up across the cases, so without this the second case would find two.
    boxes.Clear();
    TrayOptions o = options();
    o.trayAvailable = [&] { return c.tray; };
    // Run() comes back by itself with 0: stepping aside counts as a normal end, not as a failure.
    EXPECT_EQ(ui::Run(cfg, o), 0);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, "Tandril");
    EXPECT_EQ(boxes.Boxes()[0].text, c.text);
    EXPECT_EQ(boxes.Boxes()[0].flags, mb::IconInformation);
  }
  // Its own log in the user's folder says why it ended.
  const std::string log = ReadAll(user.path() + "/logs/tandril.log");
  EXPECT_NE(log.find("another tray is already running in this session, exiting"), std::string::npos) << log;
}

// Without a notification area the tray says so once, in a box and its log,
// and waits for one; when one appears the icon goes there and nothing more is said.
TEST_F(TrayAppTest, WithoutANotificationAreaItSaysSoOnceAndWaitsForOne) {
  writeStatus(data, "shop-de", idleWith(0, 0));
  // Shared ownership keeps the flag alive for as long as a copy of the options holds the lambda,
  // and the atomic lets it be read from another thread than the one that sets it.
  auto available = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::pair<std::string, std::string>> notices;
  TrayOptions o = options();
  o.trayAvailable = [available] { return available->load(); };
  o.trayWatchPeriod = 20ms;
  o.notice = [&](const std::string& title, const std::string& text) { notices.emplace_back(title, text); };
  // Must exist before the tray starts, because the message looked for is logged during start().
  log::Capture logs;
  TrayApp app(configWith({"shop-de"}), o);
  app.start();
  // Checked straight after start() with no wait, so the notice has to be given within that call.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "Tandril");
  EXPECT_EQ(notices[0].second, noTrayText);
  EXPECT_EQ(
      logs.Find("no notification area (system tray) on this desktop; the icon appears when one is available").size(),
      1u);
  EXPECT_TRUE(app.waitingForTray());
  // The tray works meanwhile.
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1; }, 5000));
  // At a watch period of 20 ms this leaves room for about five checks that still find no area, and
  // none of them may repeat the notice.
  QTest::qWait(100);
  EXPECT_EQ(notices.size(), 1u) << "said once";

  available->store(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.waitingForTray(); }, 5000));
  EXPECT_EQ(logs.Find("a notification area is available now, showing the tray icon").size(), 1u);
  EXPECT_EQ(notices.size(), 1u);
}

// With a notification area nothing is said.
TEST_F(TrayAppTest, WithANotificationAreaNothingIsSaid) {
  TrayOptions o = options();
  o.trayAvailable = [] { return true; };
  int notices = 0;
  o.notice = [&](const std::string&, const std::string&) { ++notices; };
  TrayApp app(configWith({"shop-de"}), o);
  app.start();
  // No wait is needed here: as the test before shows, a notice would already have come during
  // start().
  EXPECT_EQ(notices, 0);
  EXPECT_FALSE(app.waitingForTray());
}

// Quit does not wait for a pass that waits for the service manager: the
// tray ends at once, and the pass, when it is answered, reads and reports nothing.
TEST_F(TrayAppTest, QuitDoesNotWaitForTheServiceManager) {
  writeStatus(data, "shop-de", idleWith(0, 0));
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false, asked = false;
  };
  // The pass may still be inside the liveness call when the tray is gone, so the lambda shares
  // ownership of the gate instead of referring to a local.
  auto gate = std::make_shared<Gate>();
  TrayOptions o = options();
  o.trayAvailable = [] { return true; };
  o.liveness = [gate] {
    std::unique_lock lk(gate->mu);
    // Set before the wait, so that the test knows the pass has really reached this point. The wait
    // then releases the mutex and, because of its condition, ignores spurious wake-ups.
    gate->asked = true;
    gate->cv.notify_all();
    gate->cv.wait(lk, [&] { return gate->open; });
    return datadir::LivenessRunning;
  };
  auto app = std::make_unique<TrayApp>(configWith({"shop-de"}), o);
  app->start();
  {
    std::unique_lock lk(gate->mu);
    // Blocks the test's thread without running Qt events. That works because the liveness question
    // is asked on another thread; asked on this one, start() would not have returned.
    ASSERT_TRUE(gate->cv.wait_for(lk, 5s, [&] { return gate->asked; }));
  }
  ASSERT_TRUE(app->passRunning());
  QSignalSpy quit(app.get(), &TrayApp::quitRequested);
  const auto start = std::chrono::steady_clock::now();
  action(*app, "trayQuit")->trigger();
  EXPECT_EQ(quit.count(), 1);
  // Destroyed while the gate is still closed. A destructor that waited for the pass would hang
  // here, so the limit of one second covers both the click and the teardown.
  app.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // Answered late: nothing is delivered to the tray that is gone.
  {
    std::lock_guard lk(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  // Lets the released pass finish while the event loop runs, so that a result posted to the
  // destroyed tray would show up here.
  QTest::qWait(100);
}

// Shops that stop syncing and recover, as the status passes show them.
TEST_F(TrayAppTest, AShopThatStopsSyncingIsAnnouncedOnceAndAgainWhenItRecovers) {
  datadir::SyncStatus broken = idleWith(0, 0);
  broken.Status = datadir::SyncState::Unlicensed;
  writeStatus(data, "shop-de", idleWith(0, 0));
  writeStatus(data, "shop-at", broken);
  FakeClock clock;
  std::vector<std::pair<std::string, std::string>> toasts;
  TrayOptions o = options();
  o.trayAvailable = [] { return true; };
  o.clock = &clock;
  // With no hold time a stop is announced by the first pass that sees it, so the fake clock does
  // not have to be moved in this test.
  o.alertHold = 0s;
  o.toast = [&](const std::string& title, const std::string& message) { toasts.emplace_back(title, message); };
  {
    TrayApp app(configWith({"shop-de", "shop-at"}), o);
    app.start();
    // Also waits until no pass is in progress, so that the toasts are counted between passes and
    // the next pollStatus() is not called during one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1 && !app.passRunning(); }, 5000));
    // The alerts cover the configured shops, not just the selected one: shop-at is listed second
    // and is still announced.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].first, "Shop \"shop-at\" stopped syncing");
    EXPECT_EQ(toasts[0].second,
              "JTL API license required\nThe JTL-Wawi API returned HTTP 402. The API needs its own license.");
    app.pollStatus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 2 && !app.passRunning(); }, 5000));
    EXPECT_EQ(toasts.size(), 1u) << "not repeated while it stays";
  }
  // A new tray remembers what was said.
  {
    // The same options mean the same user folder, and that is what carries the memory over. The
    // pass counter belongs to the tray and starts again from zero.
    TrayApp app(configWith({"shop-de", "shop-at"}), o);
    app.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 1 && !app.passRunning(); }, 5000));
    EXPECT_EQ(toasts.size(), 1u);
    writeStatus(data, "shop-at", idleWith(0, 0));
    app.pollStatus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.passes() >= 2 && !app.passRunning(); }, 5000));
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[1].first, "Shop \"shop-at\" is syncing again");
    EXPECT_EQ(toasts[1].second, "Idle, up to date");
  }
}

// The judgement over time, on a fake clock: a state is announced once it has
// held for the hold time, once; a blip shorter than that is never announced.
TEST(ShopAlerts, TransitionsOnAFakeClock) {
  TempDir user;
  FakeClock clock;
  // Four levels, but two states for the alerts: ok and info count as syncing, warning and broken
  // as stopped. A change within one state, such as warning to broken, neither announces anything
  // nor restarts the hold.
  const datadir::Health ok{datadir::HealthOK, "Idle, up to date", ""};
  const datadir::Health info{datadir::HealthInfo, "Service is starting", ""};
  const datadir::Health warning{datadir::HealthWarning, "Veltra unreachable", "Check the connection settings."};
  const datadir::Health broken{datadir::HealthBroken, "Service is NOT running - nothing is syncing", ""};
  ShopAlerts alerts({user.path(), &clock, 2min});
  // Traced with the hold of 2 minutes: the first stop is seen for 30 s and is dropped. The second
  // begins at "unreachable", has lasted 100 s at the next step and 125 s at the one after, which
  // is past 120 s and so is announced. The recovery is announced at exactly 120 s, so reaching the
  // hold is enough.
  struct Step {
    const char* name;
    std::chrono::seconds after;  // since the step before
    datadir::Health shop;
    std::vector<std::string> titles;
  } steps[] = {
      {"healthy from the start", 0s, ok, {}},
      {"a short stop (a service restart)", 5s, broken, {}},
      {"starting again: counts as healthy", 30s, info, {}},
      {"still fine after the hold", 3min, ok, {}},
      {"unreachable", 5s, warning, {}},
      {"still unreachable within the hold", 100s, warning, {}},
      {"past the hold", 25s, warning, {"Shop \"shop-de\" stopped syncing"}},
      {"worse, but it is the same state", 5min, broken, {}},
      {"back", 1min, ok, {}},
      {"back past the hold", 2min, ok, {"Shop \"shop-de\" is syncing again"}},
      {"and it stays", 1h, ok, {}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    // The clock moves before the shop is observed, since the time of a step counts from the step
    // before it.
    clock.Advance(st.after);
    std::vector<std::string> titles;
    for (const auto& n : alerts.observe({{"shop-de", st.shop}})) titles.push_back(n.title);
    // Compares the whole list, so an empty one demands silence at that step.
    EXPECT_EQ(titles, st.titles);
  }
}

// What was announced survives the tray; a shop no longer configured is forgotten.
TEST(ShopAlerts, KeptPerUserAcrossRestarts) {
  TempDir user;
  FakeClock clock;
  const datadir::Health broken{datadir::HealthBroken, "Service not installed", "Install it."};
  const datadir::Health ok{datadir::HealthOK, "Idle, up to date", ""};
  {
    ShopAlerts alerts({user.path(), &clock, 0s});
    auto notices = alerts.observe({{"shop-de", broken}, {"shop-at", ok}});
    ASSERT_EQ(notices.size(), 1u);
    // The message is the headline and the advice joined by a line break. Where there is no advice,
    // as with a recovered shop, the headline stands alone.
    EXPECT_EQ(notices[0].message, "Service not installed\nInstall it.");
  }
  {
    ShopAlerts alerts({user.path(), &clock, 0s});
    // Asked before the first observe(), so the answer can come only from what the earlier object
    // left in the folder.
    EXPECT_TRUE(alerts.announcedStopped("shop-de"));
    EXPECT_TRUE(alerts.observe({{"shop-de", broken}, {"shop-at", ok}}).empty());
    // Leaving shop-de out of the list is how a shop stops being configured. It is dropped without
    // a recovery notice.
    EXPECT_TRUE(alerts.observe({{"shop-at", ok}}).empty());
  }
  // Read from the folder after both objects are gone, which shows that the forgetting was saved
  // too and not just done in memory.
  EXPECT_TRUE(LoadStoppedShops(user.path()).empty());
  // An unreadable file means nothing was announced.
  user.write("shop-alerts.json", "{not json");
  EXPECT_TRUE(LoadStoppedShops(user.path()).empty());
}

}  // namespace
}  // namespace tandril::ui
