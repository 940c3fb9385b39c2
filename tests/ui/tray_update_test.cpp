/*
 * Drives UpdatePoller through the life of a published update, using temporary directories and a
 * fake clock. A test writes an update record with publish(), calls check(), and then reads what
 * that pass did to the menu item, the icon mode, the collected toasts and the count of prompt
 * starts. Time moves only through clock.Advance(), so each age and interval below is exact. The
 * reminder state lives in a directory of its own, where a test can also write it beforehand, as
 * the separate prompt process would.
 */
#include "ui/tray/tray_update.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "datadir/layout.h"
#include "logging/log.h"
#include "tray_fixtures.h"
#include "update/available.h"
#include "update/nag_state.h"

namespace tandril::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

class TrayUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first callback joins title and text with "|" so that one string comparison covers both.
    // The second stands for starting the prompt: it counts attempts, and its true return tells the
    // poller that the start worked.
    poller = std::make_unique<UpdatePoller>(
        UpdatePoller::Options{data.path(), nagDir.path(), "1.0.0", &clock,
                              [this](const std::string& t, const std::string& m) { toasts.push_back(t + "|" + m); },
                              [this] {
                                ++nags;
                                return true;
                              }},
        menu, icon);
  }

  // Writes a record whose installer path is the one expected for this data directory and version,
  // so a test varies only version, age and the verified flag. The installer file itself is not
  // created.
  void publish(const std::string& version, std::chrono::system_clock::time_point detected, bool verified = true) {
    update::Available a;
    a.version = version;
    a.detectedAt = FromSystem(detected);
    a.installerPath = update::ExpectedInstallerPath(data.path(), version);
    a.verified = verified;
    ASSERT_TRUE(update::SaveAvailable(data.path(), a));
  }
  std::string nagFile() const { return nagDir.path() + "/" + datadir::nagStateFileName; }
  const MenuItemState& item() const { return menu[TrayItem::Update]; }

  TempDir data, nagDir;
  // A fixed start far from the epoch leaves room to subtract 200 hours and still have a valid
  // time.
  FakeClock clock{std::chrono::system_clock::time_point(500000h)};
  TrayMenuState menu = InitialMenu({"a"}, "1.0.0");
  IconController icon{{}, {}, clock};
  std::vector<std::string> toasts;
  int nags = 0;
  // Declared last and so destroyed first, while the clock, menu and icon it was given still exist.
  std::unique_ptr<UpdatePoller> poller;
};

TEST_F(TrayUpdate, NothingPublishedShowsNothing) {
  poller->check();
  EXPECT_FALSE(item().visible);
  EXPECT_FALSE(poller->showing());
  EXPECT_EQ(icon.mode(), IconMode::Idle);
  EXPECT_TRUE(toasts.empty());
  EXPECT_EQ(nags, 0);
}

TEST_F(TrayUpdate, AppearsAgesAndDisappears) {
  publish("1.2.0", clock.Now() - 1h);
  poller->check();
  EXPECT_TRUE(item().visible);
  EXPECT_EQ(item().title, "⚠ Update to 1.2.0 available");
  EXPECT_EQ(item().tooltip, "An update is available");
  EXPECT_EQ(icon.mode(), IconMode::Update);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], "Update available|Version 1.2.0 is ready to install. Click the tray icon to update.");
  EXPECT_EQ(nags, 0) << "a fresh update does not open the prompt";
  EXPECT_TRUE(fs::exists(nagFile())) << "the toast time is kept";

  // One toast a day.
  clock.Advance(1min);
  poller->check();
  EXPECT_EQ(toasts.size(), 1u);

  // Three days old: overdue, the prompt opens, and again only after 4 hours.
  clock.Advance(72h);
  // The update is now 73 hours and 1 minute old. The last toast was 72 hours ago, so a second one
  // is due as well.
  poller->check();
  EXPECT_EQ(item().title, "⚠ UPDATE OVERDUE: 1.2.0");
  EXPECT_EQ(nags, 1);
  EXPECT_EQ(toasts.size(), 2u);
  clock.Advance(1h);
  poller->check();
  EXPECT_EQ(nags, 1);
  clock.Advance(3h);
  poller->check();
  EXPECT_EQ(nags, 2);
  // A week old: every hour.
  clock.Advance(100h);
  // The age is now just over 177 hours, past the 168 of a week. This check brings the third prompt
  // and the one an hour later the fourth, where the 4-hour interval would have held it back.
  poller->check();
  clock.Advance(1h);
  poller->check();
  EXPECT_EQ(nags, 4);

  // Installed (or withdrawn): the item goes and the reminder state with it.
  ASSERT_TRUE(update::ClearAvailable(data.path()));
  poller->check();
  EXPECT_FALSE(item().visible);
  EXPECT_FALSE(poller->showing());
  EXPECT_EQ(icon.mode(), IconMode::Idle);
  EXPECT_FALSE(fs::exists(nagFile()));
}

