// The settings window on Qt's offscreen platform, with config.yaml in a
// temporary PROGRAMDATA, the connection tests and the re-registration against
// the simulators over real HTTP, and the service restart through a scripted
// service manager. Dialogs are answered through the window's dialog seam.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "config/config.h"
#include "datadir/layout.h"
#include "platform/credentials.h"
#include "platform/single_instance.h"
#include "service/control_fakes.h"
#include "sim/jtl_sim.h"
#include "sim/veltra_sim.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "ui/settings/settings_window.h"
#include "ui/widgets/german_date.h"
#include "ui/widgets/message_box.h"

namespace tandril::ui {
namespace {

namespace fs = std::filesystem;
using tandril::testing::ProgramData;
using tandril::testing::ReadAll;
using tandril::testing::TempDir;
using namespace std::chrono_literals;

// A failed encryption is recorded as a non-fatal failure and yields an empty string, so the
// calling test runs on and its later checks show what else breaks. The error text is only read
// when the expectation fails.
std::string encrypt(const std::string& s) {
  auto r = platform::EncryptString(s);
  EXPECT_TRUE(r) << r.error().Message();
  return r ? *r : std::string();
}
// The counterpart of encrypt. The tests compare decrypted values because config.yaml holds the
// secrets in encrypted form and the plain text is what they know.
std::string decrypt(const std::string& s) {
  auto r = platform::DecryptString(s);
  EXPECT_TRUE(r) << r.error().Message();
  return r ? *r : std::string();
}

// Builds a tenant that passes the save's checks: it has a key, a token and an id prefix. For
// "shop-de" the stored key decrypts to "key-shop-de" and the prefix is "shop-de-". Everything not
// set here comes from the default config, so tests can compare against defaults such as the 90-day
// recheck window.
config::Tenant tenant(const std::string& id, const std::string& token) {
  config::Config d = config::DefaultConfig();
  config::Tenant t;
  t.ID = id;
  t.IDPrefix = id + "-";
  t.JTL = d.JTL;
  t.JTL.APIKey = encrypt("key-" + id);
  t.JTL.AppID = "tandril/v1";
  t.Veltra = d.Veltra;
  t.Veltra.BearerToken = encrypt(token);
  t.Sync = d.Sync;
  return t;
}

// Writes a config with two tenants, opens the real window on it and drives it by object name
// through key, mouse and combo box helpers. A test may rewrite the file before calling open(), and
// has to queue answers for dialogs and message boxes before the click that brings them up, because
// they are answered inside that click.
class SettingsWindowTest : public ::testing::Test {
 protected:
  // shop-at differs from shop-de in poll interval (4 hours against the default hour) and in salt
  // ("pepper"), so a test can tell from the entries which tenant is shown. The tokens differ as
  // well: two tenants with one token fall under the idPrefix rule, which has its own test.
  void SetUp() override {
    dataDir = (fs::path(tmp.path()) / "Tandril").string();
    configPath = (fs::path(dataDir) / "config.yaml").string();
    config::Config cfg = config::DefaultConfig();
    cfg.Tenants = {tenant("shop-de", "token-de"), tenant("shop-at", "token-at")};
    cfg.Tenants[1].Sync.PollInterval = 4h;
    cfg.Tenants[1].Veltra.EmailHashSalt = "pepper";
    ASSERT_TRUE(config::Save(configPath, cfg));
  }
  // The window (and the work it waits for) goes before what its seams use.
  void TearDown() override { window.reset(); }

  // Opens the window on the file as it is now.
  SettingsWindow& open() {
    auto cfg = config::Load(configPath);
    EXPECT_TRUE(cfg) << cfg.error().Message();
    SettingsDeps deps;
    deps.configPath = configPath;
    deps.dataDir = dataDir;
    deps.version = "1.0.0";
    // The lambda looks at `restart` when the service is to be restarted, not when the window
    // opens. A test that sets none gets a default Status, which counts as success.
    deps.restartService = [this] { return restart ? restart() : Status{}; };
    // Short enough that a registration needing several polls ends within a fraction of a second.
    deps.registrationPollInterval = 20ms;
    // The scripted action works on the dialog directly and returns, with no modal loop here that
    // would wait for a user.
    deps.runDialog = [this](QDialog& d) { answer(d); };
    // A second open() in one test builds the new window from the file before the old one is
    // destroyed. Edits that were not saved are gone with the old window, which the case loops
    // count on to start fresh.
    window = std::make_unique<SettingsWindow>(std::move(*cfg), std::move(deps));
    window->show();
    return *window;
  }

  // Dialogs other than message boxes (those are answered by `boxes`) get the next scripted action.
  void answer(QDialog& d) {
    // An unscripted dialog fails the test by name and is left unanswered. The assertion returns
    // from this helper only, not from the test.
    ASSERT_FALSE(dialogs.empty()) << "unexpected dialog " << d.objectName().toStdString();
    // The action is taken off the queue before it runs, so each one serves a single dialog and may
    // itself queue another.
    auto act = std::move(dialogs.front());
    dialogs.pop_front();
    act(d);
  }

