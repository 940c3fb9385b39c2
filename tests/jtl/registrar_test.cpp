// App registration against the simulator's registration flow over real HTTP, and
// a scripted server for answers the simulator does not give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

#include "jtl/errors.h"
#include "jtl/registrar.h"
#include "jtl/registration_help.h"
#include "logging/log.h"
#include "refdata_support.h"
#include "support/test_server.h"

namespace tandril::jtl {
namespace {

using ::testing::HasSubstr;
using testing::RequestsOf;
using testing::StartSim;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Runs a `Registrar` through sending a request, polling its status and receiving the key, then
// checks the result, the requests that arrived and the help text for each kind of failure. Most
// tests start a simulator, set its registration mode and read its request log afterwards;
// `ScriptedRegistration` stands in where a test needs an exact status or body. Waits between polls
// usually go to a `FakeTime`, so ten-minute limits cost no real time. `RegistrationSettled` is
// checked alongside: success, rejection, taken ids, a consumed key and a missing licence are
// settled, while timeouts, cancellation and connection trouble are not.
AppRegistrationRequest WizardRequest() {
  AppRegistrationRequest r = StandardRegistrationRequest("1.2.3");
  // An empty list is not the same as an unset one: this goes out as `[]`, while the untouched
  // standard request sends `null`.
  r.OptionalApiScopes = std::vector<std::string>{};
  r.AppIcon = std::string("\x89PNG\r\n", 6);
  return r;
}

// The challenge code is fixed at `chal-1`, which the header checks below compare against. The
// registrar keeps a pointer to `ft`, so `ft` has to be declared first and outlive it.
Registrar FakeTimeRegistrar(const std::string& baseURL, tandril::testing::FakeTime& ft) {
  return testing::TestRegistrar(baseURL, "chal-1", &ft);
}

TEST(Registrar, PendingThenAcceptedHandsOutTheKey) {
  auto sim = StartSim();
  // The third poll brings the acceptance. Polls 1 and 2 are pending, so the callback sees 1 and 2
  // and two waits are recorded; the accepting poll triggers neither.
  sim->SetRegistrationMode({.autoAcceptAfterPolls = 3});
  tandril::testing::FakeTime ft;
  Registrar reg = FakeTimeRegistrar(sim->BaseURL(), ft);
  const Context ctx = Context::Background();

  // The probe asks for a made-up registration id. The 404 it gets proves that the API answers, so
  // it counts as success.
  ASSERT_TRUE(reg.Preflight(ctx));
  auto inst = reg.RegisterNewInstance(ctx, WizardRequest());
  ASSERT_TRUE(inst) << inst.error().Message();
  EXPECT_EQ(inst->AppID, "tandril/v1");
  EXPECT_FALSE(inst->RegistrationID.empty());

  std::vector<int> polls;
  auto key = reg.Await(ctx, inst->RegistrationID, 3s, 10min, [&](int attempt) { polls.push_back(attempt); });
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(*key, sim->Registrations().at(0).apiKey);
  EXPECT_EQ(polls, (std::vector<int>{1, 2}));
  ASSERT_EQ(ft.Waits().size(), 2u);
  // The waits are checked as a range, above 2s and up to the 3s interval, and not as one exact
  // value.
  for (auto w : ft.Waits()) {
    EXPECT_LE(w, 3s);
    EXPECT_GT(w, 2s);
  }
  // No error at all, meaning the key has arrived, counts as settled too.
  EXPECT_TRUE(RegistrationSettled(std::nullopt));

  // What went over the wire.
  const sim::RegistrationInfo r = sim->Registrations().at(0);
  EXPECT_EQ(r.challengeCode, "chal-1");
  // The whole body is compared, so field order, spelling and the numeric `RegistrationType` are
  // fixed. The icon's 6 bytes become 8 base64 characters without padding.
  EXPECT_EQ(r.body,
            "{\"AppId\":\"tandril/v1\",\"DisplayName\":\"Tandril\",\"Description\":\"Synchronizes orders from JTL WaWi "
            "to Veltra.\",\"Version\":\"1.2.3\",\"ProviderName\":\"Veltra\",\"ProviderWebsite\":\"https://veltra.io\","
            "\"MandatoryApiScopes\":[\"all.read\"],\"OptionalApiScopes\":[],\"AppIcon\":\"iVBORw0K\","
            "\"RegistrationType\":0}");
  auto posts = RequestsOf(*sim, "v1/authentication");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].headers["content-type"], "application/json");
  EXPECT_EQ(posts[0].headers["x-challengecode"], "chal-1");
  // The versioned route gets neither header: there is no key yet to authorize with, and
  // `api-version` is sent on the legacy route.
  EXPECT_EQ(posts[0].headers.count("authorization"), 0u);
  EXPECT_EQ(posts[0].headers.count("api-version"), 0u);
  auto gets = RequestsOf(*sim, "v1/authentication/{id}");
  ASSERT_EQ(gets.size(), 4u);  // the preflight probe and three polls
  EXPECT_EQ(gets[0].path, "/api/eazybusiness/v1/authentication/preflight-probe");
  EXPECT_EQ(gets[0].status, 404);
  EXPECT_EQ(gets[3].headers["x-challengecode"], "chal-1");
}

