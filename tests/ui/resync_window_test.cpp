// The date-range resync window, driven through its widgets on the offscreen
// platform; its boxes are answered by the test and the command files it writes
// are read back with the engine's own reader.
#include "ui/prompts/resync_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "datadir/commands.h"
#include "datadir/layout.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"
#include "ui/widgets/message_box.h"

namespace tandril::ui {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Box {
  std::string title, text;
  unsigned flags = 0;
};

// The boxes shown since the last call, added to `boxes`; answers not taken are dropped.
void collect(platform::MessageBoxAnswers& answers, std::vector<Box>& boxes) {
  for (const auto& b : answers.Boxes()) boxes.push_back({b.title, b.text, b.flags});
  answers.Clear();
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ResyncWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shop = dir.Path() / "tenants" / "shop-de";
    fs::create_directories(shop);
  }

  // A window on the shop folder; its boxes are recorded and answered with `answer`.
  std::unique_ptr<ResyncWindow> open(const std::string& directory = {}) {
    ResyncWindowOptions o;
    o.directory = directory.empty() ? shop.string() : directory;
    o.clock = &clock;
    auto w = std::make_unique<ResyncWindow>(std::move(o));
    w->show();
    return w;
  }

  // Types the dates, ticks the box as asked and presses the button; waits
  // until the window has said something.
  QString start(ResyncWindow& w, const QString& from, const QString& to, bool force = false) {
    auto* f = w.findChild<QLineEdit*>("fromEntry");
    auto* t = w.findChild<QLineEdit*>("toEntry");
    f->setText(from);
    if (!to.isNull()) t->setText(to);
    w.findChild<QCheckBox*>("ignoreCache")->setChecked(force);
    auto* status = w.findChild<QLabel*>("status");
    status->clear();
    answers.SetNextAnswer(answer);
    QTest::mouseClick(w.findChild<QPushButton*>("startReimport"), Qt::LeftButton);
    // The write runs in the background: wait for its answer, not for the progress text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !status->text().startsWith("Sending"); }, 5000));
    collect(answers, boxes);
    return status->text();
  }

  std::vector<std::string> commandFiles() const { return datadir::commandFiles(shop.string()); }

  TempDir dir;
  fs::path shop;
  testing::FakeTime clock{ParseRFC3339("2024-06-15T10:00:00Z")->SystemTime()};
  platform::MessageBoxAnswers answers;
  std::vector<Box> boxes;
  int answer = mb::IdNo;
};

TEST_F(ResyncWindowTest, ShowsTheWindowWithTodayInTo) {
  auto w = open();
  EXPECT_EQ(w->windowTitle(), "Veltra: Re-import a date range");
  EXPECT_EQ(w->size(), QSize(560, 480));
  EXPECT_EQ(w->findChild<QLineEdit*>("toEntry")->text(), "15.06.2024");
  EXPECT_EQ(w->findChild<QLineEdit*>("fromEntry")->placeholderText(), "01.01.2024");
  EXPECT_FALSE(w->findChild<QCheckBox*>("ignoreCache")->isChecked());
  EXPECT_FALSE(w->findChild<QLabel*>("status")->isVisible());  // hidden while empty
}

TEST_F(ResyncWindowTest, GermanDatesAreSentAsISODatesWithoutForce) {
  auto w = open();
  QString said = start(*w, " 1.2.2024 ", "10.02.2024");
  EXPECT_EQ(said.toStdString(),
            "✓ Requested. The service picks this up on its next cycle; watch the tray for progress. You can close "
            "this window.");
  EXPECT_EQ(w->findChild<QLabel*>("status")->property("importance").toString(), "success");
  EXPECT_TRUE(boxes.empty()) << "no confirmation without the check box";
  auto files = commandFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).filename().string().rfind("command-", 0), 0u);
  // Compact, keys in order, force left out.
  EXPECT_EQ(readFile(files[0]), R"({"type":"resync_range_jtl","from":"2024-02-01","to":"2024-02-10"})");
  // One request per window.
  EXPECT_FALSE(w->findChild<QPushButton*>("startReimport")->isEnabled());

  // What the engine takes from the folder.
  auto cmd = datadir::readAndClearCommand(shop.string());
  ASSERT_TRUE(cmd);
  EXPECT_EQ(*cmd, (datadir::Command{datadir::CommandType::ResyncRangeJTL, "2024-02-01", "2024-02-10", false}));
  EXPECT_TRUE(commandFiles().empty());
}