  // Looks a widget up by object name and type. A missing one is reported with its name before the
  // null pointer goes back to the caller, so a renamed widget can be recognised from the test
  // output.
  template <typename T>
  T* w(const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Replaces the whole content of an entry with real key presses, so the text takes the same way
  // as a user's typing. An empty text sends no key and would leave the selected old content
  // standing, hence the explicit clear().
  void type(const char* entry, const QString& text) {
    auto* e = w<QLineEdit>(entry);
    e->selectAll();
    QTest::keyClicks(e, text);
    if (text.isEmpty()) e->clear();
  }
  // Press and release are delivered before this returns. Tests can check the outcome in the next
  // line, except for work that goes on in the background, which needs waitFor.
  void click(const char* button) { QTest::mouseClick(w<QPushButton>(button), Qt::LeftButton); }
  // Chooses by the visible text, so the labels are tested along with the choice. The combo box
  // signals a change of index only when the index differs: selecting the entry already shown
  // triggers nothing.
  void select(const char* combo, const QString& text) {
    auto* c = w<QComboBox>(combo);
    int i = c->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    c->setCurrentIndex(i);
  }
  QString status(const char* label) { return w<QLabel>(label)->text(); }
  // Keeps the event loop running until the predicate holds, which lets results of background work
  // reach the window. The 15 seconds are an upper limit for failures; a met condition ends the
  // wait early.
  bool waitFor(const std::function<bool()>& pred, int ms = 15000) { return QTest::qWaitFor(pred, ms); }

  // Reads the file again instead of asking the window's model, so the checks see what was really
  // written. Secrets in the result are still encrypted.
  config::Config saved() {
    auto cfg = config::Load(configPath);
    EXPECT_TRUE(cfg) << cfg.error().Message();
    return cfg ? *cfg : config::Config{};
  }
  // Gives the path only and creates nothing, so a test can also check that a refused save left no
  // trigger behind.
  std::string trigger(const std::string& id) {
    return (fs::path(datadir::TenantDir(dataDir, id)) / datadir::reloadTriggerName).string();
  }

  TempDir tmp;
  // Initialised from tmp, so it must stay declared after it. Both point at the same root, with the
  // data directory "Tandril" below.
  ProgramData programData{tmp.path()};
  std::string dataDir, configPath;
  // The members declared after this one are destroyed before it, and the window's callbacks reach
  // them. That is why TearDown empties the pointer instead of leaving it to the fixture's
  // destructor.
  std::unique_ptr<SettingsWindow> window;
  std::function<Status()> restart;
  // Used from the front, one action per dialog, in the order in which the dialogs are expected.
  std::deque<std::function<void(QDialog&)>> dialogs;
  // Message boxes are recorded and answered with the next queued answer (none: closed without one).
  platform::MessageBoxAnswers boxes;
};

// Checks the form against the two-tenant file from SetUp. Values such as the address, the hour and
// the 90 days are not set there and come from the default config, so a changed default shows up
// here.
TEST_F(SettingsWindowTest, OpensOnTheFirstTenantWithItsValues) {
  open();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Veltra - Tandril Settings"));
  EXPECT_EQ(window->size(), QSize(560, 660));
  auto* tenants = w<QComboBox>("tenantSelect");
  ASSERT_EQ(tenants->count(), 2);
  EXPECT_EQ(tenants->currentText(), QStringLiteral("shop-de"));
  EXPECT_EQ(w<QLineEdit>("jtlUrl")->text(), QStringLiteral("http://127.0.0.1:5883/api/eazybusiness/"));
  EXPECT_EQ(w<QLineEdit>("idPrefix")->text(), QStringLiteral("shop-de-"));
  EXPECT_EQ(w<QComboBox>("pollInterval")->currentText(), QStringLiteral("1 hour"));
  EXPECT_EQ(w<QLineEdit>("recheckWindow")->text(), QStringLiteral("90"));
  EXPECT_TRUE(w<QCheckBox>("fullHistory")->isChecked());
  EXPECT_EQ(w<QComboBox>("gaSource")->currentText(), QStringLiteral("externalNumber (falls back to number)"));
  // No earliest date is stored, and an absent date reads as an empty entry.
  EXPECT_EQ(w<QLineEdit>("earliestOrderDate")->text(), QString());
  auto* token = w<QLineEdit>("accessToken");
  // The tenant does have a stored token, yet the entry stays empty and only the placeholder hints
  // at it. A blank entry therefore has to mean "keep" when saving.
  EXPECT_EQ(token->text(), QString());
  EXPECT_EQ(token->placeholderText(), QStringLiteral("(leave blank to keep current token)"));
  EXPECT_EQ(token->echoMode(), QLineEdit::Password);
  EXPECT_EQ(w<QLabel>("version")->text(), QStringLiteral("Version 1.0.0"));
  // The cards fit the window's width: nothing is cut off at the right.
  auto* scroll = w<QScrollArea>("settingsScroll");
  EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());
  EXPECT_FALSE(w<QLabel>("saveStatus")->isVisible());
}

// Each tenant keeps what was typed for it; a typed token stays pending for its
// tenant and is not shown again.
TEST_F(SettingsWindowTest, SwitchingTenantsKeepsEachTenantsEdits) {
  open();
  select("pollInterval", QStringLiteral("15 minutes"));
  type("hashSalt", QStringLiteral("salt-de"));
  type("accessToken", QStringLiteral("new-token-de"));

  // Leaving shop-de takes over its entries before those of shop-at are shown; the way back further
  // down proves that nothing was lost.
  select("tenantSelect", QStringLiteral("shop-at"));
  EXPECT_EQ(w<QComboBox>("pollInterval")->currentText(), QStringLiteral("4 hours"));
  EXPECT_EQ(w<QLineEdit>("hashSalt")->text(), QStringLiteral("pepper"));
  EXPECT_EQ(w<QLineEdit>("accessToken")->text(), QString());
  type("recheckWindow", QStringLiteral("30"));

  select("tenantSelect", QStringLiteral("shop-de"));
  EXPECT_EQ(w<QComboBox>("pollInterval")->currentText(), QStringLiteral("15 minutes"));
  EXPECT_EQ(w<QLineEdit>("hashSalt")->text(), QStringLiteral("salt-de"));
  EXPECT_EQ(w<QLineEdit>("accessToken")->text(), QString());
  // The token entry is empty again by now, so the model's pending secrets are the only place where
  // the typed token can be checked before a save.
  const PendingSecrets* p = window->Model().FindPending("shop-de");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->accessToken, "new-token-de");

