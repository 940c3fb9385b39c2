// The update prompt on the offscreen platform: its texts, the tier-3 delay,
// the snooze, and "Install now" with real files, real SHA-256 and signature
// checks against a test CA; the elevation is a recording stand-in.
#include "ui/prompts/update_prompt.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "../update/test_pki.h"
#include "logging/log.h"
#include "platform/installer_launch.h"
#include "platform/trust.h"
#include "support/fake_time.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "ui/widgets/message_box.h"
#include "update/authenticode.h"
#include "update/nag_state.h"
#include "update/settings.h"

namespace tandril::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::KeyAndCert;
using testing::SignDetached;
using testing::TempDir;
using testing::TestCA;
using testing::WriteFile;

// Days are cut, not rounded: 47 hours give 1 and 23 hours give 0. A detection time 5 hours in the
// future, as after a clock change, gives 0 and not a negative count.
TEST(UpdatePromptTexts, WaitingSinceCountsWholeDays) {
  const Time now = *ParseRFC3339("2026-03-10T12:00:00Z");
  struct Case {
    Duration age;
    const char* days;
  } cases[] = {{47h, "(1 days)."}, {23h, "(0 days)."}, {8 * 24h, "(8 days)."}, {-5h, "(0 days)."}};
  for (const auto& c : cases) {
    const Time detected = now.Add(-c.age);
    // The expected text is built from local time, as the window shows it, so the test holds in
    // whatever time zone it runs.
    const CivilTime l = Civil(detected.Local());
    const std::string want =
        fmt::format("Waiting since {:04}-{:02}-{:02} {:02}:{:02} {}", l.year, l.month, l.day, l.hour, l.minute, c.days);
    EXPECT_EQ(WaitingSinceText(detected, now), want);
  }
  EXPECT_EQ(WaitingSinceText(std::nullopt, now), "Waiting since: unknown");
}

TEST(UpdatePromptTexts, NotesAreCutAtTwoThousandCharacters) {
  // The limit itself still fits: 2000 characters stay unchanged, and the dots are added only when
  // something was cut, on top of the 2000.
  EXPECT_EQ(CutReleaseNotes(std::string(2500, 'x')), std::string(2000, 'x') + "...");
  EXPECT_EQ(CutReleaseNotes(std::string(2000, 'x')), std::string(2000, 'x'));
  EXPECT_EQ(CutReleaseNotes(""), "");
  // Characters, not bytes: an umlaut is never split in two.
  std::string umlauts;
  // Each umlaut takes two bytes in UTF-8, so this is 4002 bytes for 2001 characters. Counting
  // bytes would keep only 1000 of them.
  for (int i = 0; i < 2001; ++i) umlauts += "ä";
  std::string want;
  for (int i = 0; i < 2000; ++i) want += "ä";
  EXPECT_EQ(CutReleaseNotes(umlauts), want + "...");
}

// A published update in a data directory: the installer in its version folder,
// signed by the publisher with a test CA that only this test trusts.
class Published : public ::testing::Test {
 protected:
  // Leaves a record and files that pass each check: the hash and the detached signature are both
  // made from the bytes written to disk. The age of 47 hours stays below tier 3.
  // RefusalsStartNothing calls this again to repair the files between its cases, so it has to work
  // when they already exist.
  void SetUp() override {
    ca.WritePEM(caFile);
    a.version = "1.2.0";
    a.detectedAt = FromSystem(clock.Now()).Add(-47h);
    a.notes = "Faster imports.\nBetter refunds.";
    a.installerPath = update::ExpectedInstallerPath(dataDir, a.version);
    a.sha256 = testing::Sha256Hex(installer);
    a.verified = true;
    fs::create_directories(fs::path(a.installerPath).parent_path());
    WriteFile(a.installerPath, installer);
    WriteFile(a.installerPath + platform::DetachedSignatureSuffix(), SignDetached(publisher, installer));
  }

  InstallEnv env() {
    InstallEnv e;
    e.dataDir = dataDir;
    // Runs the real signature check, but against the test CA's file. The details of a good
    // signature are dropped, since the window needs only success or the error.
    e.verifySignature = [this](const std::string& path) -> Status {
      platform::TrustOptions trust;
      trust.caFile = caFile;
      auto notes = update::VerifyAuthenticode(path, trust);
      if (!notes) return std::unexpected(notes.error());
      return {};
    };
    // Records the path in place of starting anything. launchResult is read at the moment of the
    // call, so a test can change the outcome between two presses on the same window.
    e.launch = [this](const std::string& path) -> Status {
      launched.push_back(path);
      return launchResult;
    };
    return e;
  }