TEST(Registrar, SettingsWindowRequestSendsNullForScopesAndIcon) {
  auto sim = StartSim();
  Registrar reg = testing::TestRegistrar(sim->BaseURL(), "c");
  auto id = reg.Register(Context::Background(), StandardRegistrationRequest("1.0.0"));
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_THAT(sim->Registrations().at(0).body, HasSubstr("\"OptionalApiScopes\":null,\"AppIcon\":null,"));
}

TEST(Registrar, RejectedRequestEndsTheWait) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  Registrar reg = FakeTimeRegistrar(sim->BaseURL(), ft);
  auto id = reg.Register(Context::Background(), WizardRequest());
  ASSERT_TRUE(id) << id.error().Message();
  // Rejected before the first poll, so `Await` returns on its first answer and records no wait.
  ASSERT_TRUE(sim->RejectRegistration(*id));
  auto key = reg.Await(Context::Background(), *id, 3s, 10min);
  ASSERT_FALSE(key);
  EXPECT_TRUE(Is(key.error(), ErrRegistrationRejected()));
  EXPECT_TRUE(RegistrationSettled(key.error()));
  EXPECT_EQ(RegistrationHelp(key.error()),
            "The registration request was rejected in JTL-Wawi.\nRegister again, then accept the request.");
  EXPECT_TRUE(ft.Waits().empty());
}

TEST(Registrar, TakenAppIdsMoveOnToTheNextInstanceNumber) {
  auto sim = StartSim();
  // The first two ids are refused, so the third attempt succeeds as `tandril/v1-3`. The display
  // name takes the same number, and each refused id leaves one log record with its attempt number.
  sim->SetRegistrationMode({.takenAppIds = {"tandril/v1", "tandril/v1-2"}});
  Registrar reg = testing::TestRegistrar(sim->BaseURL(), "c");
  log::Capture logs;
  auto inst = reg.RegisterNewInstance(Context::Background(), WizardRequest());
  ASSERT_TRUE(inst) << inst.error().Message();
  EXPECT_EQ(inst->AppID, "tandril/v1-3");
  const sim::RegistrationInfo r = sim->Registrations().at(0);
  EXPECT_EQ(r.id, inst->RegistrationID);
  EXPECT_EQ(r.appId, "tandril/v1-3");
  EXPECT_EQ(r.displayName, "Tandril (3)");
  auto recs = logs.Find("app id already registered in JTL-Wawi, trying the next instance number");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].Text("appId"), "tandril/v1");
  EXPECT_EQ(recs[1].Text("appId"), "tandril/v1-2");
  EXPECT_EQ(recs[1].Text("attempt"), "2");
}

TEST(Registrar, FiveTakenAppIdsGiveUp) {
  auto sim = StartSim();
  sim->SetRegistrationMode(
      {.takenAppIds = {"tandril/v1", "tandril/v1-2", "tandril/v1-3", "tandril/v1-4", "tandril/v1-5"}});
  Registrar reg = testing::TestRegistrar(sim->BaseURL(), "c");
  auto inst = reg.RegisterNewInstance(Context::Background(), WizardRequest());
  ASSERT_FALSE(inst);
  EXPECT_EQ(inst.error().Message(),
            "app is already registered in JTL-Wawi (HTTP 409): tried 5 instance numbers up to \"tandril/v1-5\"");
  EXPECT_TRUE(Is(inst.error(), ErrAppAlreadyRegistered()));
  EXPECT_TRUE(RegistrationSettled(inst.error()));
  EXPECT_THAT(RegistrationHelp(inst.error()), StartsWith("Every App ID this app tried is already registered"));
  // Five requests and no sixth: the search stops after instance number 5 even though
  // `tandril/v1-6` would be free.
  EXPECT_EQ(RequestsOf(*sim, "v1/authentication").size(), 5u);
}