  select("tenantSelect", QStringLiteral("shop-at"));
  EXPECT_EQ(w<QLineEdit>("recheckWindow")->text(), QStringLiteral("30"));
}

// A save without a tenant change: config.yaml holds the edits of both tenants,
// each tenant folder gets reload.trigger, and the service is not restarted. A
// typed token replaces the stored one; a blank entry keeps it.
TEST_F(SettingsWindowTest, SaveWritesEveryTenantAndAsksForAReload) {
  // Counts calls so that the test can prove a restart did not happen. Only edits to existing
  // tenants are made here, and those are left to the reload trigger.
  int restarts = 0;
  restart = [&] {
    ++restarts;
    return Status{};
  };
  open();
  select("pollInterval", QStringLiteral("30 minutes"));
  // The blanks around the token are there to be trimmed: the stored value has to decrypt to
  // "new-token-de" without them. The salt below is checked the same way.
  type("accessToken", QStringLiteral("  new-token-de  "));
  select("gaSource", QStringLiteral("number"));
  select("tenantSelect", QStringLiteral("shop-at"));
  type("hashSalt", QStringLiteral("  salt-at "));
  // Day and month without leading zeros are accepted. The entry is read as 1 March 2024 and stored
  // as local midnight of that day.
  type("earliestOrderDate", QStringLiteral("1.3.2024"));
  // Typed without the final slash; the saved address has to end in "/eazybusiness/".
  type("jtlUrl", QStringLiteral("http://wawi.local:5883/api/eazybusiness"));
  type("recheckWindow", QStringLiteral("not a number"));  // keeps the stored window
  click("save");

  EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes().front().text;
  EXPECT_EQ(status("saveStatus"),
            QStringLiteral("\u2713 Saved. The service picks the change up within a few seconds."));
  EXPECT_EQ(w<QLabel>("saveStatus")->property("importance").toString(), QStringLiteral("success"));
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(fs::exists(trigger("shop-de")));
  EXPECT_TRUE(fs::exists(trigger("shop-at")));

  config::Config cfg = saved();
  ASSERT_EQ(cfg.Tenants.size(), 2u);
  const config::Tenant& de = cfg.Tenants[0];
  const config::Tenant& at = cfg.Tenants[1];
  EXPECT_EQ(de.Sync.PollInterval, 30min);
  // The label in the form and the value in the file are different words: choosing "number" stores
  // "orderName".
  EXPECT_EQ(de.Sync.GATxIDSource, "orderName");
  EXPECT_EQ(decrypt(de.Veltra.BearerToken), "new-token-de");
  EXPECT_EQ(decrypt(de.JTL.APIKey), "key-shop-de");
  EXPECT_EQ(at.Veltra.EmailHashSalt, "salt-at");
  EXPECT_EQ(decrypt(at.Veltra.BearerToken), "token-at");
  // The entry held "not a number" at the save, so the stored 90 days stayed and no message box
  // appeared.
  EXPECT_EQ(at.Sync.RecheckWindowDays, 90);
  EXPECT_EQ(at.JTL.BaseURL, "http://wawi.local:5883/api/eazybusiness/");
  ASSERT_TRUE(at.Sync.EarliestOrderDate);
  EXPECT_EQ(*at.Sync.EarliestOrderDate, LocalMidnight(2024, 3, 1));
  // Once the new token is in the file nothing may stay pending.
  EXPECT_EQ(window->Model().FindPending("shop-de"), nullptr);
  EXPECT_TRUE(window->Model().Saved());
}

// Values the form shows shorter than they are stored survive a save untouched:
// a hand-written 90 s interval reads "1 minutes" and an earliest date at noon
// reads as its day.
TEST_F(SettingsWindowTest, UntouchedValuesKeepWhatTheFormCannotShow) {
  config::Config cfg = saved();
  cfg.Tenants[0].Sync.PollInterval = 90s;
  cfg.Tenants[0].Sync.EarliestOrderDate = FromUnix(1'709'294'400);  // 2024-03-01T12:00:00Z
  ASSERT_TRUE(config::Save(configPath, cfg));
  open();
  // The switch makes the window take over shop-de's entries although nobody touched them. This is
  // the step at which 90 s could shrink to the one minute shown, and noon to the start of the day.
  select("tenantSelect", QStringLiteral("shop-at"));
  click("save");
  ASSERT_TRUE(boxes.Boxes().empty()) << boxes.Boxes().front().text;
  config::Config back = saved();
  EXPECT_EQ(back.Tenants[0].Sync.PollInterval, 90s);
  EXPECT_EQ(back.Tenants[0].Sync.EarliestOrderDate, cfg.Tenants[0].Sync.EarliestOrderDate);

  // A choice the user makes counts.
  select("tenantSelect", QStringLiteral("shop-de"));
  select("pollInterval", QStringLiteral("2 hours"));
  // An entry emptied by the user is a change like any other: the stored date is removed, not kept.
  type("earliestOrderDate", QString());
  click("save");
  back = saved();
  EXPECT_EQ(back.Tenants[0].Sync.PollInterval, 2h);
  EXPECT_FALSE(back.Tenants[0].Sync.EarliestOrderDate);
}

// The settings at the top level of a file without a tenant list appear as one tenant named
// "default". Saving writes them out as a real tenant entry, with a reload trigger in that tenant's
// folder.
TEST_F(SettingsWindowTest, AFileWithoutTenantsIsSavedAsTheTenantDefault) {
  config::Config cfg = config::DefaultConfig();
  cfg.Veltra.EmailHashSalt = "top";
  cfg.Veltra.BearerToken = encrypt("top-token");
  ASSERT_TRUE(config::Save(configPath, cfg));
  open();
  auto* tenants = w<QComboBox>("tenantSelect");
  ASSERT_EQ(tenants->count(), 1);
  EXPECT_EQ(tenants->currentText(), QStringLiteral("default"));
  EXPECT_EQ(w<QLineEdit>("hashSalt")->text(), QStringLiteral("top"));
  click("save");
  // Searches the raw text, so the result does not depend on what loading makes of an empty list.
  ASSERT_EQ(ReadAll(configPath).find("tenants: []"), std::string::npos);
  config::Config back = saved();
  ASSERT_EQ(back.Tenants.size(), 1u);
  EXPECT_EQ(back.Tenants[0].ID, "default");
  EXPECT_TRUE(fs::exists(trigger("default")));
}

// The tenants added and removed before a save make the window restart the
// service: Save and Close stay disabled, and the window cannot be closed, until
// the service manager has answered.
TEST_F(SettingsWindowTest, AddingATenantRestartsTheServiceAndBlocksTheWindowMeanwhile) {
  testing::ScriptedService svc;
  // Atomic because the restart, and with it the query callback, runs on another thread while the
  // test drives the window.
  std::atomic<bool> release{false};
  std::atomic<int> queries{0};
  // Holds the restart at a known point. Query 1 reports Stopped, so the stop succeeds; query 2
  // spins in 5 ms steps until `release` is set, which gives the test time to inspect the blocked
  // window.
  svc.onQuery = [&]() -> Result<service::State> {
    // The stop is through at once; the start is answered once the test lets it.
    if (++queries == 1) return service::State::Stopped;
    while (!release) std::this_thread::sleep_for(5ms);
    return service::State::Running;
  };
  testing::ScriptedManager manager(svc);
  testing::RecordingPermissions permissions;
  testing::FakeTime time;
  service::Controller controller(manager, permissions, dataDir, time, time);
  // The lambda and the controller refer to locals of this test, so the restart must be over before
  // the test returns.
  restart = [&] { return controller.Restart(); };
  open();
  // Queued before the click on addTenant, which opens the dialog and answers it in one go. The
  // blanks around the id are trimmed: the tenant shows up as "shop-fr".
  dialogs.push_back([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Add tenant"));
    auto* id = d.findChild<QLineEdit*>(QStringLiteral("tenantId"));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->placeholderText(), QStringLiteral("shop-de"));
    QTest::keyClicks(id, QStringLiteral(" shop-fr "));
    d.findChild<QPushButton*>(QStringLiteral("add"))->click();
  });
  // Typed for shop-de and saved before the tenant is added. That save changes no tenant, so it
  // only shows the status label, which the next step must hide again.
  type("hashSalt", QStringLiteral("kept-on-switch"));
  click("save");
  EXPECT_TRUE(w<QLabel>("saveStatus")->isVisible());
  click("addTenant");
  // What the window shows now has not been saved.
  EXPECT_FALSE(w<QLabel>("saveStatus")->isVisible());
  auto* tenants = w<QComboBox>("tenantSelect");
  ASSERT_EQ(tenants->count(), 3);
  EXPECT_EQ(tenants->currentText(), QStringLiteral("shop-fr"));
  EXPECT_EQ(w<QLineEdit>("jtlUrl")->text(), QStringLiteral("http://127.0.0.1:5883/api/eazybusiness/"));
  // A new tenant starts from defaults and not from a copy of the tenant shown before, whose salt
  // is "kept-on-switch" at this point. The id prefix starts empty as well.
  EXPECT_EQ(w<QLineEdit>("hashSalt")->text(), QString());
  EXPECT_EQ(w<QLineEdit>("idPrefix")->text(), QString());
  EXPECT_EQ(w<QComboBox>("pollInterval")->currentText(), QStringLiteral("1 hour"));
  // A new tenant needs a key or a token to be saved at all. This token is its own, so the empty
  // prefix is no conflict.
  type("accessToken", QStringLiteral("token-fr"));

  click("save");
  ASSERT_TRUE(window->Restarting());
  EXPECT_FALSE(w<QPushButton>("save")->isEnabled());
  EXPECT_FALSE(w<QPushButton>("close")->isEnabled());
  ASSERT_NE(window->RestartNotice(), nullptr);
  EXPECT_TRUE(window->RestartNotice()->isVisible());
  EXPECT_EQ(window->RestartNotice()->text(),
            QStringLiteral("Settings saved. Restarting the service to apply the tenant change ..."));
  // The close request is turned down while the restart runs, so the window is still visible
  // afterwards.
  window->close();
  EXPECT_TRUE(window->isVisible());
  // Lets events run for 50 ms without releasing the service, to show that the state lasts and is
  // not just left over from the click.
  QTest::qWait(50);
  EXPECT_TRUE(window->Restarting());

  release = true;
  // Lets the event loop deliver the end of the restart to the window. It also makes sure the other
  // thread is done with the scripted service and controller above.
  ASSERT_TRUE(waitFor([&] { return !window->Restarting(); }));
  EXPECT_TRUE(w<QPushButton>("save")->isEnabled());
  EXPECT_TRUE(w<QPushButton>("close")->isEnabled());
  // The notice may outlive the restart by a turn of the event loop, so its disappearance is waited
  // for and not checked at once.
  EXPECT_TRUE(waitFor([&] { return window->RestartNotice() == nullptr; }));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Service restarted");
  EXPECT_EQ(boxes.Boxes()[0].text, "The tenant change is now active.");
  EXPECT_NE(std::find(svc.calls.begin(), svc.calls.end(), "start"), svc.calls.end());

  config::Config cfg = saved();
  ASSERT_EQ(cfg.Tenants.size(), 3u);
  EXPECT_EQ(cfg.Tenants[0].Veltra.EmailHashSalt, "kept-on-switch");
  EXPECT_EQ(cfg.Tenants[2].ID, "shop-fr");
  EXPECT_EQ(cfg.Tenants[2].JTL.AuthType, "onpremise");
  EXPECT_EQ(cfg.Tenants[2].JTL.AppVersion, "1.0");
  EXPECT_EQ(cfg.Tenants[2].Veltra.BaseURL, config::DefaultVeltraBaseURL());
  // Untouched entries of the new tenant must reproduce the defaults exactly, including whatever
  // the form shows in shortened form.
  EXPECT_EQ(cfg.Tenants[2].Sync, config::DefaultConfig().Sync);
  EXPECT_EQ(decrypt(cfg.Tenants[2].Veltra.BearerToken), "token-fr");
  EXPECT_TRUE(fs::exists(trigger("shop-fr")));

  // The service runs the new set now: the next save only asks for a reload.
  click("save");
  EXPECT_FALSE(window->Restarting());
  EXPECT_EQ(status("saveStatus"),
            QStringLiteral("\u2713 Saved. The service picks the change up within a few seconds."));
}

// A failed restart is said, and the next save tries again.
TEST_F(SettingsWindowTest, AFailedRestartIsReportedAndTriedAgainOnTheNextSave) {
  // The first restart fails and later ones succeed. The second save changes nothing in the tenant
  // list, so a second call proves that the window remembers the restart it still owes.
  int restarts = 0;
  restart = [&]() -> Status {
    if (++restarts == 1) return Fail(NewOsError("open service: The specified service does not exist", 1060));
    return {};
  };
  open();
  // Consent for the removal question, which the click on removeTenant brings up. It accounts for
  // the first of the two boxes counted below.
  boxes.SetNextAnswer(mb::IdYes);
  select("tenantSelect", QStringLiteral("shop-at"));
  click("removeTenant");
  click("save");
  ASSERT_TRUE(waitFor([&] { return !window->Restarting(); }));
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[1].title, "Error");
  // rfind with position 0 finds the text only at the very start, so this is a "starts with" check.
  // What follows the blank line in the message is left open.
  EXPECT_EQ(
      boxes.Boxes()[1].text.rfind("settings were saved, but the service could not be restarted: open service: The "
                                  "specified service does not exist\n\n",
                                  0),
      0u)
      << boxes.Boxes()[1].text;
  click("save");
  // The third box is part of the condition, so the wait cannot end before the result of the second
  // attempt has been shown.
  ASSERT_TRUE(waitFor([&] { return !window->Restarting() && boxes.Boxes().size() == 3; }));
  EXPECT_EQ(boxes.Boxes()[2].title, "Service restarted");
  EXPECT_EQ(restarts, 2);
}