TEST_F(ResyncWindowTest, BadInputIsSaidAndWritesNothing) {
  struct Case {
    QString from, to, want;
  } cases[] = {
      {"", "10.02.2024", "Start date: enter a date as DD.MM.YYYY"},
      {"   ", "10.02.2024", "Start date: enter a date as DD.MM.YYYY"},
      {"2024-02-01", "10.02.2024", "Start date: \"2024-02-01\" is not a date in the form DD.MM.YYYY"},
      {"1.2.2024", "", "End date: enter a date as DD.MM.YYYY"},
      {"1.2.2024", "31.02.2024", "End date: \"31.02.2024\" is not a date in the form DD.MM.YYYY"},
      {"10.2.2024", "9.2.2024", "the end date is before the start date"},
      {"1.6.2024", "16.06.2024", "the end date is in the future"},
  };
  auto w = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.toStdString() + " .. " + c.to.toStdString());
    EXPECT_EQ(start(*w, c.from, c.to, /*force=*/true), c.want);
    EXPECT_EQ(w->findChild<QLabel*>("status")->property("importance").toString(), "danger");
    EXPECT_TRUE(w->findChild<QPushButton*>("startReimport")->isEnabled());
  }
  EXPECT_TRUE(boxes.empty()) << "a refused range is not confirmed";
  EXPECT_TRUE(commandFiles().empty());
}

TEST_F(ResyncWindowTest, ForceIsConfirmedWithNoAsTheDefault) {
  auto w = open();
  answer = mb::IdNo;
  start(*w, "1.2.2024", "10.02.2024", /*force=*/true);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Re-import everything in this range?");
  EXPECT_EQ(boxes[0].flags, 0x134u);  // Yes/No, warning, No preselected
  // The dates as the user typed them.
  EXPECT_EQ(boxes[0].text.rfind("Every order between 1.2.2024 and 10.02.2024 will be re-read from JTL", 0), 0u)
      << boxes[0].text;
  EXPECT_TRUE(boxes[0].text.ends_with("On a wide range it can take hours.\n\nStart now?"));
  EXPECT_TRUE(commandFiles().empty());
  EXPECT_TRUE(w->findChild<QPushButton*>("startReimport")->isEnabled());

  // A box closed without an answer is no consent either.
  answer = 0;
  start(*w, "1.2.2024", "10.02.2024", /*force=*/true);
  EXPECT_TRUE(commandFiles().empty());

  answer = mb::IdYes;
  start(*w, "1.2.2024", "10.02.2024", /*force=*/true);
  auto files = commandFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(readFile(files[0]), R"({"type":"resync_range_jtl","from":"2024-02-01","to":"2024-02-10","force":true})");
}

TEST_F(ResyncWindowTest, AFailedWriteIsSaidAndTheButtonStays) {
  auto w = open((dir.Path() / "tenants" / "gone").string());
  QString said = start(*w, "1.2.2024", "10.02.2024");
  EXPECT_TRUE(said.startsWith("Could not send the request: create command file in ")) << said.toStdString();
  EXPECT_EQ(w->findChild<QLabel*>("status")->property("importance").toString(), "danger");
  EXPECT_TRUE(w->findChild<QPushButton*>("startReimport")->isEnabled());
}

// A status of several lines makes the window taller instead of squeezing the
// date pickers and buttons below their size.
TEST_F(ResyncWindowTest, ALongStatusLeavesEveryFieldItsSize) {
  const fs::path deep = dir.Path() / "tenants" / std::string(60, 'a') / std::string(60, 'b') / "gone";
  auto w = open(deep.string());
  const int before = w->height();
  QString said = start(*w, "1.2.2024", "10.02.2024");
  ASSERT_TRUE(said.startsWith("Could not send the request: ")) << said.toStdString();
  QApplication::processEvents();
  auto* status = w->findChild<QLabel*>("status");
  EXPECT_GE(status->height(), status->heightForWidth(status->width()));
  for (QWidget* field : w->findChildren<QWidget*>()) {
    if (!field->isVisible() || !(qobject_cast<QLineEdit*>(field) || qobject_cast<QPushButton*>(field))) continue;
    EXPECT_GE(field->height(), field->sizeHint().height()) << field->objectName().toStdString();
  }
  EXPECT_GE(w->height(), before);
}

