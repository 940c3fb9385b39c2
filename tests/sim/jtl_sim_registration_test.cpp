// The app registration flow of the JTL-Wawi simulator over real HTTP.
#include <fmt/format.h>

#include "jtl_sim_test_util.h"

namespace tandril::sim {
namespace {

using namespace testing;

// Walks the app registration flow: post a request with a challenge code, poll it by its id, have
// it accepted or rejected, and collect the key. Registrar plays the app that registers, while the
// simulator's methods or the /_sim routes play the person who decides. Polls report status 0 while
// undecided, 1 once rejected and 2 once accepted, and the key comes with the first poll after
// acceptance. SetRegistrationMode changes how later requests are answered, so the tests call it
// before the requests it should affect.
std::string Path(const std::string& rest) { return std::string(kApi) + rest; }

Json Request(const std::string& appId) {
  // Json::array() is written out for the empty scope list because plain empty braces would not
  // give an empty JSON list.
  return Json{{"AppId", appId},
              {"DisplayName", "Tandril"},
              {"Description", "Synchronizes orders."},
              {"Version", "1.0.0"},
              {"ProviderName", "Veltra"},
              {"ProviderWebsite", "https://example.org"},
              {"MandatoryApiScopes", {"all.read"}},
              {"OptionalApiScopes", Json::array()},
              {"AppIcon", nullptr},
              {"RegistrationType", 0}};
}

// The client has no API key, just the challenge code. A poll has to bring the code its
// registration was posted with; another one gets 401.
Http Registrar(const JtlSim& sim, const std::string& challenge = "challenge-1") {
  Http h(sim.Port());
  h.headers = {{"x-challengecode", challenge}};
  return h;
}

TEST(JtlSimRegistration, PendingThenAcceptedKeyHandedOutOnce) {
  auto sim = StartSim({.orders = 2});
  ASSERT_TRUE(sim);
  auto reg = Registrar(*sim);
  auto posted = reg.Post(Path("v1/authentication"), Request("tandril/v1"));
  ASSERT_EQ(posted.status, 201) << posted.body;
  // This id is the only handle for the later polls and for the decision.
  const std::string id = posted.json()["RegistrationRequestId"];
  EXPECT_EQ(posted.json()["AppId"], "tandril/v1");
  EXPECT_EQ(posted.json()["Status"], 0);

  auto poll = reg.Get(Path("v1/authentication/" + id));
  ASSERT_EQ(poll.status, 200);
  EXPECT_EQ(poll.json()["RequestStatusInfo"]["Status"], 0);
  EXPECT_TRUE(poll.json()["Token"].is_null());

  ASSERT_EQ(sim->Registrations().size(), 1u);
  EXPECT_EQ(sim->Registrations()[0].challengeCode, "challenge-1");
  EXPECT_EQ(sim->Registrations()[0].displayName, "Tandril");
  // The key is also returned to the caller, which lets the test compare it with the one handed out
  // over HTTP.
  auto key = sim->AcceptRegistration(id);
  ASSERT_TRUE(key);

  poll = reg.Get(Path("v1/authentication/" + id));
  ASSERT_EQ(poll.status, 200);
  EXPECT_EQ(poll.json()["RequestStatusInfo"]["Status"], 2);
  EXPECT_EQ(poll.json()["Token"]["ApiKey"], *key);
  // The poll before this one delivered the key and used the request up, so a repeat answers 410
  // and the key is not shown again.
  EXPECT_EQ(reg.Get(Path("v1/authentication/" + id)).status, 410);

  // The issued key opens the API.
  EXPECT_EQ(ApiClient(*sim, *key).Get(Path("v1/salesOrders")).status, 200);
  // The same app id cannot register again.
  EXPECT_EQ(reg.Post(Path("v1/authentication"), Request("tandril/v1")).status, 409);
}

TEST(JtlSimRegistration, RejectedStaysRejected) {
  auto sim = StartSim({.orders = 1});
  ASSERT_TRUE(sim);
  auto reg = Registrar(*sim);
  const std::string id = reg.Post(Path("v1/authentication"), Request("app")).json()["RegistrationRequestId"];
  ASSERT_TRUE(sim->RejectRegistration(id));
  // Read twice because a rejection, unlike an issued key, is not used up by the first poll.
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(reg.Get(Path("v1/authentication/" + id)).json()["RequestStatusInfo"]["Status"], 1);
  // A decision is final: the rejected request cannot be accepted afterwards.
  EXPECT_FALSE(sim->AcceptRegistration(id));
  EXPECT_FALSE(sim->RejectRegistration("no-such-id"));
}

TEST(JtlSimRegistration, RefusalsByStatus) {
  auto sim = StartSim({.orders = 1});
  ASSERT_TRUE(sim);
  auto reg = Registrar(*sim);
  // Taken ids are compared as a whole. tandril/v1-3 passes although it begins with the taken
  // tandril/v1.
  sim->SetRegistrationMode({.takenAppIds = {"tandril/v1", "tandril/v1-2"}});
  EXPECT_EQ(reg.Post(Path("v1/authentication"), Request("tandril/v1")).status, 409);
  EXPECT_EQ(reg.Post(Path("v1/authentication"), Request("tandril/v1-2")).status, 409);
  EXPECT_EQ(reg.Post(Path("v1/authentication"), Request("tandril/v1-3")).status, 201);

  sim->SetRegistrationMode({.noHandler = true});
  EXPECT_EQ(reg.Post(Path("v1/authentication"), Request("other")).status, 403);
  // Back to the default mode, so the refusals below come from the requests themselves and not from
  // noHandler.
  sim->SetRegistrationMode({});

  // The preflight probe of an unknown id, a wrong challenge code, bad bodies.
  EXPECT_EQ(reg.Get(Path("v1/authentication/preflight-probe")).status, 404);
  // The registration of tandril/v1-3, the only post so far that was answered with 201.
  const std::string id = sim->Registrations()[0].id;
  EXPECT_EQ(Registrar(*sim, "other").Get(Path("v1/authentication/" + id)).status, 401);
  EXPECT_EQ(Http(sim->Port()).Post(Path("v1/authentication"), Request("x")).status, 400);  // no challenge code
  EXPECT_EQ(reg.Post(Path("v1/authentication"), std::string("{")).status, 400);
  // This body parses but has no AppId; it gets the same 400 as the broken JSON before it.
  EXPECT_EQ(reg.Post(Path("v1/authentication"), Json{{"DisplayName", "no id"}}).status, 400);
  // Polling needs an id in the path. The bare route takes a POST, so a GET on it is a wrong method
  // and not a missing page.
  EXPECT_EQ(reg.Get(Path("v1/authentication")).status, 405);
}

TEST(JtlSimRegistration, LegacyOnlyBuild) {
  auto sim = StartSim({.orders = 1});
  ASSERT_TRUE(sim);
  sim->SetRegistrationMode({.legacyOnly = true});
  auto reg = Registrar(*sim);
  reg.headers.emplace("api-version", "2.0");
  // In this mode the versioned route does not exist for posting or for polling, even for an id
  // that the unversioned route knows.
  EXPECT_EQ(reg.Post(Path("v1/authentication"), Request("tandril/v1")).status, 404);
  auto posted = reg.Post(Path("authentication"), Request("tandril/v1"));
  ASSERT_EQ(posted.status, 201);
  const std::string id = posted.json()["RegistrationRequestId"];
  EXPECT_EQ(reg.Get(Path("v1/authentication/" + id)).status, 404);
  EXPECT_EQ(reg.Get(Path("authentication/" + id)).json()["RequestStatusInfo"]["Status"], 0);
  EXPECT_TRUE(sim->Registrations()[0].legacy);
  // Polls with an id are not counted under the bare route, so each spelling shows just its one
  // POST.
  EXPECT_EQ(sim->Counter("authentication"), 1);
  EXPECT_EQ(sim->Counter("v1/authentication"), 1);
}

TEST(JtlSimRegistration, AutomaticDecisionsAfterPolls) {
  auto sim = StartSim({.orders = 1});
  ASSERT_TRUE(sim);
  auto reg = Registrar(*sim);
  sim->SetRegistrationMode({.autoAcceptAfterPolls = 3});
  const std::string id = reg.Post(Path("v1/authentication"), Request("a")).json()["RegistrationRequestId"];
  std::vector<int> statuses;
  for (int k = 0; k < 3; ++k)
    statuses.push_back(reg.Get(Path("v1/authentication/" + id)).json()["RequestStatusInfo"]["Status"].get<int>());
  // The deciding poll already reports the result: with a limit of 3 the first two answer 0 and the
  // third answers 2.
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 2}));

  // A limit of 0 means that the very first poll finds the request rejected.
  sim->SetRegistrationMode({.autoRejectAfterPolls = 0});
  const std::string rejected = reg.Post(Path("v1/authentication"), Request("b")).json()["RegistrationRequestId"];
  EXPECT_EQ(reg.Get(Path("v1/authentication/" + rejected)).json()["RequestStatusInfo"]["Status"], 1);
}