// Each refused id brings exactly one message and leaves the two tenants as they were. An id also
// names a folder on disk, so ".." is refused as a name. Two blanks are trimmed to an empty id and
// reported as "required", whereas the blank inside "shop de" survives and breaks the character
// rule.
TEST_F(SettingsWindowTest, AddTenantRefusesUnusableAndTakenIds) {
  struct Case {
    QString typed;
    std::string message;
  } cases[] = {
      {QStringLiteral(".."), "tenant id \"..\" is not usable: not a usable name"},
      {QStringLiteral("shop-at"), "tenant id \"shop-at\" already exists"},
      {QStringLiteral("  "), "tenant id \"\" is not usable: required"},
      {QStringLiteral("shop de"), "tenant id \"shop de\" is not usable: only letters, digits, - and _"},
  };
  open();
  for (const Case& c : cases) {
    boxes.Clear();
    // The action captures the case by reference. That holds because it runs inside the click
    // below, within the same turn of the loop.
    dialogs.push_back([&](QDialog& d) {
      QTest::keyClicks(d.findChild<QLineEdit*>(QStringLiteral("tenantId")), c.typed);
      d.findChild<QPushButton*>(QStringLiteral("add"))->click();
    });
    click("addTenant");
    ASSERT_EQ(boxes.Boxes().size(), 1u) << c.typed.toStdString();
    EXPECT_EQ(boxes.Boxes()[0].title, "Error");
    EXPECT_EQ(boxes.Boxes()[0].text, c.message);
    EXPECT_EQ(w<QComboBox>("tenantSelect")->count(), 2);
  }
  // Cancel adds nothing and says nothing.
  boxes.Clear();
  dialogs.push_back([](QDialog& d) { d.findChild<QPushButton*>(QStringLiteral("cancel"))->click(); });
  click("addTenant");
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(w<QComboBox>("tenantSelect")->count(), 2);
}