// Just after midnight in Germany it is still yesterday in UTC: the window's own
// "To" (today) must not count as the future.
TEST_F(ResyncWindowTest, TodayCountsByTheLocalCalendar) {
  std::string old;
  bool had = false;
  if (const char* tz = std::getenv("TZ")) old = tz, had = true;
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  clock.Set(ParseRFC3339("2024-03-10T23:30:00Z")->SystemTime());  // 00:30 on 11 March in Berlin
  {
    auto w = open();
    EXPECT_EQ(w->findChild<QLineEdit*>("toEntry")->text(), "11.03.2024");
    EXPECT_EQ(start(*w, "1.3.2024", QString()).left(12), "✓ Requested.");
    auto w2 = open();
    EXPECT_EQ(start(*w2, "1.3.2024", "12.03.2024"), "the end date is in the future");
  }
  had ? ::setenv("TZ", old.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
}

class PrepareResyncTest : public ::testing::Test {
 protected:
  // Without a configuration path the configuration is not consulted.
  std::optional<std::string> prepare(const std::string& tenant) {
    auto got = PrepareResync(dir.Path().string(), {}, tenant);
    collect(answers, boxes);
    return got;
  }
  void status(const std::string& tenant, const std::string& json) {
    fs::create_directories(dir.Path() / "tenants" / tenant);
    std::ofstream(dir.Path() / "tenants" / tenant / "status.json") << json;
  }
  TempDir dir;
  platform::MessageBoxAnswers answers;
  std::vector<Box> boxes;
};

TEST_F(PrepareResyncTest, AnImportInEitherPhaseGetsTheNoticeInstead) {
  for (const char* phase : {"recent", "backfill"}) {
    SCOPED_TRACE(phase);
    boxes.clear();
    status("shop", std::string(R"({"status":"syncing","importPhase":")") + phase + R"("})");
    EXPECT_FALSE(prepare("shop"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Initial import still running");
    EXPECT_EQ(boxes[0].flags, mb::IconInformation);
    EXPECT_EQ(boxes[0].text.rfind("The first import of this shop's orders has not finished yet.\n\nWait", 0), 0u);
  }
  // Finished, no phase, no status file at all, or one that does not decode: the window opens.
  for (const char* json : {R"({"status":"idle","importPhase":"done"})", R"({"status":"idle"})", "", "{not json"}) {
    SCOPED_TRACE(json);
    boxes.clear();
    if (*json)
      status("shop", json);
    else
      fs::remove(dir.Path() / "tenants" / "shop" / "status.json");
    auto got = prepare("shop");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (dir.Path() / "tenants" / "shop").string());
    EXPECT_TRUE(boxes.empty());
  }
}

TEST_F(PrepareResyncTest, TheShopIsOneTheServiceServes) {
  const std::string two = "tenants:\n  - id: shop-de\n  - id: shop-at\n";
  struct Case {
    std::string tenant, config, wantDir, wantError;
  } cases[] = {
      // Without an id: the only shop (a file without tenants is the shop "default").
      {"", "tenants:\n  - id: shop-de\n", "tenants/shop-de", ""},
      {"", "jtl:\n  baseUrl: http://127.0.0.1:1/\n", "tenants/default", ""},
      {"", two, "", "several shops are configured (shop-de, shop-at)"},
      {"", "", "", "no shop is configured yet"},
      {"shop-at", two, "tenants/shop-at", ""},
      {"shop-ch", two, "", "there is no shop \"shop-ch\" in the configuration"},
      // The id names a folder: nothing else gets through.
      {"..", two, "", "\"..\" is not a shop id: not a usable name"},
      {"../../etc", two, "", "\"../../etc\" is not a shop id: only letters, digits, - and _"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tenant + " / " + c.config);
    boxes.clear();
    fs::remove(dir.file("config.yaml"));
    // No file at all counts as no configuration.
    if (!c.config.empty()) std::ofstream(dir.file("config.yaml")) << c.config;
    auto got = PrepareResync(dir.Path().string(), dir.file("config.yaml"), c.tenant);
    collect(answers, boxes);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, (dir.Path() / c.wantDir).string());
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_FALSE(got);
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].title, "Veltra: Re-import a date range");
      EXPECT_EQ(boxes[0].flags, mb::IconError);
      EXPECT_NE(boxes[0].text.find(c.wantError), std::string::npos) << boxes[0].text;
    }
  }
}

}  // namespace
}  // namespace tandril::ui