TEST(Registrar, NoSignedInWawiClientIsReportedAtOnce) {
  auto sim = StartSim();
  sim->SetRegistrationMode({.noHandler = true});
  Registrar reg = testing::TestRegistrar(sim->BaseURL(), "c");
  auto inst = reg.RegisterNewInstance(Context::Background(), WizardRequest());
  ASSERT_FALSE(inst);
  EXPECT_TRUE(Is(inst.error(), ErrNoRegistrationHandler()));
  // Another instance number would not help when no client is there to take the request, so this
  // error ends the search after one attempt, unlike a taken id.
  EXPECT_EQ(RequestsOf(*sim, "v1/authentication").size(), 1u);
  EXPECT_FALSE(RegistrationSettled(inst.error()));
  EXPECT_EQ(RegistrationHelp(inst.error()),
            "JTL-Wawi is not waiting for a registration request (HTTP 403).\n\n"
            "The API hands the request to a signed-in JTL-Wawi client, and none was available for this database. "
            "Check that:\n"
            "  1. JTL-Wawi is running and signed in to the SAME database this API serves, the name in the API URL "
            "(usually “eazybusiness”). A client signed in to a different mandant does not count.\n"
            "  2.  Admin ▸ App-Registrierung  is open and waiting for a new app.\n\n"
            "Then register again.");
}

TEST(Registrar, AKeyIsHandedOutOnlyOnce) {
  auto sim = StartSim();
  // With 0, the very first status request is already answered with acceptance and the key, and
  // that answer uses the key up.
  sim->SetRegistrationMode({.autoAcceptAfterPolls = 0});
  tandril::testing::FakeTime ft;
  Registrar reg = FakeTimeRegistrar(sim->BaseURL(), ft);
  auto id = reg.Register(Context::Background(), WizardRequest());
  ASSERT_TRUE(id);
  auto poll = reg.Status(Context::Background(), *id);
  ASSERT_TRUE(poll) << poll.error().Message();
  EXPECT_EQ(poll->Status, RegistrationAccepted);
  EXPECT_FALSE(poll->APIKey.empty());

  auto again = reg.Status(Context::Background(), *id);
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrRegistrationConsumed()));
  // `Await` puts up with many failed polls, but a consumed key is final and must not be retried
  // like a server error.
  auto key = reg.Await(Context::Background(), *id, 3s, 10min);
  ASSERT_FALSE(key);
  EXPECT_TRUE(Is(key.error(), ErrRegistrationConsumed()));  // at once, no waiting
  EXPECT_TRUE(ft.Waits().empty());
  EXPECT_TRUE(RegistrationSettled(key.error()));
  EXPECT_EQ(RegistrationHelp(key.error()), RegistrationHelp(ErrAppAlreadyRegistered()));
}

TEST(Registrar, LegacyRouteAfterA404StaysInUse) {
  auto sim = StartSim();
  sim->SetRegistrationMode({.legacyOnly = true, .autoAcceptAfterPolls = 2});
  tandril::testing::FakeTime ft;
  std::string base = sim->BaseURL();
  base.pop_back();  // without the trailing "/"
  Registrar reg = FakeTimeRegistrar(base, ft);
  // The constructor puts the missing slash back, so both spellings of the base URL lead to the
  // same request paths.
  EXPECT_EQ(reg.BaseURL(), sim->BaseURL());
  auto id = reg.Register(Context::Background(), WizardRequest());
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_TRUE(reg.Legacy());
  auto key = reg.Await(Context::Background(), *id, 3s, 10min);
  ASSERT_TRUE(key) << key.error().Message();

  // One attempt on the versioned route gets a 404 and the request is then repeated on the legacy
  // one. From there the registrar remembers the route: both polls go to it, and none to the
  // versioned status route.
  auto v1 = RequestsOf(*sim, "v1/authentication");
  ASSERT_EQ(v1.size(), 1u);
  EXPECT_EQ(v1[0].path, "/api/eazybusiness/v1/authentication");
  EXPECT_EQ(v1[0].status, 404);
  auto legacy = RequestsOf(*sim, "authentication");
  ASSERT_EQ(legacy.size(), 1u);
  EXPECT_EQ(legacy[0].headers["api-version"], "2.0");
  EXPECT_EQ(legacy[0].headers["x-challengecode"], "chal-1");
  auto polls = RequestsOf(*sim, "authentication/{id}");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1].headers["api-version"], "2.0");
  EXPECT_TRUE(RequestsOf(*sim, "v1/authentication/{id}").empty());

  // A second registration goes straight to the legacy route.
  AppRegistrationRequest other = StandardRegistrationRequest("1");
  other.AppID = "other/v1";
  ASSERT_TRUE(reg.Register(Context::Background(), other));
  EXPECT_EQ(RequestsOf(*sim, "v1/authentication").size(), 1u);
}