TEST(JtlSimRegistration, ThroughTheControlApi) {
  auto sim = StartSim({.orders = 1});
  ASSERT_TRUE(sim);
  Http ctl(sim->Port());
  auto reg = Registrar(*sim);
  ASSERT_EQ(ctl.Post("/_sim/registration", Json{{"takenAppIds", {"taken"}}}).status, 200);
  EXPECT_EQ(reg.Post(Path("v1/authentication"), Request("taken")).status, 409);
  const std::string id = reg.Post(Path("v1/authentication"), Request("free")).json()["RegistrationRequestId"];
  auto list = ctl.Get("/_sim/registrations").json();
  // One entry, so the refused post for the taken id left no registration behind.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["appId"], "free");
  // The caller may choose the key; the accept answer and the app's next poll must both carry it.
  auto accepted = ctl.Post(fmt::format("/_sim/registrations/{}/accept", id), Json{{"apiKey", "chosen-key"}});
  ASSERT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.json()["apiKey"], "chosen-key");
  EXPECT_EQ(reg.Get(Path("v1/authentication/" + id)).json()["Token"]["ApiKey"], "chosen-key");
  EXPECT_EQ(ctl.Post("/_sim/registrations/nope/reject").status, 404);
}

}  // namespace
}  // namespace tandril::sim
