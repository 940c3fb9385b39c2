/*
 * Tests which image the tray icon shows and when it changes. An IconController keeps the reported
 * flags and the time a sync was first seen; mode() derives the icon's mode from these and the
 * clock, and tick() hands the image to the setter and returns the wait until the next tick. A fake
 * clock moves only when a test advances it, so the 2 s delay before the animation is met exactly.
 * The remaining tests check the real images behind the modes.
 */
#include "ui/tray/tray_icon.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tray_fixtures.h"

namespace tandril::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// The second and fourth frames are equal, as in the real set. The image alone cannot tell them
// apart, which is why the animation test compares appliedFrame().
std::vector<QByteArray> fakeFrames() { return {"f1", "f2", "f3", "f2"}; }

struct Shown {
  std::vector<QByteArray> images;
  IconController::Setter setter() {
    // Captures this, so the Shown object has to outlive the controller and stay at its address.
    return [this](const QByteArray& b) { images.push_back(b); };
  }
};

TEST(TrayIcon, ModeRuleDegradedOverSyncingOverUpdateOverIdle) {
  struct {
    bool degraded, update, syncing;
    std::chrono::seconds syncingFor;
    bool frames;
    IconMode want;
  } cases[] = {
      {false, false, false, 0s, true, IconMode::Idle},  {false, true, false, 0s, true, IconMode::Update},
      {false, false, true, 1s, true, IconMode::Idle},  // not yet 2 s
      {false, true, true, 1s, true, IconMode::Update},  {false, false, true, 2s, true, IconMode::Syncing},
      {false, true, true, 5s, true, IconMode::Syncing},  // the animation wins over the update image
      {true, true, true, 5s, true, IconMode::Degraded},  // degraded: idle image, no animation
      {false, false, true, 60s, false, IconMode::Idle},  // no frames: never animates
  };
  // SetSyncing notes the time, so it must come before Advance: syncingFor is then exactly how long
  // the sync has been seen. The limit is inclusive, as 1 s gives Idle and 2 s gives Syncing.
  for (const auto& c : cases) {
    FakeClock clock(std::chrono::system_clock::time_point(1000h));
    IconController ic(c.frames ? fakeFrames() : std::vector<QByteArray>{}, {}, clock);
    ic.SetDegraded(c.degraded);
    ic.SetUpdateAvailable(c.update);
    ic.SetSyncing(c.syncing);
    clock.Advance(c.syncingFor);
    EXPECT_EQ(ic.mode(), c.want) << c.degraded << c.update << c.syncing << c.syncingFor.count();
  }
}

TEST(TrayIcon, AContinuingSyncKeepsItsFirstTimeAndAReportOfNoneEndsIt) {
  FakeClock clock(std::chrono::system_clock::time_point(1000h));
  IconController ic(fakeFrames(), {}, clock);
  ic.SetSyncing(true);
  clock.Advance(1500ms);
  ic.SetSyncing(true);  // the next poll still sees it
  // 1500 ms + 600 ms = 2.1 s since the first report, enough to animate. Had the second report
  // restarted the wait, only 0.6 s would have passed and the mode would still be Idle.
  clock.Advance(600ms);
  EXPECT_EQ(ic.mode(), IconMode::Syncing);
  ic.SetSyncing(false);
  EXPECT_EQ(ic.mode(), IconMode::Idle);
  // A new sync waits its own 2 s.
  ic.SetSyncing(true);
  // Only 1 s into the new sync. A start time left over from the first one would make it 3.1 s and
  // animate at once.
  clock.Advance(1s);
  EXPECT_EQ(ic.mode(), IconMode::Idle);
}

TEST(TrayIcon, TicksAnimateEvery200msAndRestAt700ms) {
  FakeClock clock(std::chrono::system_clock::time_point(1000h));
  Shown shown;
  IconController ic(fakeFrames(), shown.setter(), clock);
  // -1 stands for no image applied yet, so the first tick sets one whatever the mode.
  EXPECT_EQ(ic.applied(), -1);

  ic.SetUpdateAvailable(true);
  EXPECT_EQ(ic.tick(), iconRestPeriod);
  EXPECT_EQ(ic.applied(), static_cast<int>(IconMode::Update));
  ASSERT_EQ(shown.images.size(), 1u);
  EXPECT_EQ(shown.images[0], staticIcon(IconMode::Update));
  EXPECT_EQ(ic.tick(), iconRestPeriod);
  EXPECT_EQ(shown.images.size(), 1u) << "an unchanged mode is not set again";

  ic.SetSyncing(true);
  clock.Advance(2s);
  std::vector<int> frames;
  // The clock stands still in this loop: the frame advances by one per tick, not by elapsed time,
  // and wraps from 3 to 0.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ic.tick(), iconAnimationPeriod);
    frames.push_back(ic.appliedFrame());
  }
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 0}));
  EXPECT_EQ(shown.images.back(), "f1");

  // The sync ends: the update image returns at the next tick, and the next
  // animation starts at the first frame again.
  ic.SetSyncing(false);
  EXPECT_EQ(ic.tick(), iconRestPeriod);
  EXPECT_EQ(shown.images.back(), staticIcon(IconMode::Update));
  EXPECT_EQ(ic.appliedFrame(), -1);
  ic.SetSyncing(true);
  clock.Advance(3s);
  ic.tick();
  // The earlier animation stopped on frame 0, so carrying on from there would show frame 1 here.
  EXPECT_EQ(ic.appliedFrame(), 0);
}

TEST(TrayIcon, FramesAreTheFourBusyImagesInOrder) {
  const auto frames = SyncFrames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1], frames[3]) << "busy-4 repeats busy-2";
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_NE(frames[0], frames[2]);
  for (const auto& f : frames) {
    const QIcon icon = IconFromICO(f);
    EXPECT_FALSE(icon.isNull());
    // Both sizes must be in the file itself, or the icon would have to be scaled from the other
    // one.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  }

  // A folder without the images gives an empty list rather than an error, and a controller without
  // frames never animates.
  QTemporaryDir empty;
  EXPECT_TRUE(SyncFrames(empty.path()).empty());
  EXPECT_TRUE(SyncFrames(empty.path() + "/missing").empty());
}

TEST(TrayIcon, StaticImages) {
  const QByteArray idle = staticIcon(IconMode::Idle);
  EXPECT_FALSE(idle.isEmpty());
  // Degraded has no picture of its own: it differs from Idle only by holding back the animation
  // and the update image.
  EXPECT_EQ(staticIcon(IconMode::Degraded), idle);
  EXPECT_NE(staticIcon(IconMode::Update), idle);
  EXPECT_FALSE(IconFromICO(staticIcon(IconMode::Update)).isNull());
  // The first frame differs from the idle image, so the start of an animation can be seen.
  EXPECT_NE(SyncFrames()[0], idle);
}

}  // namespace
}  // namespace tandril::ui