// A request sent by an earlier Registrar (the wizard resuming its pending file)
// is polled on the route it went to: the one the file recorded, or, for a file
// that does not say, the one whose status route knows it.
TEST(Registrar, AResumedRequestIsPolledOnItsRoute) {
  struct Case {
    const char* name;
    bool legacyOnly;  // an older JTL-Wawi without the versioned route
    Registrar::Options resume;
    const char* pollRoute;  // where the key is fetched
  };
  // `recordedV1` keeps the defaults, which mean the versioned route without a search. `legacy`
  // fixes the old route from the start, and `findRoute` makes the registrar find out which one
  // knows the request.
  Registrar::Options recordedLegacy, unknown, recordedV1;
  recordedLegacy.legacy = true;
  unknown.findRoute = true;
  const Case cases[] = {
      {"recorded legacy route", true, recordedLegacy, "authentication/{id}"},
      {"route not recorded, legacy-only API", true, unknown, "authentication/{id}"},
      {"route not recorded, versioned API", false, unknown, "v1/authentication/{id}"},
      {"versioned route", false, recordedV1, "v1/authentication/{id}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = StartSim();
    sim->SetRegistrationMode({.legacyOnly = c.legacyOnly});
    tandril::testing::FakeTime ft;
    // The sending registrar is a temporary and gone after this statement, so the resumed one can't
    // inherit the route. It gets just the base URL, the challenge code, the id and its options.
    auto id = FakeTimeRegistrar(sim->BaseURL(), ft).Register(Context::Background(), WizardRequest());
    ASSERT_TRUE(id) << id.error().Message();
    ASSERT_TRUE(sim->AcceptRegistration(*id, "the-key"));

    Registrar::Options o = c.resume;
    o.transport = std::make_shared<http::CurlTransport>();
    o.sleeper = &ft;
    Registrar resumed(sim->BaseURL(), "chal-1", o);
    auto key = resumed.Await(Context::Background(), *id, 3s, 10min);
    ASSERT_TRUE(key) << key.error().Message();
    EXPECT_EQ(*key, "the-key");
    EXPECT_EQ(resumed.Legacy(), c.legacyOnly);
    auto polls = RequestsOf(*sim, c.pollRoute);
    // A search may ask more than one route, so the test looks at the last answer on the expected
    // route instead of counting requests.
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().status, 200);
  }
}

// Without the route recorded or searched for, the old behaviour: the versioned
// route does not know a request of the legacy one.
TEST(Registrar, ARequestOnTheLegacyRouteIsUnknownToTheVersionedOne) {
  auto sim = StartSim();
  sim->SetRegistrationMode({.legacyOnly = true});
  tandril::testing::FakeTime ft;
  auto id = FakeTimeRegistrar(sim->BaseURL(), ft).Register(Context::Background(), WizardRequest());
  ASSERT_TRUE(id) << id.error().Message();
  // A new registrar starts on the versioned route, whatever route the earlier one had switched to.
  auto poll = FakeTimeRegistrar(sim->BaseURL(), ft).Status(Context::Background(), *id);
  ASSERT_FALSE(poll);
  EXPECT_THAT(poll.error().Message(), StartsWith("registration status failed: 404 Not Found"));

  // Searched for but unknown on both routes: the versioned answer stands.
  Registrar::Options o;
  o.transport = std::make_shared<http::CurlTransport>();
  o.findRoute = true;
  Registrar lost(sim->BaseURL(), "chal-1", o);
  poll = lost.Status(Context::Background(), "no-such-request");
  ASSERT_FALSE(poll);
  EXPECT_THAT(poll.error().Message(), StartsWith("registration status failed: 404 Not Found"));
  // A search that finds nothing must not leave the registrar switched to the legacy route.
  EXPECT_FALSE(lost.Legacy());
}