TEST_F(TrayUpdate, AnOverdueUpdateOpensThePromptAtStart) {
  // 80 hours is past three days, and no earlier prompt is on record, so no interval delays the
  // first one.
  publish("1.2.0", clock.Now() - 80h);
  poller->check();
  EXPECT_EQ(nags, 1);
}

TEST_F(TrayUpdate, ASnoozeFromThePromptsProcessIsHonoured) {
  publish("1.2.0", clock.Now() - 200h);
  // The poller already exists when this state is saved, so the snooze can only be honoured if
  // check() reads the file again.
  update::NagState fromPrompt;
  fromPrompt.version = "1.2.0";
  fromPrompt.snoozeUntil = FromSystem(clock.Now() + 3h);
  ASSERT_TRUE(update::SaveNagState(nagDir.path(), fromPrompt));
  poller->check();
  // A snooze silences the toast and the prompt but leaves the menu item in place.
  EXPECT_TRUE(item().visible);
  EXPECT_EQ(nags, 0);
  EXPECT_TRUE(toasts.empty());
  clock.Advance(3h + 1s);
  poller->check();
  EXPECT_EQ(nags, 1);
  EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(TrayUpdate, ASnoozeFurtherThanADayIsIgnored) {
  publish("1.2.0", clock.Now() - 200h);
  update::NagState bogus;
  bogus.version = "1.2.0";
  // 720 hours ahead. Were it obeyed, a wrong or damaged state file could silence an overdue update
  // for a month.
  bogus.snoozeUntil = FromSystem(clock.Now() + 30 * 24h);
  ASSERT_TRUE(update::SaveNagState(nagDir.path(), bogus));
  poller->check();
  EXPECT_EQ(nags, 1);
}

TEST_F(TrayUpdate, OnlyAVerifiedNewerUpdateCounts) {
  struct {
    const char* version;
    bool verified;
    bool warned;
  } cases[] = {
      {"1.0.0", true, false},
      {"0.9.0", true, false},
      {"1.2.0", false, false},
      {"next", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Each round first shows a good update, so the later checks prove that the item is taken away
    // and not merely that it never appeared.
    publish("1.3.0", clock.Now());
    poller->check();
    ASSERT_TRUE(item().visible);
    ASSERT_TRUE(update::ClearAvailable(data.path()));
    publish(c.version, clock.Now(), c.verified);
    log::Capture logs;
    poller->check();
    EXPECT_FALSE(item().visible);
    EXPECT_EQ(icon.mode(), IconMode::Idle);
    auto warn = logs.Find("cannot compare published update version against this binary");
    ASSERT_EQ(warn.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warn[0].Text("version"), "next");
      EXPECT_EQ(warn[0].Text("running"), "1.0.0");
    }
  }
}

TEST_F(TrayUpdate, AFailedPromptStartIsTriedAgainAtTheNextCheck) {
  publish("1.2.0", clock.Now() - 80h);
  bool canStart = false;
  poller = std::make_unique<UpdatePoller>(UpdatePoller::Options{data.path(),
                                                                nagDir.path(),
                                                                "1.0.0",
                                                                &clock,
                                                                {},
                                                                [&] {
                                                                  ++nags;
                                                                  return canStart;
                                                                }},
                                          menu, icon);
  poller->check();
  EXPECT_EQ(nags, 1);
  // A failed start leaves no prompt time behind. At an age of 80 hours a recorded one would block
  // the next attempt for 4 hours; here it follows after a minute.
  EXPECT_FALSE(poller->state().lastNagAt);
  canStart = true;
  clock.Advance(1min);
  poller->check();
  EXPECT_EQ(nags, 2);
  EXPECT_TRUE(poller->state().lastNagAt);
}

}  // namespace
}  // namespace tandril::ui