// Goes through No, Yes and the refusal for the last tenant on one window. Nothing is saved on the
// way: the checks are about the window's tenant list and the folder on disk.
TEST_F(SettingsWindowTest, RemovingATenantAsksKeepsItsFolderAndNeverTheLastOne) {
  // SetUp writes only config.yaml, so the folder has to be created here before its survival can
  // mean anything.
  fs::create_directories(datadir::TenantDir(dataDir, "shop-de"));
  open();
  boxes.SetNextAnswer(mb::IdNo);
  click("removeTenant");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Remove tenant");
  EXPECT_EQ(boxes.Boxes()[0].text, "Remove tenant \"shop-de\"? This does not delete its synced data on disk.");
  EXPECT_EQ(w<QComboBox>("tenantSelect")->count(), 2);

  // Leaves a secret pending for the tenant about to be removed. Pending secrets are looked up by
  // tenant id, so one left behind would be found again by a later tenant with that id; the check
  // below expects it gone.
  type("accessToken", QStringLiteral("typed-for-de"));
  boxes.SetNextAnswer(mb::IdYes);
  click("removeTenant");
  auto* tenants = w<QComboBox>("tenantSelect");
  ASSERT_EQ(tenants->count(), 1);
  EXPECT_EQ(tenants->currentText(), QStringLiteral("shop-at"));
  EXPECT_EQ(w<QLineEdit>("hashSalt")->text(), QStringLiteral("pepper"));
  EXPECT_EQ(window->Model().FindPending("shop-de"), nullptr);
  EXPECT_TRUE(fs::is_directory(datadir::TenantDir(dataDir, "shop-de")));

  boxes.Clear();
  // No answer is queued, and none is needed: with one tenant left the window states the rule in a
  // single box instead of asking.
  click("removeTenant");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "at least one tenant is required");
  EXPECT_EQ(tenants->count(), 1);
}

// Someone else saved config.yaml while the window was open: No writes
// nothing, Yes overwrites.
TEST_F(SettingsWindowTest, AConfigChangedOnDiskIsOnlyOverwrittenAfterYes) {
  open();
  // The order matters. The window opened first and remembers the file as it was then; the change
  // is saved behind its back afterwards.
  config::Config other = saved();
  other.Tenants[0].Veltra.EmailHashSalt = "from-elsewhere";
  ASSERT_TRUE(config::Save(configPath, other));
  const std::string before = ReadAll(configPath);

  type("hashSalt", QStringLiteral("from-window"));
  boxes.SetNextAnswer(mb::IdNo);
  click("save");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "The configuration changed on disk");
  EXPECT_EQ(boxes.Boxes()[0].text.rfind("config.yaml has been modified since this window was opened", 0), 0u);
  EXPECT_EQ(ReadAll(configPath), before);
  // A refused save must not leave a trigger either, since that would ask the service to reload a
  // configuration this window did not write.
  EXPECT_FALSE(fs::exists(trigger("shop-de")));
  EXPECT_FALSE(window->Model().Saved());

  boxes.Clear();
  // No answer queued: closed without an answer, no consent.
  click("save");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(ReadAll(configPath), before);

  boxes.Clear();
  boxes.SetNextAnswer(mb::IdYes);
  click("save");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // Yes replaces the value from elsewhere with the window's own; the two are not merged.
  EXPECT_EQ(saved().Tenants[0].Veltra.EmailHashSalt, "from-window");

  // Saved over it: the new stamp counts, no question the next time.
  boxes.Clear();
  click("save");
  EXPECT_TRUE(boxes.Boxes().empty());
}