TEST(Registrar, MissingLicence) {
  auto sim = StartSim();
  sim->SetSwitches({.licenseRequired = true});
  Registrar reg = testing::TestRegistrar(sim->BaseURL(), "c");
  auto pre = reg.Preflight(Context::Background());
  ASSERT_FALSE(pre);
  EXPECT_TRUE(Is(pre.error(), ErrJTLLicenseRequired()));
  // The message equals that of the bare error, so the preflight adds no prefix about an
  // unreachable API: the server did answer.
  EXPECT_EQ(pre.error().Message(), ErrJTLLicenseRequired().Message());
  auto id = reg.Register(Context::Background(), WizardRequest());
  ASSERT_FALSE(id);
  EXPECT_TRUE(Is(id.error(), ErrJTLLicenseRequired()));
  EXPECT_TRUE(RegistrationSettled(id.error()));
  EXPECT_EQ(RegistrationHelp(id.error()),
            "JTL-Wawi API licence missing (HTTP 402).\n"
            "Book the JTL-Wawi API licence in the JTL Customer Center, then try again.");
}

TEST(Registrar, PreflightWithNothingListening) {
  std::string deadURL;
  {
    // Started to obtain a real port and destroyed at the end of the scope, which leaves an address
    // where nothing listens. The URL has to be copied out before that.
    tandril::testing::TestServer gone;
    gone.Start();
    deadURL = gone.URL("/api/eazybusiness/");
  }
  Registrar reg = testing::TestRegistrar(deadURL, "c");
  auto pre = reg.Preflight(Context::Background());
  ASSERT_FALSE(pre);
  EXPECT_THAT(pre.error().Message(),
              StartsWith("could not reach the JTL-Wawi API at " + deadURL + ": fetch registration status: "));
  EXPECT_TRUE(isTransportError(pre.error()));
  EXPECT_FALSE(RegistrationSettled(pre.error()));
  EXPECT_EQ(RegistrationHelp(pre.error()), "");

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The same dead address, but with a cancelled context. The error must report the cancellation
  // and lack the "could not reach" prefix, since a cancelled call says nothing about the server.
  pre = reg.Preflight(ctx);
  ASSERT_FALSE(pre);
  EXPECT_TRUE(Is(pre.error(), ErrCanceled()));
  EXPECT_THAT(pre.error().Message(), StartsWith("fetch registration status: "));
}

TEST(Registrar, PollFailuresAreToleratedUntilFortyInARow) {
  auto sim = StartSim();
  sim->SetRegistrationMode({.autoAcceptAfterPolls = 2});
  tandril::testing::FakeTime ft;
  Registrar reg = FakeTimeRegistrar(sim->BaseURL(), ft);
  auto id = reg.Register(Context::Background(), WizardRequest());
  ASSERT_TRUE(id);
  // 39 failures, one pending answer, 39 failures, then the accepting answer.
  sim->AddFault({.route = "v1/authentication/{id}", .status = 500, .count = 39});
  // `skip = 1` lets one request through once the first fault is used up. Polls 1 to 39 fail, 40 is
  // pending, 41 to 79 fail and 80 accepts: 80 requests and 78 warnings. Without the reset at poll
  // 40, the next failure would be the fortieth and end the wait.
  sim->AddFault({.route = "v1/authentication/{id}", .status = 500, .count = 39, .skip = 1});
  log::Capture logs(log::Level::Warn);
  auto key = reg.Await(Context::Background(), *id, 3s, 10min);
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(RequestsOf(*sim, "v1/authentication/{id}").size(), 80u);
  auto warns = logs.Find("registration status poll failed, still waiting");
  ASSERT_EQ(warns.size(), 78u);
  EXPECT_EQ(warns[38].Text("consecutive_failures"), "39");
  // Index 39 is the fortieth warning but belongs to poll 41, because the pending poll 40 logs
  // none. The attempt number runs on while the failure count starts again at 1.
  EXPECT_EQ(warns[39].Text("consecutive_failures"), "1");  // reset by the pending answer
  EXPECT_EQ(warns[39].Text("attempt"), "41");
  EXPECT_THAT(warns[0].Text("err"), HasSubstr("registration status failed: 500 Internal Server Error: {"));
}

