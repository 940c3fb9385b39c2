// The setup wizard's window, offscreen, against JtlSim over real HTTP: the
// registration and its pending file, the kept key, the estimate and what
// finishing writes. Waits are injected short; boxes are answered by a seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolBox>
#include <algorithm>
#include <chrono>
#include <thread>

#include "config/config.h"
#include "datadir/status_text.h"
#include "jtl/errors.h"
#include "jtl/pending_registration.h"
#include "jtl/registrar.h"
#include "jtl/registration_help.h"
#include "platform/credentials.h"
#include "platform/single_instance.h"
#include "service/control_fakes.h"
#include "service/factory_reset.h"
#include "sim/jtl_sim.h"
#include "support/temp_dir.h"
#include "ui/widgets/rates.h"
#include "ui/widgets/widgets.h"
#include "ui/wizard/wizard.h"
#include "ui/wizard/wizard_config.h"
#include "ui/wizard/wizard_window.h"

namespace tandril::ui {
namespace {

using namespace std::chrono_literals;
using tandril::testing::TempDir;

// Dereferences the parse result without a check, so it takes well-formed RFC 3339 literals and
// nothing else.
Time at(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

// Lets the event loop run until `pred` holds or the limit passes.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 15s) {
  // The predicate is tested before the clock, so it runs at least once even with a limit of zero.
  // Each round handles events for up to 20 ms and then sleeps 5 ms, which leaves time to the
  // simulator and to background tasks. The predicate runs on the calling thread, so it may touch
  // widgets.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Gives each test its own simulator, temporary data folder, scripted service and message box
// recorder. A test adjusts these or the result of env(), opens a window with open(), drives it by
// object name through setText and click, and reads the outcome from the labels, the boxes or the
// saved file. The lambdas in env() capture the fixture, so a window must not outlive it; the tests
// keep theirs in local variables.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::JtlSimOptions o;
    o.orders = 240;
    // The orders lie on both sides of the horizons that the estimate test picks, June 2023 and
    // June 2024.
    o.from = at("2023-01-01T00:00:00Z");
    o.to = at("2024-12-31T00:00:00Z");
    o.apiKey = simKey;
    auto s = sim::JtlSim::Start(o);
    ASSERT_TRUE(s) << s.error().Message();
    jtl = std::move(*s);
    // Stopped once asked to stop, running once started.
    service.queries = {service::State::Stopped, service::State::Running};
  }

  WizardEnv env() {
    WizardEnv e;
    e.dataDir = dir.path();
    e.configPath = dir.file("config.yaml");
    e.version = "1.0.0";
    // The manager is built anew for each restart, but it works on the fixture's `service`, so the
    // recorded calls are still there when the test looks at them. The fake time stands in for both
    // clock arguments.
    e.restartService = [this] {
      testing::ScriptedManager manager(service);
      return service::Controller(manager, permissions, dir.path(), fakeTime, fakeTime).Restart();
    };
    e.grantConfigWritable = [this](const std::string& d) { return permissions.GrantConfigWritable(d); };
    // A fixed clock makes the preselected horizon predictable: two years before 15 June 2025 gives
    // June 2023.
    e.now = [] { return at("2025-06-15T12:00:00+02:00"); };
    e.pollInterval = 20ms;
    // Shorter than the 15 s of waitFor, so a registration nobody answers ends with the wizard's
    // own message before the test gives up.
    e.awaitTimeout = 10s;
    e.keptCheckLimit = 5s;
    e.probeLimit = 5s;
    return e;
  }

  // The environment is taken by value and moved into the window, so a test can go on using its own
  // copy.
  std::unique_ptr<WizardWindow> open(WizardEnv e) {
    auto w = std::make_unique<WizardWindow>(std::move(e));
    w->show();
    w->Start();
    return w;
  }
  std::unique_ptr<WizardWindow> open() { return open(env()); }