// Both refusals leave the file byte for byte as it was. The 31st of February has the right form
// but is no calendar day, so the check must go beyond the pattern. The limit lies between today,
// which is accepted, and tomorrow, which is not.
TEST_F(SettingsWindowTest, AnEarliestDateThatIsNoDateOrInTheFutureRefusesTheSave) {
  open();
  const std::string before = ReadAll(configPath);
  // Worked out from the current date, since a fixed date would stop being in the future one day.
  const QString tomorrow = QDate::currentDate().addDays(1).toString(QStringLiteral("dd.MM.yyyy"));
  struct Case {
    QString typed;
    std::string message;
  } cases[] = {
      {tomorrow,
       "Earliest order date: " + tomorrow.toStdString() + " is in the future, so no order would be sent to Veltra"},
      {QStringLiteral("31.02.2024"), "Earliest order date: \"31.02.2024\" is not a date in the form DD.MM.YYYY"},
  };
  for (const Case& c : cases) {
    boxes.Clear();
    type("earliestOrderDate", c.typed);
    click("save");
    ASSERT_EQ(boxes.Boxes().size(), 1u) << c.typed.toStdString();
    EXPECT_EQ(boxes.Boxes()[0].text, c.message);
    EXPECT_EQ(ReadAll(configPath), before);
  }
  // Today is no future.
  boxes.Clear();
  // The accepted date is written without leading zeros, so the short form is covered too. The
  // entry still holds the refused text of the last case, which type() replaces.
  type("earliestOrderDate", QDate::currentDate().toString(QStringLiteral("d.M.yyyy")));
  click("save");
  EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes().front().text;
  EXPECT_TRUE(saved().Tenants[0].Sync.EarliestOrderDate);
}

// What the wizard refuses is refused here too, and named with its tenant: an
// address typed in that its entry marks as invalid, and a tenant that could
// never sync. Nothing is written.
TEST_F(SettingsWindowTest, SaveRefusesWhatCouldNeverSync) {
  // `edit` runs on a freshly opened window. The message has to match in full, so it also proves
  // that the right tenant and the right entry are named.
  struct Case {
    const char* name;
    std::function<void()> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Veltra over http", [&] { type("veltraUrl", QStringLiteral("http://api.veltra.io")); },
       "tenant \"shop-de\": Veltra API URL: must start with https://"},
      {"Veltra URL emptied", [&] { type("veltraUrl", QString()); }, "tenant \"shop-de\": Veltra API URL: required"},
      {"JTL URL without scheme", [&] { type("jtlUrl", QStringLiteral("127.0.0.1:5883/api/eazybusiness/")); },
       "tenant \"shop-de\": JTL API URL: must start with http:// or https://"},
      {"tenant added without key or token",
       [&] {
         // The scripted dialog adds shop-fr and the case stops there, without a key or a token.
         // The save then fails on the new tenant, not on the one the file came with.
         dialogs.push_back([](QDialog& d) {
           QTest::keyClicks(d.findChild<QLineEdit*>(QStringLiteral("tenantId")), QStringLiteral("shop-fr"));
           d.findChild<QPushButton*>(QStringLiteral("add"))->click();
         });
         click("addTenant");
       },
       "tenant \"shop-fr\" has neither a JTL API key nor a Veltra access token, so it could never sync: register it "
       "with \"Re-register with JTL\" and enter its access token, then save"},
  };
  // Read once for all cases: none of them may write, so the same text has to hold after each.
  const std::string before = ReadAll(configPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.Clear();
    // Reopening drops the edit of the previous case, which would otherwise fail this save with the
    // wrong message.
    open();
    c.edit();
    click("save");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, "Error");
    EXPECT_EQ(boxes.Boxes()[0].text, c.message);
    EXPECT_EQ(ReadAll(configPath), before);
    EXPECT_FALSE(fs::exists(trigger("shop-de")));
    EXPECT_FALSE(window->Model().Saved());
  }

  // A typed token is enough for the new tenant (its key can follow); an
  // address config.yaml already had is not the window's to refuse.
  config::Config cfg = saved();
  // Typed into the form, a plain http address is refused, as the first case shows. Here it is in
  // the file before the window opens and nobody edits it, so the save lets it pass and writes it
  // back unchanged.
  cfg.Tenants[1].Veltra.BaseURL = "http://127.0.0.1:8080/";
  ASSERT_TRUE(config::Save(configPath, cfg));
  boxes.Clear();
  open();
  dialogs.push_back([](QDialog& d) {
    QTest::keyClicks(d.findChild<QLineEdit*>(QStringLiteral("tenantId")), QStringLiteral("shop-fr"));
    d.findChild<QPushButton*>(QStringLiteral("add"))->click();
  });
  click("addTenant");
  type("accessToken", QStringLiteral("token-fr"));
  click("save");
  // The added tenant causes a restart. This test sets no `restart`, so it succeeds by default and
  // its success box is the only one expected.
  ASSERT_TRUE(waitFor([&] { return !window->Restarting(); }));
  ASSERT_EQ(boxes.Boxes().size(), 1u) << boxes.Boxes()[0].text;
  EXPECT_EQ(boxes.Boxes()[0].title, "Service restarted");
  EXPECT_EQ(saved().Tenants[1].Veltra.BaseURL, "http://127.0.0.1:8080/");
  EXPECT_EQ(saved().Tenants.size(), 3u);
}

// The three cards share one label column, and no hint loses a line.
TEST_F(SettingsWindowTest, CardsLineUpAndHintsShowEveryLine) {
  open();
  QWidget* content = w<QScrollArea>("settingsScroll")->widget();
  // Collects the left edge of one field after another. Equal positions collapse in the set, so a
  // single element means that all of them line up. Mapping to the shared content widget makes
  // fields from different cards comparable.
  std::set<int> fieldStarts;
  for (const char* field : {"jtlUrl", "veltraUrl", "accessToken", "recheckWindow", "hashSalt", "idPrefix"})
    fieldStarts.insert(w<QWidget>(field)->mapTo(content, QPoint(0, 0)).x());
  EXPECT_EQ(fieldStarts.size(), 1u) << "fields start at " << ::testing::PrintToString(fieldStarts);
  for (QLabel* l : content->findChildren<QLabel*>()) {
    // Hidden labels may not have been laid out, and the height needed for a given width only
    // matters for text that wraps.
    if (!l->isVisible() || !l->wordWrap()) continue;
    EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
  }
  EXPECT_TRUE(w<QLabel>("gaSourceHint")->text().endsWith(QStringLiteral("use Re-export to backfill.")));
}