TEST(Registrar, FortyFailedPollsInARowGiveUp) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  Registrar reg = FakeTimeRegistrar(sim->BaseURL(), ft);
  auto id = reg.Register(Context::Background(), WizardRequest());
  ASSERT_TRUE(id);
  // A count of -1 keeps the fault active for all the polls of this test. The body has blanks
  // around it to show that the error text is trimmed.
  sim->AddFault({.route = "v1/authentication/{id}", .status = 503, .count = -1, .body = "  busy \n"});
  auto key = reg.Await(Context::Background(), *id, 3s, 10min);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(),
            "gave up after 40 consecutive failed status polls: registration status failed: 503 Service Unavailable: "
            "busy");
  // Forty polls have 39 waits between them, as the last failure returns without waiting. At 3s
  // each that is just under two minutes, so the failure limit is reached well before the
  // ten-minute timeout.
  EXPECT_EQ(ft.Waits().size(), 39u);
  EXPECT_FALSE(RegistrationSettled(key.error()));
}

TEST(Registrar, TimeoutWhileWaiting) {
  auto sim = StartSim();
  Registrar reg = testing::TestRegistrar(sim->BaseURL(), "c");  // real waits, but short ones
  auto id = reg.Register(Context::Background(), WizardRequest());
  ASSERT_TRUE(id);
  auto key = reg.Await(Context::Background(), *id, 20ms, 150ms);
  ASSERT_FALSE(key);
  EXPECT_TRUE(Is(key.error(), ErrDeadlineExceeded())) << key.error().Message();
  EXPECT_FALSE(RegistrationSettled(key.error()));
  EXPECT_EQ(RegistrationHelp(key.error()),
            "Timed out waiting for confirmation in JTL-Wawi.\n"
            "Register again, then accept the request in Wawi ▸ Admin ▸ App-Registrierung.");
  // The deadline can pass during a wait or in the middle of a request, and the message differs
  // between the two. The error kind checked above holds for both; the exact text is compared just
  // for the wait.
  if (key.error().Message().starts_with("waiting")) {
    EXPECT_EQ(key.error().Message(), "waiting for confirmation in JTL-Wawi: context deadline exceeded");
  }
}

TEST(Registrar, CancelledWhileWaiting) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  Registrar reg = FakeTimeRegistrar(sim->BaseURL(), ft);
  auto id = reg.Register(Context::Background(), WizardRequest());
  ASSERT_TRUE(id);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelling inside the callback of the second pending poll means the wait that follows is what
  // notices it, hence the "waiting for confirmation" prefix below.
  auto key = reg.Await(ctx, *id, 3s, 10min, [c = cancel](int attempt) {
    if (attempt == 2) c();
  });
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "waiting for confirmation in JTL-Wawi: " + ErrCanceled().Message());
  EXPECT_TRUE(Is(key.error(), ErrCanceled()));
  EXPECT_FALSE(RegistrationSettled(key.error()));
}

// A scripted registration endpoint for answers the simulator does not give.
class ScriptedRegistration {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // The routes are registered before the server starts, and the pattern `.*` catches any GET or
  // POST path. The lambda holds `this`, so the object has to stay where it was built.
  explicit ScriptedRegistration(Handler h) : handler_(std::move(h)) {
    auto fn = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Requests are handled on server threads while the test may read the list. The lock covers
        // just the recording, so the handler runs without it.
        std::lock_guard lk(mu_);
        // `target` is the request target as sent, still percent-encoded; the decoded path would
        // hide how an id was escaped.
        paths_.push_back(req.method + " " + req.target);
      }
      handler_(req, res);
    };
    server_.srv.Get(".*", fn);
    server_.srv.Post(".*", fn);
    server_.Start();
  }
  std::string BaseURL() const { return server_.URL("/api/"); }
  std::vector<std::string> Paths() const {
    std::lock_guard lk(mu_);
    return paths_;
  }

 private:
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
  // Declared last and so destroyed first: the server stops before the handler, the mutex and the
  // list that its threads use are gone.
  tandril::testing::TestServer server_;
};