  // A missing widget is recorded as a failure but does not stop the test, and null is returned.
  // Most callers use the pointer at once, so a wrong name shows up as this message followed by a
  // crash.
  template <typename T>
  static T* find(WizardWindow& w, const char* name) {
    auto* c = w.findChild<T*>(QString::fromUtf8(name));
    if (!c) ADD_FAILURE() << "no widget " << name;
    return c;
  }
  static std::string status(WizardWindow& w) { return S(find<QLabel>(w, "registrationStatus")->text()); }
  static std::string importance(QWidget* w) { return w->property("importance").toString().toStdString(); }
  // Types the text key by key, so the window reacts as it does to a user. An empty text amounts to
  // clearing the field.
  static void setText(WizardWindow& w, const char* name, const QString& text) {
    auto* e = find<QLineEdit>(w, name);
    e->clear();
    QTest::keyClicks(e, text);
  }
  static void click(WizardWindow& w, const char* name) {
    QTest::mouseClick(find<QPushButton>(w, name), Qt::LeftButton);
  }
  // Registers against the simulator and waits for the outcome to be shown.
  void registerAt(WizardWindow& w, const std::string& url) {
    setText(w, "jtlUrl", Q(url));
    click(w, "registerButton");
    // Relies on the click having made busy() non-zero before it returns; otherwise the wait would
    // pass before there is an outcome. A failed ASSERT leaves this helper but not the calling
    // test.
    ASSERT_TRUE(waitFor([&] { return w.busy() == 0; })) << status(w);
  }
  // Steps 2 and 3 with a token, then Finish.
  void finishWith(WizardWindow& w, const QString& token) {
    click(w, "nextButton");
    setText(w, "veltraToken", token);
    click(w, "nextButton");
    // step() counts from zero, so 2 is the page titled "Step 3 of 3".
    ASSERT_EQ(w.step(), 2);
    click(w, "nextButton");
    // Finishing ends in one of two ways: the window completes, or a box reports an error and the
    // work stops. The second half needs an empty box list at the start, which is why tests that
    // loop over cases clear it each round.
    ASSERT_TRUE(waitFor([&] { return w.completion().has_value() || (!boxes.Boxes().empty() && w.busy() == 0); }));
  }
  // A file that cannot be loaded is recorded as a failure and replaced by an empty configuration,
  // so the caller's comparisons still run.
  config::Config savedConfig() {
    auto cfg = config::Load(dir.file("config.yaml"));
    EXPECT_TRUE(cfg) << cfg.error().Message();
    return cfg ? *cfg : config::Config{};
  }
  // Keys and tokens are stored encrypted, so tests decrypt them before comparing instead of
  // looking at the stored text.
  static std::string clear(const std::string& protectedText) {
    auto s = platform::DecryptString(protectedText);
    EXPECT_TRUE(s) << s.error().Message();
    return s ? *s : "";
  }