  // The window gets a copy of the record, so a test must change a before calling this. Changes to
  // the files on disk still count later, because the checks run when the button is pressed.
  std::unique_ptr<UpdatePromptWindow> open() {
    UpdatePromptOptions o;
    o.available = a;
    o.runningVersion = "1.0.0";
    o.nagDir = nagDir;
    o.clock = &clock;
    o.install = env();
    // Short enough to wait out in a test, yet long enough to see the buttons disabled first.
    o.tier3Delay = 200ms;
    auto w = std::make_unique<UpdatePromptWindow>(std::move(o));
    w->show();
    return w;
  }

  // Presses "Install now" and waits until the checks have answered.
  void install(UpdatePromptWindow& w) {
    auto* button = w.findChild<QPushButton*>("installNow");
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // The button is disabled while the checks run. It comes back after a refusal or a failed
    // launch, while a successful launch closes the window, so either sign means that the outcome
    // is known. The wait processes events, which lets the answer reach the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled() || !w.isVisible(); }, 10000));
  }

  // Members are initialised from top to bottom: the paths need dir, and publisher needs ca to
  // issue its certificate.
  TempDir dir;
  std::string dataDir = dir.file("data");
  std::string nagDir = dir.file("nag");
  std::string caFile = dir.file("ca.pem");
  TestCA ca{"Tandril Test Code Signing Root"};
  KeyAndCert publisher = ca.Issue("Release signing", update::ExpectedPublisher());
  const std::string installer = "#!/bin/sh\necho installing\n";
  testing::FakeTime clock{ParseRFC3339("2026-03-10T12:00:00Z")->SystemTime()};
  update::Available a;
  // Collects the message boxes the window raises, so tests can compare title, text and flags.
  platform::MessageBoxAnswers boxes;
  std::vector<std::string> launched;
  // Success by default; a test that wants the launch to fail assigns an error.
  Status launchResult;
};

TEST_F(Published, ShowsTheUpdate) {
  // Longer than the limit, to show that the window passes the notes through the same cut as
  // CutReleaseNotes.
  a.notes = std::string(2500, 'n');
  auto w = open();
  EXPECT_EQ(w->windowTitle(), "Tandril: update available");
  EXPECT_EQ(w->size(), QSize(520, 320));
  EXPECT_EQ(w->findChild<QLabel*>("headline")->text(), "Tandril 1.2.0 is ready");
  EXPECT_EQ(w->findChild<QLabel*>("runningVersion")->text(),
            "You are running 1.0.0. Installing takes about a minute: the sync service stops and restarts, and no "
            "orders are lost.");
  EXPECT_TRUE(w->findChild<QLabel*>("waitingSince")->text().endsWith("(1 days)."));
  EXPECT_EQ(w->findChild<QLabel*>("releaseNotes")->text().toStdString(), std::string(2000, 'n') + "...");
  // Below tier 3 the buttons work at once.
  EXPECT_TRUE(w->findChild<QPushButton*>("installNow")->isEnabled());
  EXPECT_TRUE(w->findChild<QPushButton*>("remindTomorrow")->isEnabled());
  // The timer exists only when there is a delay to wait for, so its absence shows that the buttons
  // were never held back.
  EXPECT_EQ(w->findChild<QTimer*>("unlockButtons"), nullptr);
}

TEST_F(Published, TierThreeHoldsTheButtonsBack) {
  // Eight days reach tier 3, unlike the 47 hours set in SetUp.
  a.detectedAt = FromSystem(clock.Now()).Add(-8 * 24h);
  auto w = open();
  auto* install = w->findChild<QPushButton*>("installNow");
  auto* remind = w->findChild<QPushButton*>("remindTomorrow");
  EXPECT_FALSE(install->isEnabled());
  EXPECT_FALSE(remind->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return install->isEnabled() && remind->isEnabled(); }, 5000));

  // Closed before the delay is over: nothing keeps running.
  auto early = open();
  auto* timer = early->findChild<QTimer*>("unlockButtons");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  // close() only hides the window here, as early still owns it. The timer pointer therefore stays
  // valid for the check below.
  early->close();
  EXPECT_FALSE(timer->isActive());
}