TEST(Registrar, AnswersOfTheRegistrationRequest) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // error message, or "id:<id>"
  };
  // Two blanks, 600 letters, two blanks. The 510 letters expected below are what the first 512
  // bytes hold once the two leading blanks are taken off.
  const std::string longBody = "  " + std::string(600, 'x') + "  ";
  for (const auto& tc : {
           Case{201, R"({"appid": "a", "registrationrequestid": "r-1", "status": 0})", "id:r-1"},
           Case{200, R"({"RegistrationRequestId": "r-2"})", "id:r-2"},
           Case{201, R"({"AppId": "a"})", "registration response contains no RegistrationRequestId"},
           Case{201, R"({"RegistrationRequestId": 7})", "decode registration response: "},
           Case{201, "not json", "decode registration response: "},
           Case{500, " \n oops \n", "registration request failed: 500 Internal Server Error: oops"},
           Case{418, longBody, "registration request failed: 418 I'm a teapot: " + std::string(510, 'x')},
           Case{499, "", "registration request failed: 499: "},
       }) {
    SCOPED_TRACE(tc.status);
    ScriptedRegistration srv([&](const httplib::Request&, httplib::Response& res) {
      res.status = tc.status;
      res.set_content(tc.body, "application/json");
    });
    Registrar reg = testing::TestRegistrar(srv.BaseURL(), "c");
    auto id = reg.Register(Context::Background(), WizardRequest());
    if (tc.want.starts_with("id:")) {
      ASSERT_TRUE(id) << id.error().Message();
      EXPECT_EQ(*id, tc.want.substr(3));
    } else {
      ASSERT_FALSE(id);
      EXPECT_THAT(id.error().Message(), StartsWith(tc.want));
      // A wanted text ending in ": " is just a prefix, used where the parser's own wording
      // follows. The other messages must match in full, which is how the cut of the long body is
      // checked.
      if (!tc.want.ends_with(": ")) {
        EXPECT_EQ(id.error().Message(), tc.want);
      }
    }
    // None of these answers is a 404, so the registrar must not have switched to the legacy route,
    // not even after a 500.
    EXPECT_FALSE(reg.Legacy());
  }
}

TEST(Registrar, AnswersOfTheStatusRequest) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // error message prefix, or "status:<n>:<key>"
  };
  for (const auto& tc : {
           Case{200, R"({"RequestStatusInfo": {"Status": 2}, "Token": {"ApiKey": "K"}, "GrantedScopes": ["x"]})",
                "status:2:K"},
           Case{200, R"({"requeststatusinfo": {"status": 0}, "token": null})", "status:0:"},
           Case{200, R"({"RequestStatusInfo": {"Status": 7}})", "status:7:"},
           Case{200, R"({"RequestStatusInfo": {"Status": "2"}})", "decode registration status: "},
           Case{200, R"({"Token": {"ApiKey": 5}})", "decode registration status: "},
           Case{404, R"({"title": "Not Found"})",
                R"(registration status failed: 404 Not Found: {"title": "Not Found"})"},
       }) {
    SCOPED_TRACE(tc.body);
    ScriptedRegistration srv([&](const httplib::Request&, httplib::Response& res) {
      res.status = tc.status;
      res.set_content(tc.body, "application/json");
    });
    Registrar reg = testing::TestRegistrar(srv.BaseURL(), "c");
    auto poll = reg.Status(Context::Background(), "abc");
    if (tc.want.starts_with("status:")) {
      ASSERT_TRUE(poll) << poll.error().Message();
      // Status and key are joined into one string, so a missing token shows as an empty last part:
      // `status:0:`. An unknown number such as 7 is passed on unchanged, and `Await` decides what
      // it means.
      EXPECT_EQ(fmt::format("status:{}:{}", poll->Status, poll->APIKey), tc.want);
    } else {
      ASSERT_FALSE(poll);
      EXPECT_THAT(poll.error().Message(), StartsWith(tc.want));
    }
  }
}