// Two tenants that share a Veltra token must keep their order ids apart.
TEST_F(SettingsWindowTest, ATenantConflictRefusesTheSaveWithTheValidationMessage) {
  config::Config cfg = saved();
  // Both tenants still have their prefixes, so this file is valid with the shared token. The
  // conflict arises only when the prefix is blanked in the window.
  cfg.Tenants[1].Veltra.BearerToken = cfg.Tenants[0].Veltra.BearerToken;
  ASSERT_TRUE(config::Save(configPath, cfg));
  const std::string before = ReadAll(configPath);
  open();
  select("tenantSelect", QStringLiteral("shop-at"));
  // Blanks alone count as no prefix.
  type("idPrefix", QStringLiteral("   "));
  click("save");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Error");
  EXPECT_EQ(boxes.Boxes()[0].text, "tenant \"shop-at\" shares a Veltra token but has no idPrefix");
  EXPECT_EQ(ReadAll(configPath), before);
  EXPECT_FALSE(fs::exists(trigger("shop-at")));
}

// Adds a running Wawi and a running Veltra simulator to the window fixture. They accept shop-de's
// stored key and token only, so shop-at serves as the tenant with the wrong credentials without
// further setup.
class SettingsProbeTest : public SettingsWindowTest {
 protected:
  void SetUp() override {
    SettingsWindowTest::SetUp();
    auto j = sim::JtlSim::Start({.orders = 1234, .apiKey = "key-shop-de"});
    ASSERT_TRUE(j) << j.error().Message();
    jtl = std::move(*j);
    auto v = sim::VeltraSim::Start({.token = "token-de"});
    ASSERT_TRUE(v) << v.error().Message();
    veltra = std::move(*v);
  }
  // The window is destroyed in TearDown, before the members here go, so no request of the window
  // can outlast the simulators.
  std::unique_ptr<sim::JtlSim> jtl;
  std::unique_ptr<sim::VeltraSim> veltra;
};

TEST_F(SettingsProbeTest, JTLTestCountsTheOrdersOrSaysWhyNot) {
  open();
  sim::JtlSwitches slow = jtl->Switches();
  // Delays the answers so that the request is still under way while the disabled button and the
  // interim text are checked.
  slow.latency = 300ms;
  jtl->SetSwitches(slow);
  type("jtlUrl", QString::fromStdString(jtl->BaseURL()));
  click("jtlTest");
  // The window is not blocked meanwhile; only the button waits.
  EXPECT_FALSE(w<QPushButton>("jtlTest")->isEnabled());
  EXPECT_EQ(status("jtlTestStatus"), QStringLiteral("Testing the connection ..."));
  // The button is enabled again when the result has arrived, which makes it the signal to wait for
  // here and in the tests below.
  ASSERT_TRUE(waitFor([&] { return w<QPushButton>("jtlTest")->isEnabled(); }));
  EXPECT_EQ(status("jtlTestStatus"), QStringLiteral("\u2713 Reached Wawi. 1234 orders visible."));
  EXPECT_EQ(w<QLabel>("jtlTestStatus")->property("importance").toString(), QStringLiteral("success"));

  // shop-at's stored key is not the one the shop knows.
  select("tenantSelect", QStringLiteral("shop-at"));
  // A result belongs to the tenant it was obtained for and must not stay visible next to another
  // tenant's settings.
  EXPECT_FALSE(w<QLabel>("jtlTestStatus")->isVisible());
  type("jtlUrl", QString::fromStdString(jtl->BaseURL()));
  click("jtlTest");
  ASSERT_TRUE(waitFor([&] { return w<QPushButton>("jtlTest")->isEnabled(); }));
  EXPECT_EQ(status("jtlTestStatus"), QStringLiteral("Failed: list orders: HTTP 401"));
  EXPECT_EQ(w<QLabel>("jtlTestStatus")->property("importance").toString(), QStringLiteral("danger"));

  type("jtlUrl", QString());
  click("jtlTest");
  // Checked without waiting: the missing address is noticed in the click itself and no request is
  // sent.
  EXPECT_EQ(status("jtlTestStatus"), QStringLiteral("Enter the API URL, and register or paste a key, before testing."));
}

TEST_F(SettingsProbeTest, VeltraTestUsesTheTypedOrTheStoredToken) {
  open();
  type("veltraUrl", QString::fromStdString(veltra->BaseURL()));
  // The token entry is empty, so success here means the stored token was decrypted and sent.
  click("veltraTest");
  ASSERT_TRUE(waitFor([&] { return w<QPushButton>("veltraTest")->isEnabled(); }));
  EXPECT_EQ(status("veltraTestStatus"), QStringLiteral("\u2713 Connected to Veltra."));

  // A typed token takes precedence over the stored one, which has just been shown to work. The
  // failure therefore proves that the unsaved entry was used.
  type("accessToken", QStringLiteral("wrong-token"));
  click("veltraTest");
  ASSERT_TRUE(waitFor([&] { return w<QPushButton>("veltraTest")->isEnabled(); }));
  EXPECT_EQ(status("veltraTestStatus"),
            QStringLiteral("Failed: authentication failed (HTTP 401), check the access token"));

  type("veltraUrl", QStringLiteral("   "));
  click("veltraTest");
  EXPECT_EQ(status("veltraTestStatus"), QStringLiteral("Enter a URL and token (or keep the saved token) to test."));
}