TEST_F(Published, RemindMeTomorrowSnoozesForADay) {
  // Earlier toast and prompt times are saved first, to show that snoozing sets snoozeUntil and
  // carries the other times over. Losing them would make the tray forget when it last reminded the
  // user.
  update::NagState before{a.version, {}, FromSystem(clock.Now()).Add(-3h), FromSystem(clock.Now()).Add(-1h)};
  ASSERT_TRUE(update::SaveNagState(nagDir, before));
  auto w = open();
  QTest::mouseClick(w->findChild<QPushButton*>("remindTomorrow"), Qt::LeftButton);
  EXPECT_FALSE(w->isVisible());
  update::NagState after = update::LoadNagState(nagDir, a.version);
  ASSERT_TRUE(after.snoozeUntil);
  EXPECT_EQ(*after.snoozeUntil, FromSystem(clock.Now()).Add(24h));
  EXPECT_EQ(after.lastToastAt, before.lastToastAt);
  EXPECT_EQ(after.lastNagAt, before.lastNagAt);
  EXPECT_FALSE(w->started());
}

TEST_F(Published, ASnoozeThatCannotBeSavedIsLoggedAndTheWindowClosesAnyway) {
  // A plain file in the middle of the path makes creating the folder fail for any user, root
  // included, which a folder without write permission would not.
  WriteFile(dir.file("blocker"), "a file where the folder should be");
  log::Capture logs;
  UpdatePromptOptions o;
  o.available = a;
  o.nagDir = dir.file("blocker") + "/Tandril";
  o.clock = &clock;
  o.install = env();
  UpdatePromptWindow w(std::move(o));
  w.show();
  QTest::mouseClick(w.findChild<QPushButton*>("remindTomorrow"), Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
  ASSERT_EQ(logs.Records().size(), 1u);
  EXPECT_EQ(logs.Records()[0].msg, "failed to save snooze");
}

TEST_F(Published, AGoodInstallerIsStartedAndTheWindowCloses) {
  auto w = open();
  install(*w);
  EXPECT_EQ(launched, std::vector<std::string>{a.installerPath});
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_FALSE(w->isVisible());
  // A snooze closes the window too; started() is what tells the two endings apart.
  EXPECT_TRUE(w->started());
}

TEST_F(Published, ADeclinedElevationKeepsTheWindowQuietly) {
  // The error code makes this case quiet: ErrorCancelled means that the user said no, so a message
  // box would only repeat their own choice. The next test uses another code and does get a box.
  launchResult = Fail(NewOsError("the administrator's password was not given", platform::ErrorCancelled));
  auto w = open();
  install(*w);
  EXPECT_EQ(launched.size(), 1u);
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->started());
  // And it can be pressed again.
  launchResult = {};
  install(*w);
  EXPECT_EQ(launched.size(), 2u);
  EXPECT_TRUE(w->started());
}

TEST_F(Published, AnotherLaunchFailureIsSaid) {
  launchResult = Fail(NewOsError("pkexec: exit status 1", 1));
  auto w = open();
  install(*w);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Update failed to start");
  EXPECT_EQ(boxes.Boxes()[0].text, "Could not start the installer:\n\npkexec: exit status 1");
  EXPECT_EQ(boxes.Boxes()[0].flags, mb::IconError);
  EXPECT_TRUE(w->isVisible());
}