TEST(Registrar, AMalformedAnswerHoldingTheKeyLeavesNoPartOfItInTheLog) {
  const std::string key = "jtl_key_7Qx9vLmN2pRt";
  int polls = 0;
  // The first answer stops after 12 characters of the key, `jtl_key_7Qx9`, inside an open string,
  // so it can't be parsed. It counts as one failed poll, and the second, whole answer delivers the
  // key.
  ScriptedRegistration srv([&](const httplib::Request&, httplib::Response& res) {
    // Cut off in the middle of the key, then whole.
    res.set_content(++polls == 1 ? R"({"RequestStatusInfo": {"Status": 2}, "Token": {"ApiKey": ")" + key.substr(0, 12)
                                 : R"({"RequestStatusInfo": {"Status": 2}, "Token": {"ApiKey": ")" + key + R"("}})",
                    "application/json");
  });
  tandril::testing::FakeTime ft;
  Registrar reg = FakeTimeRegistrar(srv.BaseURL(), ft);
  log::Capture logs;
  auto got = reg.Await(Context::Background(), "r", 3s, 10min);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, key);
  auto warns = logs.Find("registration status poll failed, still waiting");
  ASSERT_EQ(warns.size(), 1u);
  // The logged error gives the position of the fault but must not quote the text around it, which
  // would contain the start of the key.
  EXPECT_THAT(warns[0].Text("err"), HasSubstr("decode registration status: parse error at line 1, column "));
  // Searches all attributes of the captured records, not just the warning's error text, for the
  // `jtl_key` beginning that even the shortened key has.
  for (const auto& r : logs.Records())
    for (const auto& a : r.attrs) EXPECT_EQ(r.Text(a.key).find("jtl_key"), std::string::npos) << r.Text(a.key);
}

TEST(Registrar, OtherStatusValuesCountAsPendingAndAcceptedNeedsAKey) {
  int polls = 0;
  ScriptedRegistration srv([&](const httplib::Request&, httplib::Response& res) {
    ++polls;
    // Statuses 7 and 0 both lead to another wait, which makes the two recorded waits. The third
    // answer says accepted but has no token, and this ends `Await` at once instead of counting as
    // a failed poll.
    const char* body = polls == 1   ? R"({"RequestStatusInfo": {"Status": 7}})"
                       : polls == 2 ? R"({"RequestStatusInfo": {"Status": 0}})"
                                    : R"({"RequestStatusInfo": {"Status": 2}, "Token": null})";
    res.set_content(body, "application/json");
  });
  tandril::testing::FakeTime ft;
  Registrar reg = FakeTimeRegistrar(srv.BaseURL(), ft);
  auto key = reg.Await(Context::Background(), "r", 3s, 10min);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "registration accepted but no API key in response");
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(ft.Waits().size(), 2u);
}

TEST(Registrar, TheRegistrationIdStaysOnePathSegment) {
  ScriptedRegistration srv([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("{}", "application/json");
  });
  Registrar reg = testing::TestRegistrar(srv.BaseURL(), "c");
  ASSERT_FALSE(reg.Status(Context::Background(), "../../admin?x=1"));
  ASSERT_EQ(srv.Paths().size(), 1u);
  // The slashes, the question mark and the equals sign of the id are all escaped. Left as they
  // were, `../../admin?x=1` would climb out of the status route and turn its end into a query
  // string.
  EXPECT_EQ(srv.Paths()[0], "GET /api/v1/authentication/..%2F..%2Fadmin%3Fx%3D1");
}

TEST(Registrar, InstanceNames) {
  // The first instance keeps the plain names; numbering becomes visible from 2 on, with a hyphen
  // in the id and parentheses in the display name.
  EXPECT_EQ(InstanceAppID("tandril/v1", 1), "tandril/v1");
  EXPECT_EQ(InstanceAppID("tandril/v1", 4), "tandril/v1-4");
  EXPECT_EQ(InstanceDisplayName("Tandril", 1), "Tandril");
  EXPECT_EQ(InstanceDisplayName("Tandril", 2), "Tandril (2)");
}

TEST(RegistrationHelp, OtherErrorsHaveNoText) {
  EXPECT_EQ(RegistrationHelp(Error("boom")), "");
  EXPECT_EQ(RegistrationHelp(ErrCanceled()), "");
  // The help text is found through the wrapping, so callers may add context to an error without
  // losing it.
  EXPECT_EQ(RegistrationHelp(Wrap(ErrRegistrationConsumed(), "x")), RegistrationHelp(ErrAppAlreadyRegistered()));
}

}  // namespace
}  // namespace tandril::jtl