// The App ID "tandril/v1" is taken in this Wawi: the window says which one it
// got, and the save stores that App ID with the new key and challenge code.
TEST_F(SettingsProbeTest, ReRegistrationUnderATakenAppIDStoresTheNewOneWithItsKey) {
  sim::RegistrationSwitches reg;
  // The App ID stored for the tenant is refused as taken, so the registration has to find a free
  // one; the result carries the suffix "-2". Acceptance comes after two polls, which makes the
  // window really wait.
  reg.takenAppIds = {"tandril/v1"};
  reg.autoAcceptAfterPolls = 2;
  jtl->SetRegistrationMode(reg);
  open();
  // shop-at's stored key is not one the shop knows.
  select("tenantSelect", QStringLiteral("shop-at"));
  type("jtlUrl", QString::fromStdString(jtl->BaseURL()));
  click("reRegister");
  EXPECT_FALSE(w<QPushButton>("reRegister")->isEnabled());
  ASSERT_TRUE(waitFor([&] { return w<QPushButton>("reRegister")->isEnabled(); }));
  EXPECT_EQ(status("registrationStatus"),
            QStringLiteral("Re-registered as \"tandril/v1-2\" (the previous App ID was taken and its key could not "
                           "be re-issued). New API key received. Click Save."));
  EXPECT_EQ(w<QLabel>("registrationStatus")->property("importance").toString(), QStringLiteral("success"));

  // Takes the last entry because the attempt under the taken App ID may have been recorded as
  // well. The key and challenge code in it are compared with the saved file below.
  const sim::RegistrationInfo r = jtl->Registrations().back();
  EXPECT_EQ(r.appId, "tandril/v1-2");
  // The fields without a value are sent as explicit nulls and in this order; the raw body is
  // searched because a parsed one would hide that.
  EXPECT_NE(r.body.find("\"OptionalApiScopes\":null,\"AppIcon\":null,"), std::string::npos) << r.body;
  // Nothing is kept on disk while it waits.
  EXPECT_FALSE(fs::exists(fs::path(dataDir) / datadir::pendingRegistrationFileName));

  // The JTL test uses the new key before it is saved.
  click("jtlTest");
  ASSERT_TRUE(waitFor([&] { return w<QPushButton>("jtlTest")->isEnabled(); }));
  EXPECT_EQ(status("jtlTestStatus"), QStringLiteral("\u2713 Reached Wawi. 1234 orders visible."));

  click("save");
  config::Config cfg = saved();
  EXPECT_EQ(cfg.Tenants[1].JTL.AppID, "tandril/v1-2");
  EXPECT_EQ(decrypt(cfg.Tenants[1].JTL.APIKey), r.apiKey);
  EXPECT_EQ(decrypt(cfg.Tenants[1].JTL.ChallengeCode), r.challengeCode);
  // shop-de had the same App ID before. Only the tenant that registered may change.
  EXPECT_EQ(cfg.Tenants[0].JTL.AppID, "tandril/v1");
  EXPECT_EQ(decrypt(cfg.Tenants[0].JTL.APIKey), "key-shop-de");
}

TEST_F(SettingsProbeTest, AFailedReRegistrationShowsTheHelpText) {
  sim::RegistrationSwitches reg;
  reg.noHandler = true;
  jtl->SetRegistrationMode(reg);
  open();
  // An empty address is refused within the click, before the simulator is contacted, so the
  // message differs from the one further down.
  type("jtlUrl", QString());
  click("reRegister");
  EXPECT_EQ(status("registrationStatus"), QStringLiteral("Enter the JTL API URL first."));

  type("jtlUrl", QString::fromStdString(jtl->BaseURL()));
  click("reRegister");
  ASSERT_TRUE(waitFor([&] { return w<QPushButton>("reRegister")->isEnabled(); }));
  EXPECT_TRUE(status("registrationStatus")
                  .startsWith(QStringLiteral("JTL-Wawi is not waiting for a registration request (HTTP 403).")))
      << status("registrationStatus").toStdString();
  EXPECT_EQ(w<QLabel>("registrationStatus")->property("importance").toString(), QStringLiteral("danger"));
  // With nothing pending, a save after the failure keeps the key the tenant already had.
  EXPECT_EQ(window->Model().FindPending("shop-de"), nullptr);
}

// Without a display the boxes of the start go to standard error.
TEST(RunSettings, ASecondWindowStepsAside) {
  // Held in a local until the test ends, so RunSettings finds the instance name taken although
  // both are in the same process.
  platform::SingleInstance first = platform::AcquireSingleInstance("Tandril.Settings");
  ASSERT_TRUE(first.first);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(RunSettings());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("The settings window is already open."), std::string::npos);
}

// Defaults in place of a file that does not parse would overwrite the
// operator's file on the next save: the window does not open on them.
TEST(RunSettings, AConfigThatCannotBeReadIsNeitherShownNorReplaced) {
  TempDir tmp;
  // Has to come before the default path is asked for, so that the path leads into the temporary
  // directory.
  ProgramData programData(tmp.path());
  const std::string path = config::DefaultConfigPath();
  fs::create_directories(fs::path(path).parent_path());
  // The bracket opens a YAML list that never closes, which is a parse error and not just an odd
  // value. The unnamed stream is closed at the end of the statement, so the content is on disk
  // before it is read back.
  std::ofstream(path) << "tenants:\n  - id: [unclosed\n";
  const std::string before = ReadAll(path);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(RunSettings());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Checks the window's own words up to "parse config: " and leaves the parser's text after it
  // open.
  EXPECT_NE(err.find("config.yaml could not be read, so there is nothing to edit: parse config: "), std::string::npos)
      << err;
  EXPECT_EQ(ReadAll(path), before);
}

// The secrets are encrypted only at save. A key JTL-Wawi handed out can never
// be fetched again: when it cannot be encrypted, the save stops and keeps it.
TEST(SettingsModel, AnUnencryptableKeyStopsTheSaveAndStaysPending) {
  TempDir tmp;
  config::Config cfg = config::DefaultConfig();
  // Turns the bare defaults into a config with the tenant "default", so that Tenants[0] exists for
  // the next line.
  cfg.MigrateTenants();
  cfg.Tenants[0].JTL.APIKey = "stored";
  // Two functions: the first, for encryption, fails; the second, for decryption, hands its input
  // back. The failure can thus only come from protecting the new key.
  Protector failing{[](std::string_view) -> Result<std::string> { return Fail("CryptProtectData: no key"); },
                    [](std::string_view s) -> Result<std::string> { return std::string(s); }};
  SettingsModel m(cfg, tmp.file("config.yaml"), tmp.path(), failing);
  // Pending gives an entry to write to, while FindPending only looks one up and yields null when
  // there is none.
  m.Pending("default").apiKey = "once-only";
  auto st = m.PrepareSave();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "failed to encrypt JTL API key for tenant \"default\": CryptProtectData: no key");
  // The failed save must leave both sides alone: the old key in the config and the new one still
  // pending, so that a later save can try again.
  EXPECT_EQ(m.Config().Tenants[0].JTL.APIKey, "stored");
  ASSERT_NE(m.FindPending("default"), nullptr);
  EXPECT_EQ(m.FindPending("default")->apiKey, "once-only");
}

}  // namespace
}  // namespace tandril::ui