  // The key the simulator is started with. A kept key passes the wizard's check when it equals
  // this one.
  static constexpr const char* simKey = "sim-wawi-key";
  // Members are destroyed in reverse order, so the folder, declared first, outlives the simulator
  // and everything else that may still use it.
  TempDir dir;
  std::unique_ptr<sim::JtlSim> jtl;
  testing::ScriptedService service;
  testing::FakeTime fakeTime;
  testing::RecordingPermissions permissions;
  // Takes the place of the modal dialogs, which would otherwise block the test, and records the
  // title and text of each box.
  platform::MessageBoxAnswers boxes;
};

TEST_F(WizardTest, ShowsTheFirstStepWithContinueDisabledUntilAKeyIsTyped) {
  auto w = open();
  EXPECT_EQ(S(w->windowTitle()), "Veltra: Tandril Setup");
  EXPECT_EQ(w->size(), QSize(560, 520));
  EXPECT_EQ(S(find<QLabel>(*w, "stepTitle")->text()), "Step 1 of 3: Connect to JTL WaWi");
  EXPECT_EQ(S(find<QLineEdit>(*w, "jtlUrl")->text()), "http://127.0.0.1:5883/api/eazybusiness/");
  auto* next = find<QPushButton>(*w, "nextButton");
  EXPECT_EQ(S(next->text()), "Continue ▸");
  EXPECT_EQ(importance(next), "high");
  EXPECT_FALSE(find<QPushButton>(*w, "backButton")->isEnabled());
  EXPECT_FALSE(next->isEnabled());
  EXPECT_FALSE(find<QProgressBar>(*w, "registrationProgress")->isVisible());
  EXPECT_EQ(S(find<QToolBox>(*w, "keyAccordion")->itemText(0)), "I already have an API key");

  setText(*w, "manualKey", "   ");
  EXPECT_FALSE(next->isEnabled()) << "blank after trimming is no key";
  setText(*w, "manualKey", "my-key");
  EXPECT_TRUE(next->isEnabled());

  // A typed key is enough to go on; nothing has been registered at this point.
  click(*w, "nextButton");
  EXPECT_EQ(S(find<QLabel>(*w, "stepTitle")->text()), "Step 2 of 3: Connect to Veltra");
  EXPECT_TRUE(find<QPushButton>(*w, "backButton")->isEnabled());
  EXPECT_EQ(S(find<QLineEdit>(*w, "veltraUrl")->text()), config::DefaultVeltraBaseURL());
  click(*w, "nextButton");
  EXPECT_EQ(S(find<QLabel>(*w, "stepTitle")->text()), "Step 3 of 3: Sync settings");
  EXPECT_EQ(S(next->text()), "Finish and start sync");
  // Preselections: two years back, one hour, the default rate.
  EXPECT_EQ(S(find<QComboBox>(*w, "historyMonth")->currentText()), "June");
  EXPECT_EQ(S(find<QComboBox>(*w, "historyYear")->currentText()), "2023");
  EXPECT_FALSE(find<QCheckBox>(*w, "fullHistory")->isChecked());
  EXPECT_EQ(S(find<QComboBox>(*w, "interval")->currentText()), "1 hour");
  EXPECT_EQ(S(find<QComboBox>(*w, "speed")->currentText()),
            RateLabel(config::DefaultConfig().RateLimit.JTLRequestsPerSecond));
  // A typed key gives no estimate.
  EXPECT_EQ(w->busy(), 0);
  EXPECT_FALSE(find<QLabel>(*w, "estimate")->isVisible());

  click(*w, "backButton");
  click(*w, "backButton");
  EXPECT_EQ(w->step(), 0);
  // Coming back and removing the key disables the button again, so it follows the present text
  // rather than having been unlocked once.
  setText(*w, "manualKey", "");
  EXPECT_FALSE(next->isEnabled());
}

TEST_F(WizardTest, RegistrationAcceptedInWawiHoldsTheKeyAndFinishingSavesIt) {
  // The simulator accepts the request by itself after two polls, which takes a few tens of
  // milliseconds at the 20 ms interval.
  jtl->SetRegistrationMode({.autoAcceptAfterPolls = 2});
  auto w = open();
  registerAt(*w, jtl->BaseURL());
  EXPECT_EQ(status(*w), "✓ Registered: API key received. Click Continue.");
  EXPECT_EQ(importance(find<QLabel>(*w, "registrationStatus")), "success");
  EXPECT_FALSE(find<QProgressBar>(*w, "registrationProgress")->isVisible());
  EXPECT_TRUE(find<QPushButton>(*w, "nextButton")->isEnabled());
  auto regs = jtl->Registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(w->apiKey(), regs[0].apiKey);
  EXPECT_EQ(regs[0].appId, "tandril/v1");
  EXPECT_FALSE(jtl::LoadPendingRegistration(dir.path())) << "an accepted registration leaves no pending file";

  // The blanks around the token must not reach the file: it is compared below as plain
  // "veltra-token".
  finishWith(*w, "  veltra-token \t");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Setup complete");
  EXPECT_EQ(w->completion(), true);
  EXPECT_FALSE(w->isVisible());
  // A restart is a stop and a start. These two checks look for both calls, not for their order.
  EXPECT_NE(std::find(service.calls.begin(), service.calls.end(), "stop"), service.calls.end());
  EXPECT_NE(std::find(service.calls.begin(), service.calls.end(), "start"), service.calls.end());
  EXPECT_EQ(permissions.granted, std::vector<std::string>{dir.path()});

  config::Config cfg = savedConfig();
  ASSERT_EQ(cfg.Tenants.size(), 1u);
  EXPECT_EQ(cfg.JTL.AuthType, "onpremise");
  EXPECT_EQ(cfg.JTL.BaseURL, jtl->BaseURL());
  EXPECT_EQ(cfg.JTL.AppID, "tandril/v1");
  EXPECT_EQ(cfg.JTL.AppVersion, "1.0.0");
  EXPECT_EQ(clear(cfg.JTL.APIKey), regs[0].apiKey);
  EXPECT_EQ(clear(cfg.JTL.ChallengeCode), regs[0].challengeCode);
  EXPECT_EQ(clear(cfg.Veltra.BearerToken), "veltra-token");
  // The choice is a month, so the day of the fixed clock is dropped: June 2023 becomes the first
  // of the month at midnight UTC.
  EXPECT_EQ(cfg.Sync.HistoryFrom, at("2023-06-01T00:00:00Z"));
  // True although the full history box was left unticked and a horizon is saved, so an unticked
  // box does not clear this flag.
  EXPECT_TRUE(cfg.Sync.FullHistoryOnFirstRun);
  EXPECT_EQ(cfg.Sync.PollInterval, 1h);
  EXPECT_TRUE(cfg.ValidateTenants());
}

TEST_F(WizardTest, TakenAppIdRegistersANewInstanceAndSaysSo) {
  // With "tandril/v1" taken, the wizard has to try again under another id, and the first one it
  // settles on carries the suffix "-2".
  jtl->SetRegistrationMode({.autoAcceptAfterPolls = 1, .takenAppIds = {"tandril/v1"}});
  auto w = open();
  registerAt(*w, jtl->BaseURL());
  EXPECT_EQ(w->appID(), "tandril/v1-2");
  EXPECT_TRUE(
      status(*w).starts_with("✓ Registered as “tandril/v1-2”: API key received.\n\n“tandril/v1” was already "
                             "registered in this JTL-Wawi"))
      << status(*w);
  finishWith(*w, "t");
  // The file must name the id that was really registered, not the default one, since the key
  // belongs to that registration.
  EXPECT_EQ(savedConfig().JTL.AppID, "tandril/v1-2");
}

TEST_F(WizardTest, RejectedRegistrationSaysSoAndForgetsTheRequest) {
  // A rejection is final, so the pending file goes away. After a timeout it stays, because the
  // request can still be accepted.
  jtl->SetRegistrationMode({.autoRejectAfterPolls = 1});
  auto w = open();
  registerAt(*w, jtl->BaseURL());
  EXPECT_EQ(status(*w), jtl::RegistrationHelp(jtl::ErrRegistrationRejected()));
  EXPECT_EQ(importance(find<QLabel>(*w, "registrationStatus")), "danger");
  EXPECT_TRUE(find<QPushButton>(*w, "registerButton")->isEnabled());
  // Without a key there is nothing to continue with, while the register button is free for another
  // try.
  EXPECT_FALSE(find<QPushButton>(*w, "nextButton")->isEnabled());
  EXPECT_FALSE(jtl::LoadPendingRegistration(dir.path()));
}

TEST_F(WizardTest, WaitThatRunsOutKeepsTheRequestForTheNextClick) {
  WizardEnv e = env();
  // Nobody accepts the request here, so after 300 ms, about 15 polls at most, the wizard gives up
  // waiting.
  e.awaitTimeout = 300ms;
  auto w = open(e);
  registerAt(*w, jtl->BaseURL());
  const std::string s = status(*w);
  EXPECT_TRUE(s.starts_with("Timed out waiting for confirmation in JTL-Wawi.")) << s;
  EXPECT_TRUE(s.ends_with("carry on waiting for the same request. The App ID is not lost.")) << s;
  auto pending = jtl::LoadPendingRegistration(dir.path());
  ASSERT_TRUE(pending);
  ASSERT_EQ(jtl->Registrations().size(), 1u);
  // Resuming needs both values: the id says which request to ask about, and the challenge code
  // must be the one it was sent with.
  EXPECT_EQ(pending->RegistrationID, jtl->Registrations()[0].id);
  EXPECT_EQ(pending->ChallengeCode, jtl->Registrations()[0].challengeCode);
  EXPECT_TRUE(find<QPushButton>(*w, "registerButton")->isEnabled());
}

TEST_F(WizardTest, PendingRegistrationForTheSameURLIsResumedNotSentAgain) {
  // A request sent by an earlier wizard, stored without the trailing slash.
  jtl::Registrar earlier(jtl->BaseURL(), "earlier-code");
  auto req = jtl::StandardRegistrationRequest("1.0.0");
  req.AppID = "tandril/v1";
  auto id = earlier.Register(Context::Background(), req);
  ASSERT_TRUE(id) << id.error().Message();
  std::string stored = jtl->BaseURL();
  // BaseURL() ends with a slash, so the stored address differs from the real one by that single
  // character.
  stored.pop_back();
  // The fields are given by position: address, challenge code, registration id, App ID and time.
  // The legacy flag is not listed and keeps its default.
  ASSERT_TRUE(jtl::SavePendingRegistration(dir.path(), {stored, "earlier-code", *id, "tandril/v1", NowUTC()}));

  auto w = open();
  EXPECT_EQ(S(find<QLineEdit>(*w, "jtlUrl")->text()), stored);
  EXPECT_TRUE(status(*w).starts_with("A registration for “tandril/v1” is still open in JTL-Wawi from ")) << status(*w);
  // The field was filled from the pending file. Typing the address with its slash must still match
  // the stored one, or a second request would be sent.
  setText(*w, "jtlUrl", Q(jtl->BaseURL()));
  click(*w, "registerButton");
  ASSERT_TRUE(waitFor([&] { return status(*w).starts_with("Waiting for confirmation …"); })) << status(*w);
  // Accepted by hand, and after the wait has visibly begun. The distinctive key shows further down
  // that the wizard got the answer to this very request.
  ASSERT_TRUE(jtl->AcceptRegistration(*id, "accepted-key"));
  ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
  EXPECT_EQ(jtl->Registrations().size(), 1u) << "no second request";
  EXPECT_EQ(w->apiKey(), "accepted-key");
  EXPECT_FALSE(jtl::LoadPendingRegistration(dir.path()));
}

// An older JTL-Wawi knows only the legacy registration route. A request sent
// there is waited for there after the window closed, whether its pending file
// records the route or comes from a build that did not record it.
TEST_F(WizardTest, APendingRequestIsResumedOnTheRouteItWasSentTo) {
  // Both rounds send a request to the legacy route and differ in what the pending file says when
  // the next wizard reads it.
  struct Case {
    const char* name;
    bool recorded;  // the file says "legacy"; else written as an older build did
  } cases[] = {{"route recorded", true}, {"file of an older build", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the registrations of the previous round, so that the counts of one below hold in both
    // rounds. The mode is set after it, as a reset would undo it.
    jtl->Reset();
    jtl->SetRegistrationMode({.legacyOnly = true});
    {
      // The first click: the request goes to the legacy route, nobody accepts it in time.
      WizardEnv e = env();
      e.awaitTimeout = 300ms;
      auto w = open(e);
      registerAt(*w, jtl->BaseURL());
      EXPECT_TRUE(status(*w).ends_with("The App ID is not lost.")) << status(*w);
    }
    // The first window is destroyed by now, so nothing else is writing the file while the test
    // reads it and perhaps changes it.
    auto pending = jtl::LoadPendingRegistration(dir.path());
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->Legacy);
    if (!c.recorded) {
      // With the flag cleared, the file no longer mentions the legacy route, and the wizard has to
      // find out for itself where the request is waiting.
      pending->Legacy = false;
      ASSERT_TRUE(jtl::SavePendingRegistration(dir.path(), *pending));
    }
    ASSERT_EQ(jtl->Registrations().size(), 1u);
    const std::string id = jtl->Registrations()[0].id;

    // The next click, in a later wizard, waits for that request and gets its key.
    auto w = open();
    // No address is typed here: the field already holds the one from the pending file.
    click(*w, "registerButton");
    ASSERT_TRUE(waitFor([&] { return status(*w).starts_with("Waiting for confirmation …"); })) << status(*w);
    ASSERT_TRUE(jtl->AcceptRegistration(id, "legacy-key"));
    ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
    EXPECT_EQ(status(*w), "✓ Registered: API key received. Click Continue.");
    EXPECT_EQ(w->apiKey(), "legacy-key");
    EXPECT_EQ(jtl->Registrations().size(), 1u) << "no second request";
    EXPECT_FALSE(jtl::LoadPendingRegistration(dir.path()));
  }
}

// Before setup the data folder may not exist: the request is kept all the same,
// and when it cannot be kept the operator is told to keep the window open.
TEST_F(WizardTest, ThePendingRequestIsKeptWhenTheDataFolderDoesNotExistYet) {
  // The first folder is merely absent, with an absent parent as well. The second path runs through
  // a regular file, so no folder can be created there.
  struct Case {
    const char* name;
    std::string dataDir;
    bool kept;
  } cases[] = {
      {"folder missing", dir.path() + "/ProgramData/Tandril", true},
      {"folder cannot be made", dir.write("plain", "a file") + "/Tandril", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WizardEnv e = env();
    // Only the data folder is replaced; the configuration path stays in the fixture's temporary
    // folder.
    e.dataDir = c.dataDir;
    e.awaitTimeout = 300ms;
    auto w = open(e);
    setText(*w, "jtlUrl", Q(jtl->BaseURL()));
    click(*w, "registerButton");
    ASSERT_TRUE(waitFor([&] { return status(*w).starts_with("Waiting for confirmation …"); })) << status(*w);
    // Copied while the wait is running, because the timeout message then replaces this text, and
    // the warning about the disk is part of the waiting text.
    const std::string waiting = status(*w);
    ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
    EXPECT_EQ(jtl::LoadPendingRegistration(c.dataDir).has_value(), c.kept);
    // Compares two truth values: the warning must be absent exactly when the request was kept.
    EXPECT_EQ(waiting.find("could not be kept on disk") == std::string::npos, c.kept) << waiting;
    if (!c.kept) {
      EXPECT_NE(waiting.find("Keep this window open until it is accepted"), std::string::npos);
    }
  }
}

TEST_F(WizardTest, PendingRegistrationForAnotherURLIsLeftForAFreshOne) {
  // The stored address is a different one, so neither its challenge code nor its id may be used
  // for the registration that follows.
  ASSERT_TRUE(jtl::SavePendingRegistration(
      dir.path(), {"http://127.0.0.1:1/api/other/", "old-code", "old-id", "tandril/v1", NowUTC()}));
  jtl->SetRegistrationMode({.autoAcceptAfterPolls = 1});
  auto w = open();
  registerAt(*w, jtl->BaseURL());
  ASSERT_EQ(jtl->Registrations().size(), 1u);
  EXPECT_NE(jtl->Registrations()[0].challengeCode, "old-code");
  EXPECT_EQ(w->apiKey(), jtl->Registrations()[0].apiKey);
}

TEST_F(WizardTest, RegistrationErrorsShowTheirHelpOrTheGenericText) {
  // Each case prepares the simulator and supplies the address in one call, so a failure mode is in
  // force just for its own round.
  struct Case {
    const char* name;
    std::function<std::string()> url;  // set up the failure, give the URL
    std::string expected;              // whole status text, or its start when `prefix`
    bool prefix;
  };
  // Port 1 on the local machine, where nothing is expected to listen, so the connection fails
  // quickly.
  const std::string closed = "http://127.0.0.1:1/api/eazybusiness/";
  const std::vector<Case> cases = {
      {"unreachable", [&] { return closed; }, "Registration failed: could not reach the JTL-Wawi API at " + closed,
       true},
      {"no Wawi client waiting",
       [&] {
         jtl->SetRegistrationMode({.noHandler = true});
         return jtl->BaseURL();
       },
       jtl::RegistrationHelp(jtl::ErrNoRegistrationHandler()), false},
      {"no licence",
       [&] {
         jtl->SetSwitches({.licenseRequired = true});
         return jtl->BaseURL();
       },
       jtl::RegistrationHelp(jtl::ErrJTLLicenseRequired()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jtl->Reset();
    auto w = open();
    // The setup in c.url() has to run after the Reset above, which would wipe the failure mode
    // again.
    registerAt(*w, c.url());
    const std::string s = status(*w);
    if (c.prefix) {
      EXPECT_TRUE(s.starts_with(c.expected)) << s;
      // The text is checked at both ends; what stands between them, the cause of the failed
      // connection, is left open.
      EXPECT_TRUE(s.ends_with("\n\nIs the JTL-Wawi API running at " + closed + "?")) << s;
    } else {
      EXPECT_EQ(s, c.expected);
    }
    EXPECT_EQ(importance(find<QLabel>(*w, "registrationStatus")), "danger");
    EXPECT_TRUE(find<QPushButton>(*w, "registerButton")->isEnabled());
  }
}

TEST_F(WizardTest, EmptyURLIsRefusedBeforeAnythingIsSent) {
  auto w = open();
  setText(*w, "jtlUrl", "   ");
  click(*w, "registerButton");
  EXPECT_EQ(status(*w), "Please enter the JTL API URL first.");
  EXPECT_EQ(importance(find<QLabel>(*w, "registrationStatus")), "danger");
  // Checked without waiting: the refusal happens within the click, and no background work is
  // started.
  EXPECT_EQ(w->busy(), 0);
  EXPECT_TRUE(jtl->Registrations().empty());
}

// Writes credentials as a factory reset leaves them behind. Call it before open(), since the
// window looks for them when it starts. The App ID and version differ from the wizard's own
// values, so a test can tell from the saved file where they came from. Key and challenge code are
// encrypted, as they are in the configuration.
void keep(const std::string& dataDir, const std::string& baseURL, const std::string& key) {
  service::KeptJTLTenant t;
  t.TenantID = "default";
  t.BaseURL = baseURL;
  t.AuthType = "onpremise";
  t.AppID = "tandril/v1-3";
  t.AppVersion = "0.9.0";
  t.APIKey = *platform::EncryptString(key);
  t.ChallengeCode = *platform::EncryptString("kept-code");
  service::KeptJTLCredentials kept;
  kept.Tenants.push_back(t);
  ASSERT_TRUE(service::WriteJTLCredentials(dataDir, kept));
}

TEST_F(WizardTest, KeptKeyThatStillWorksIsOfferedAndTaken) {
  keep(dir.path(), jtl->BaseURL(), simKey);
  auto w = open();
  EXPECT_EQ(S(find<QLineEdit>(*w, "jtlUrl")->text()), jtl->BaseURL());
  // The wizard tries the kept key against the simulator in the background, and the offer appears
  // once that check has passed.
  ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
  auto* accordion = find<QToolBox>(*w, "keyAccordion");
  ASSERT_EQ(accordion->count(), 2);
  EXPECT_EQ(S(accordion->itemText(1)), "Use the key kept by the last factory reset (verified, recommended)");
  EXPECT_EQ(accordion->currentIndex(), 1);
  // The page with the kept key is already open, but the key does not count until the operator
  // takes it with the button.
  EXPECT_FALSE(find<QPushButton>(*w, "nextButton")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(*w, "registerButton")->isEnabled());
  click(*w, "useKeptKey");
  EXPECT_EQ(status(*w), "✓ Using the API key preserved by the factory reset. Click Continue.");
  EXPECT_TRUE(find<QPushButton>(*w, "nextButton")->isEnabled());
  // Registering now would use up another App ID for nothing.
  EXPECT_FALSE(find<QPushButton>(*w, "registerButton")->isEnabled());
  // A click on a disabled button must do nothing: no task starts and the simulator sees no
  // request.
  click(*w, "registerButton");
  EXPECT_EQ(w->busy(), 0);
  EXPECT_TRUE(jtl->Registrations().empty());

  finishWith(*w, "t");
  config::Config cfg = savedConfig();
  // The whole kept identity is saved, App ID and challenge code included, and not just the key.
  EXPECT_EQ(cfg.JTL.AppID, "tandril/v1-3");
  EXPECT_EQ(clear(cfg.JTL.APIKey), simKey);
  EXPECT_EQ(clear(cfg.JTL.ChallengeCode), "kept-code");
}

// Taken while a registration waits in JTL-Wawi: that wait ends, what it says
// no longer counts, and its request stays open for later.
TEST_F(WizardTest, KeptKeyTakenWhileARegistrationWaitsEndsTheWait) {
  keep(dir.path(), jtl->BaseURL(), simKey);
  auto w = open();
  ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
  click(*w, "registerButton");
  // A count above zero shows that the wizard is really waiting for the answer, not merely that the
  // request was sent.
  ASSERT_TRUE(waitFor([&] { return !jtl->Registrations().empty() && jtl->Registrations()[0].polls > 0; }));
  click(*w, "useKeptKey");
  ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
  // Delivers whatever the ended wait may still have queued, so that a late result overwriting the
  // status would be noticed by the checks below.
  QCoreApplication::processEvents();
  EXPECT_EQ(status(*w), "✓ Using the API key preserved by the factory reset. Click Continue.");
  EXPECT_EQ(w->apiKey(), simKey);
  EXPECT_FALSE(find<QPushButton>(*w, "registerButton")->isEnabled());
  EXPECT_FALSE(find<QProgressBar>(*w, "registrationProgress")->isVisible());
  EXPECT_TRUE(jtl::LoadPendingRegistration(dir.path()));
}

TEST_F(WizardTest, KeptKeyThatNoLongerWorksIsNotOffered) {
  // The simulator knows a different key, so the check fails and the accordion keeps its single
  // page for typing one.
  keep(dir.path(), jtl->BaseURL(), "revoked-key");
  auto w = open();
  ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
  EXPECT_EQ(find<QToolBox>(*w, "keyAccordion")->count(), 1);
  EXPECT_FALSE(find<QPushButton>(*w, "nextButton")->isEnabled());
}

TEST_F(WizardTest, EstimateFollowsTheHorizonAndTheSpeed) {
  // The estimate needs a key the wizard holds from the reset or a registration; with a typed key
  // the label stays hidden.
  keep(dir.path(), jtl->BaseURL(), simKey);
  auto w = open();
  ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
  click(*w, "useKeptKey");
  click(*w, "nextButton");
  setText(*w, "veltraToken", "t");
  click(*w, "nextButton");
  auto* estimate = find<QLabel>(*w, "estimate");
  // Works out the expected text independently: it counts the simulator's orders since the horizon,
  // or all of them for nullopt, and describes the cost at the given rate.
  auto expect = [&](std::optional<Time> since, double rate) {
    const auto n = static_cast<int64_t>(jtl->OrderIds(since).size());
    return datadir::DescribeImportCost(n, 1000, rate);
  };
  // Visibility is part of the condition because busy() can be zero before the first count has
  // begun.
  ASSERT_TRUE(waitFor([&] { return w->busy() == 0 && estimate->isVisible(); }));
  EXPECT_EQ(S(estimate->text()), expect(at("2023-06-01T00:00:00Z"), 5));
  EXPECT_EQ(importance(estimate), "medium");

  find<QComboBox>(*w, "historyYear")->setCurrentText("2024");
  // A new horizon means a new count from the simulator, so the text is compared after the
  // background work has ended.
  ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
  EXPECT_EQ(S(estimate->text()), expect(at("2024-06-01T00:00:00Z"), 5));

  find<QCheckBox>(*w, "fullHistory")->setChecked(true);
  ASSERT_TRUE(waitFor([&] { return w->busy() == 0; }));
  EXPECT_EQ(S(estimate->text()), expect(std::nullopt, 5));

  find<QComboBox>(*w, "speed")->setCurrentIndex(2);  // Fast, 30 requests a second
  // Compared at once, with no wait: a change of speed reuses the known number of orders and just
  // recalculates the text.
  EXPECT_EQ(S(estimate->text()), expect(std::nullopt, 30));

  click(*w, "nextButton");
  ASSERT_TRUE(waitFor([&] { return w->completion().has_value(); }));
  EXPECT_FALSE(savedConfig().Sync.HistoryFrom) << "the entire history has no horizon";
  EXPECT_EQ(savedConfig().RateLimit.JTLRequestsPerSecond, 30);
}

TEST_F(WizardTest, FinishingWithATypedKeyWritesTheDefaultAppIdAndNoChallengeCode) {
  auto w = open();
  std::string noSlash = jtl->BaseURL();
  noSlash.pop_back();
  setText(*w, "jtlUrl", Q(noSlash));
  // The blanks around the key are trimmed before saving; the last check of this test expects plain
  // "typed-key".
  setText(*w, "manualKey", "  typed-key  ");
  finishWith(*w, "tok");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Setup complete");
  config::Config cfg = savedConfig();
  EXPECT_EQ(cfg.JTL.BaseURL, jtl->BaseURL()) << "saved with the slash";
  EXPECT_EQ(cfg.JTL.AppID, "tandril/v1");
  // Without a registration there is no challenge code, and the field stays an empty string rather
  // than an encrypted one, so it is compared without decrypting.
  EXPECT_EQ(cfg.JTL.ChallengeCode, "");
  EXPECT_EQ(clear(cfg.JTL.APIKey), "typed-key");
}

TEST_F(WizardTest, FinishingErrorsKeepTheWizardOpenAndWriteNothing) {
  // Each case spoils one input and leaves the others valid, so the message can be traced to that
  // input.
  struct Case {
    const char* name;
    QString jtlURL, veltraURL, key, token;
    std::string message;
  };
  const QString good = Q(jtl->BaseURL());
  const QString veltra = Q(config::DefaultVeltraBaseURL());
  const std::vector<Case> cases = {
      {"token of spaces", good, veltra, "k", "   ", "the Veltra access token is required"},
      {"JTL URL without scheme", "127.0.0.1:5883/api/eazybusiness/", veltra, "k", "t",
       "JTL API URL: must start with http:// or https://"},
      {"Veltra URL over http", good, "http://veltra.example/", "k", "t", "Veltra API URL: must start with https://"},
      {"no key", good, veltra, "", "t", "register with JTL-Wawi, or paste an existing API key, before finishing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The boxes of the last round would satisfy the wait below before this round has shown its
    // own.
    boxes.Clear();
    auto w = open();
    setText(*w, "jtlUrl", c.jtlURL);
    setText(*w, "manualKey", c.key);
    // Jumps to the page directly, because in the case without a key the Continue button is
    // disabled and clicks could not get there.
    w->showStep(1);
    setText(*w, "veltraUrl", c.veltraURL);
    setText(*w, "veltraToken", c.token);
    w->showStep(2);
    click(*w, "nextButton");
    ASSERT_TRUE(waitFor([&] { return !boxes.Boxes().empty() && w->busy() == 0; }));
    EXPECT_EQ(boxes.Boxes()[0].title, "Error");
    EXPECT_EQ(boxes.Boxes()[0].text, c.message);
    // Completion has no value at all here, which is different from the false that cancelling sets:
    // the wizard is still undecided and open.
    EXPECT_FALSE(w->completion());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(find<QPushButton>(*w, "nextButton")->isEnabled());
    // The folder is shared by all rounds, so this also holds for the rounds before. The service
    // must not have been touched either.
    EXPECT_FALSE(std::filesystem::exists(dir.file("config.yaml")));
    EXPECT_TRUE(service.calls.empty());
  }
}

// A service that does not restart: the dialog says what to do in this
// system's words, and for one that is not installed, that nothing syncs yet.
TEST_F(WizardTest, ServiceThatCannotRestartStillEndsWithTheSavedConfiguration) {
#ifdef _WIN32
  const std::string restartHow = "Please restart it from Services (services.msc) or run\ntandril.exe --restart.";
  const std::string install = "\"tandril.exe --install\" as administrator";
#else
  const std::string restartHow =
      "Please restart it with\n\"systemctl restart tandril\", or run \"tandril --restart\" as root.";
  const std::string install = "\"tandril --install\" as root";
#endif
  // The first case has a service whose start is denied, the second has none. Both run with the
  // same failing start result and differ in `installed`.
  struct Case {
    const char* name;
    bool installed;
    std::string text;
  } cases[] = {
      {"start refused", true,
       "Config saved but the service could not be started.\n" + restartHow +
           "\n\nUntil it restarts it is running with the previous configuration, so nothing will sync."},
      {"not installed", false,
       "Config saved, but the sync service is not installed on this machine, so nothing syncs yet.\n\nInstall it by "
       "running " +
           install + "; it then starts with this configuration."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.Clear();
    // Removed so that the existence check at the end speaks for this round and not for the one
    // before.
    std::filesystem::remove(dir.file("config.yaml"));
    // Clears the script and the calls of the previous round. The restart lambda reaches the object
    // through the fixture, so it sees the new script without a new env().
    service = {};
    service.exists = c.installed;
    service.queries = {service::State::Stopped};
    service.startResult = Fail(testing::osErr(5));  // access denied
    auto w = open();
    setText(*w, "manualKey", "k");
    finishWith(*w, "t");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].title, "Configuration Saved");
    EXPECT_EQ(boxes.Boxes()[0].text, c.text);
    EXPECT_EQ(boxes.Boxes()[0].text.find("services.msc") != std::string::npos,
              restartHow.find("services.msc") != std::string::npos);
    // Completed even though the service is not running: the saved configuration is what counts.
    EXPECT_EQ(w->completion(), true);
    EXPECT_TRUE(std::filesystem::exists(dir.file("config.yaml")));
  }
}

TEST_F(WizardTest, CancelDuringAWaitEndsNotCompletedAndKeepsTheRequest) {
  auto w = open();
  setText(*w, "jtlUrl", Q(jtl->BaseURL()));
  click(*w, "registerButton");
  ASSERT_TRUE(waitFor([&] { return !jtl->Registrations().empty() && jtl->Registrations()[0].polls > 0; }));
  click(*w, "cancelButton");
  // False and not empty: the operator's decision is recorded, and it is that setup did not finish.
  EXPECT_EQ(w->completion(), false);
  w.reset();  // joins the registration task, which the cancel ended
  // Read after the window is gone, so the task can no longer change the file. The request stays
  // open in JTL-Wawi and a later wizard can resume it.
  EXPECT_TRUE(jtl::LoadPendingRegistration(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.yaml")));
}

TEST_F(WizardTest, SecondWizardSaysTheFirstIsOpen) {
  WizardEnv e = env();
  // A name of its own keeps this test apart from a wizard that uses another lock name on the same
  // machine.
  e.lockName = "Tandril.Wizard.test";
  // The local variable holds the lock while RunWizard is called, standing in for the first wizard.
  // RunWizard must then return false after showing its message.
  auto first = platform::AcquireSingleInstance(e.lockName);
  ASSERT_TRUE(first.first);
  EXPECT_FALSE(RunWizard(e));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, "Setup");
  EXPECT_EQ(boxes.Boxes()[0].text, "The setup wizard is already open.");
}

TEST(SelectedHorizon, FullHistoryOrAnUnreadableChoiceMeansEverything) {
  // A month and a year become the first day of that month at midnight UTC, the same form in which
  // the horizon is saved.
  EXPECT_EQ(selectedHorizon("March", "2024", false), at("2024-03-01T00:00:00Z"));
  // The full history flag wins over a readable month and year; the two checks below leave it off
  // and lack one half of the date each.
  EXPECT_FALSE(selectedHorizon("March", "2024", true));
  EXPECT_FALSE(selectedHorizon("", "2024", false));
  EXPECT_FALSE(selectedHorizon("March", "", false));
}

}  // namespace
}  // namespace tandril::ui