// Each refusal names its reason and starts nothing; the record stays as it is.
TEST_F(Published, RefusalsStartNothing) {
  const std::string sig = a.installerPath + platform::DetachedSignatureSuffix();
  // Issued by the same trusted CA under the same first name, so the chain is good and only the
  // publisher differs. This shows that a valid signature alone is not enough.
  KeyAndCert other = ca.Issue("Release signing", "Other Software GmbH");
  struct Case {
    const char* name;
    // May alter the record, the files or both; it gets the record that the window is then opened
    // with.
    std::function<void(update::Available&)> change;
    std::string wantText;
    // Whether a file is at the published path afterwards. It is false for two reasons: in one case
    // the test removed the file itself, in the other the window deleted the altered installer.
    bool installerKept;
  } cases[] = {
      {"suspicious version", [](update::Available& r) { r.version = ".."; },
       "The pending update record is not valid.\n\nNothing has been changed. Contact support if this keeps "
       "happening.",
       true},
      {"another file", [&](update::Available& r) { r.installerPath = dir.file("elsewhere/tandril-setup.exe"); },
       "The pending update does not look like one this service downloaded.\n\nNothing has been changed. Contact "
       "support if this keeps happening.",
       true},
      {"not verified", [](update::Available& r) { r.verified = false; },
       "The pending update does not look like one this service downloaded.\n\nNothing has been changed. Contact "
       "support if this keeps happening.",
       true},
      {"missing", [&](update::Available& r) { fs::remove(r.installerPath); },
       "The downloaded installer is missing.\n\nThe service will download it again automatically. Please try again "
       "later.",
       false},
      {"altered after publication", [&](update::Available& r) { WriteFile(r.installerPath, installer + "evil\n"); },
       "The downloaded installer was damaged and has been deleted.\n\nThe service will download it again "
       "automatically. Please try again later.",
       false},
      {"signed by someone else", [&](update::Available&) { WriteFile(sig, SignDetached(other, installer)); },
       "The downloaded installer is not signed by " + update::ExpectedPublisher() +
           ".\n\nNothing has been installed. Contact support if this keeps happening.",
       true},
      {"unsigned", [&](update::Available&) { fs::remove(sig); },
       "The downloaded installer is not signed by " + update::ExpectedPublisher() +
           ".\n\nNothing has been installed. Contact support if this keeps happening.",
       true},
  };
  const update::Available good = a;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases delete or alter files and change the record, so both are restored. The boxes
    // are cleared because exactly one is expected per case; launched needs no reset, since it must
    // stay empty throughout.
    SetUp();  // a fresh, good installer and signature
    a = good;
    boxes.Clear();
    // Has to come before open(), which copies the record.
    c.change(a);
    auto w = open();
    install(*w);
    EXPECT_TRUE(launched.empty());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, "Update cannot be installed");
    EXPECT_EQ(boxes.Boxes()[0].text, c.wantText);
    EXPECT_EQ(boxes.Boxes()[0].flags, mb::IconError);
    EXPECT_TRUE(w->isVisible());
    // Looks at the original path, because one case points the record elsewhere and the real
    // installer must survive that.
    EXPECT_EQ(fs::exists(good.installerPath), c.installerKept);
  }
}

// Something in the installer's place that cannot be deleted (a folder with
// content, which no user may remove from the service's folder either).
TEST_F(Published, ADamagedInstallerThatCannotBeDeletedIsSaidSo) {
  fs::remove(a.installerPath);
  // The subfolder matters: an empty folder could be removed like a file, but one with content
  // cannot be removed by a plain delete.
  fs::create_directories(fs::path(a.installerPath) / "payload");
  log::Capture logs;
  auto w = open();
  install(*w);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // The text must not claim a deletion, unlike the one for an altered installer that could be
  // removed.
  EXPECT_EQ(boxes.Boxes()[0].text,
            "The downloaded installer is damaged and cannot be installed.\n\nThe service will download it again "
            "automatically. Please try again later.");
  EXPECT_TRUE(fs::exists(a.installerPath));
  EXPECT_TRUE(launched.empty());
  std::vector<std::string> msgs;
  for (const auto& r : logs.Records()) msgs.push_back(r.msg);
  // The order shows the steps: verification fails first, and only then is removal tried and its
  // failure logged.
  EXPECT_EQ(msgs, (std::vector<std::string>{"installer failed verification", "could not remove the bad installer"}));
}

}  // namespace
}  // namespace tandril::ui

namespace tandril::ui {
namespace {

// No record, or one this installation would not have written: nothing is shown.
TEST(RunUpdatePrompt, ShowsNothingWithoutAUsablePublishedUpdate) {
  TempDir dir;
  const std::string dataDir = dir.file("data"), nagDir = dir.file("nag");
  fs::create_directories(dataDir);
  // The data folder exists but holds no record yet.
  EXPECT_FALSE(RunUpdatePrompt({dataDir, nagDir}));
  // Well-formed and marked as verified, but its installer path lies outside this data directory,
  // so the record is refused before a window appears.
  WriteFile(dataDir + "/update.json",
            R"({"version":"1.2.0","installerPath":"/tmp/other.exe","sha256":"00","verified":true})");
  EXPECT_FALSE(RunUpdatePrompt({dataDir, nagDir}));
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  // The prompt's own log, in the nag-state folder.
  EXPECT_TRUE(fs::exists(fs::path(nagDir) / "logs" / "tandril.log"));
}

}  // namespace
}  // namespace tandril::ui
