// Fault injection, switches, counters and the request log of the JTL-Wawi
// simulator, over real HTTP.
#include <fmt/format.h>

#include <chrono>

#include "jtl_sim_test_util.h"

namespace tandril::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Checks over HTTP how injected faults, mode switches, counters and the request log change or
// record the simulator's answers. Each test starts its own simulator and sets up faults either
// with AddFault or by posting to /_sim/faults, then reads API routes and compares statuses and
// bodies. Matching requests use a fault up, so the order of the reads inside a test is part of
// what it proves. Path puts the API prefix in front of a route, while control calls under /_sim go
// out without it.
std::string Path(const std::string& rest) { return std::string(kApi) + rest; }

TEST(JtlSimFaults, StatusForTheNextRequestsOfOneRoute) {
  auto sim = StartSim({.orders = 10});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  sim->AddFault({.route = "v1/salesOrders", .status = 503, .count = 2});
  // Sent before the failing reads on purpose: both 503 answers still follow, so a request to
  // another route uses up none of the count.
  EXPECT_EQ(h.Get(Path("v1/paymentMethods")).status, 200);  // another route is untouched
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 503);
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 503);
  // With count = 2 the third request gets the normal answer, and the spent fault is dropped from
  // the list instead of staying there with a count of 0.
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 200);
  EXPECT_TRUE(sim->Faults().empty());
}

TEST(JtlSimFaults, SkipMatchAndUntilCleared) {
  auto sim = StartSim({.orders = 10});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  const auto ids = sim->OrderIds();
  // Only the line items of one order fail, from its second request on, until cleared.
  sim->AddFault({.route = "v1/salesOrders/{id}/lineitems",
                 .status = 500,
                 .count = -1,
                 .skip = 1,
                 .match = fmt::format("/{}/", ids[3])});
  // The requested path holds the id between two slashes, the same form as the match text. Matching
  // on the bare digits could also hit a longer id that contains them.
  auto lines = [&](int64_t id) { return h.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", id))).status; };
  // skip = 1 lets the first matching request through before the fault starts to bite.
  EXPECT_EQ(lines(ids[3]), 200);
  // A count of -1 does not run down: after three failures the stored fault still reads -1 below,
  // and only ClearFaults ends it.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(lines(ids[3]), 500);
  // Same route pattern but another id in the path, so the match text keeps this order out of the
  // fault.
  EXPECT_EQ(lines(ids[4]), 200);
  ASSERT_EQ(sim->Faults().size(), 1u);
  EXPECT_EQ(sim->Faults()[0].count, -1);
  sim->ClearFaults();
  EXPECT_EQ(lines(ids[3]), 200);
}

TEST(JtlSimFaults, WildcardBurstOf429WithRetryAfter) {
  auto sim = StartSim({.orders = 3});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  // One fault covers all routes and its count is shared between them: three different paths use up
  // the 3, and the fourth request is answered normally.
  sim->AddFault({.route = "*", .status = 429, .count = 3, .retryAfter = 2});
  const std::vector<std::string> paths{"v1/salesOrders", "v1/returns", "v1/manufacturers"};
  for (const auto& p : paths) {
    auto r = h.Get(Path(p));
    EXPECT_EQ(r.status, 429) << p;
    EXPECT_EQ(r.headers.find("Retry-After")->second, "2");
  }
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 200);
}

TEST(JtlSimFaults, MalformedAndOversizedBodies) {
  auto sim = StartSim({.orders = 3});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  // No count is given, so the fault serves a single request. The status stays 200 and only the
  // body is broken, which a client can notice only by parsing it; is_discarded() is true for text
  // that did not parse.
  sim->AddFault({.route = "v1/salesOrders", .kind = FaultKind::kMalformed});
  auto bad = h.Get(Path("v1/salesOrders"));
  EXPECT_EQ(bad.status, 200);
  EXPECT_TRUE(bad.json().is_discarded());

  // By default above a reader's 8 MiB cap; valid JSON of the asked size.
  sim->AddFault({.route = "v1/paymentMethods", .kind = FaultKind::kOversized});
  auto big = h.Get(Path("v1/paymentMethods"));
  EXPECT_EQ(big.status, 200);
  // size_t(8) << 20 is 8 * 1,048,576 = 8,388,608 bytes. The body has to be larger than that, not
  // equal to it.
  EXPECT_GT(big.body.size(), size_t(8) << 20);
  EXPECT_TRUE(big.body.starts_with("[{") && big.body.ends_with("}]"));
  // The earlier oversized fault was spent by one request, so this one takes effect on the next
  // read. An explicit oversizedBytes is met to the byte, and the padded body still parses as an
  // array.
  sim->AddFault({.route = "v1/paymentMethods", .kind = FaultKind::kOversized, .oversizedBytes = 100000});
  auto sized = h.Get(Path("v1/paymentMethods"));
  EXPECT_EQ(sized.body.size(), 100000u);
  EXPECT_TRUE(sized.json().is_array());

  // A fixed body with status 200 replaces the normal answer. It is valid JSON whose id has the
  // wrong type, so it gets past a parser and fails only where the field is read.
  sim->AddFault({.route = "v1/salesOrders", .status = 200, .body = R"({"items": [{"id": "not a number"}]})"});
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).json()["items"][0]["id"], "not a number");
}

TEST(JtlSimFaults, LatencyDelaysTheAnswer) {
  auto sim = StartSim({.orders = 3});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  sim->AddFault({.route = "v1/salesOrders", .status = 0, .latency = 300ms});
  // steady_clock does not jump when the system time is set, so the measured span is the real
  // waiting time.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 200);  // status 0: delayed, then answered normally
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  // The second read starts a new measurement. It has to stay under the latency, which shows that
  // the delay applied to one request and was then used up.
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
}

TEST(JtlSimFaults, StopDoesNotWaitForALongLatency) {
  auto sim = StartSim({.orders = 1});
  ASSERT_TRUE(sim);
  // The delay is six times the 10 s bound checked at the end, so a Stop that waited the latency
  // out would fail the test clearly.
  sim->AddFault({.route = "*", .status = 0, .latency = 60s});
  // The call blocks for as long as the answer is held back, so it needs its own thread. The port
  // is copied into the lambda, which leaves the thread with no reference to the simulator object.
  std::thread caller([port = sim->Port()] {
    Http h(port);
    h.Get(Path("v1/salesOrders"));
  });
  const auto limit = std::chrono::steady_clock::now() + 30s;
  // Stop must be called while the request is being held. Without this wait it could run before the
  // request arrives, and the test would pass without checking anything. The 30 s limit keeps a
  // lost request from hanging the test.
  while (sim->Counter("v1/salesOrders") == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(5ms);
  ASSERT_GT(sim->Counter("v1/salesOrders"), 0) << "the request never reached the simulator";
  auto t0 = std::chrono::steady_clock::now();
  sim->Stop();
  // Joined inside the measured span, so the bound covers both Stop itself and the release of the
  // waiting client.
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(JtlSimFaults, LicenceModeAnswers402Everywhere) {
  auto sim = StartSim({.orders = 3});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  sim->SetSwitches({.licenseRequired = true});
  // Versioned, unversioned, list and single-item routes are mixed, since licence mode has to
  // refuse them alike.
  for (const char* p : {"v1/salesOrders", "v1/paymentMethods", "paymentMethods", "v1/items/2000", "v1/accountingData"})
    EXPECT_EQ(h.Get(Path(p)).status, 402) << p;
  // Registration calls carry a challenge code and no API key, so this client shows that licence
  // mode also covers routes used before a key exists.
  Http reg(sim->Port());
  reg.headers = {{"x-challengecode", "c"}};
  EXPECT_EQ(reg.Post(Path("v1/authentication"), Json{{"AppId", "a"}}).status, 402);
  EXPECT_EQ(reg.Get(Path("v1/authentication/preflight-probe")).status, 402);
  // A wrong key is still refused first.
  auto wrong = ApiClient(*sim, "other");
  EXPECT_EQ(wrong.Get(Path("v1/salesOrders")).status, 401);
  // A default set of switches turns licence mode off again, and the same client works without a
  // restart.
  sim->SetSwitches({});
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 200);
}

TEST(JtlSimFaults, FaultsAndSwitchesThroughTheControlApi) {
  auto sim = StartSim({.orders = 3});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  Http ctl(sim->Port());
  // The control API takes an array of faults here and a single object further down. The answer to
  // the array has one element for each fault.
  auto r = ctl.Post("/_sim/faults", Json::array({Json{{"route", "v1/returns"}, {"status", 502}, {"count", 1}},
                                                 Json{{"route", "v1/salesOrders"}, {"kind", "malformed"}}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().size(), 2u);
  EXPECT_EQ(h.Get(Path("v1/returns")).status, 502);
  EXPECT_TRUE(h.Get(Path("v1/salesOrders")).json().is_discarded());
  // Each fault has served its one request, the second through the default count, so the list is
  // empty again.
  EXPECT_EQ(ctl.Get("/_sim/faults").json().size(), 0u);

  // The four refusals cover an unknown route, an unknown kind, a count of 0 and a body that is not
  // JSON. The last is passed as std::string so that unparsable text can be sent at all.
  EXPECT_EQ(ctl.Post("/_sim/faults", Json{{"route", "v1/nothing"}}).status, 400);
  EXPECT_EQ(ctl.Post("/_sim/faults", Json{{"kind", "explode"}}).status, 400);
  EXPECT_EQ(ctl.Post("/_sim/faults", Json{{"count", 0}}).status, 400);
  EXPECT_EQ(ctl.Post("/_sim/faults", std::string("{not json")).status, 400);

  // A count of -1 would keep every route failing, so the 200 after the DELETE can only come from
  // the fault being removed.
  ctl.Post("/_sim/faults", Json{{"route", "*"}, {"status", 500}, {"count", -1}});
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 500);
  EXPECT_EQ(ctl.Delete("/_sim/faults").status, 200);
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 200);

  EXPECT_EQ(ctl.Post("/_sim/switches", Json{{"licenseRequired", true}}).json()["licenseRequired"], true);
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 402);
  // Licence mode is switched off in the same post, because it would answer both reads below with
  // 402 and hide the effect of unversionedOnly.
  ctl.Post("/_sim/switches", Json{{"licenseRequired", false}, {"unversionedOnly", true}});
  EXPECT_EQ(h.Get(Path("v1/returnReasons")).status, 404);
  EXPECT_EQ(h.Get(Path("returnReasons")).status, 200);
}

TEST(JtlSimCounters, CountPerRouteIncludingRefusalsAndReset) {
  auto sim = StartSim({.orders = 5});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  const int64_t id = sim->OrderIds()[0];
  h.Get(Path("v1/salesOrders"));
  h.Get(Path("v1/salesOrders?pageNumber=2"));
  h.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", id)));
  h.Get(Path("v1/items/999999"));
  // Refused with a wrong key, yet counted. Together with the plain list read and the one with a
  // query string it makes the 3 expected below.
  ApiClient(*sim, "wrong").Get(Path("v1/salesOrders"));
  sim->AddFault({.route = "v1/returns", .status = 500});
  h.Get(Path("v1/returns"));

  auto c = sim->Counters();
  EXPECT_EQ(c["v1/salesOrders"], 3);
  // Counters are keyed by the route pattern, so concrete ids fall together under {id} and a query
  // string does not open a new entry.
  EXPECT_EQ(c["v1/salesOrders/{id}/lineitems"], 1);
  EXPECT_EQ(c["v1/items/{id}"], 1);
  // The read answered by the injected 500 counts like any other.
  EXPECT_EQ(c["v1/returns"], 1);
  EXPECT_EQ(sim->Counter("v1/accountingData"), 0);

  Http ctl(sim->Port());
  EXPECT_EQ(ctl.Get("/_sim/counters").json()["v1/salesOrders"], 3);
  EXPECT_EQ(ctl.Delete("/_sim/counters").status, 200);
  EXPECT_TRUE(sim->Counters().empty());
  h.Get(Path("v1/salesOrders"));
  EXPECT_EQ(sim->Counter("v1/salesOrders"), 1);
}

TEST(JtlSimCounters, RequestLogKeepsHeadersQueryAndStatus) {
  auto sim = StartSim({.orders = 5});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  // The plus sign of the time zone is sent as %2B, since a bare + in a query may be read as a
  // space. The log keeps the query in this encoded form, not decoded.
  h.Get(Path("v1/salesOrders?createdSince=2024-05-01T10%3A00%3A00%2B02%3A00&pageNumber=1&pageSize=5"));
  ApiClient(*sim, "wrong").Get(Path("v1/manufacturers"));
  auto log = sim->Requests();
  // Entries stand in order of arrival, and the refused request is logged with its 401 as well.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].route, "v1/salesOrders");
  EXPECT_EQ(log[0].query, "createdSince=2024-05-01T10%3A00%3A00%2B02%3A00&pageNumber=1&pageSize=5");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].headers["api-version"], "1.0");
  EXPECT_EQ(log[0].headers["x-appid"], "tandril/v1");
  EXPECT_EQ(log[1].status, 401);

  Http ctl(sim->Port());
  // The route parameter filters the log, so one of the two entries comes back. It shows the
  // Authorization header as it was sent, including a key that was refused.
  auto only = ctl.Get("/_sim/requests?route=v1/manufacturers").json();
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["headers"]["authorization"], "Wawi wrong");
  EXPECT_EQ(ctl.Delete("/_sim/requests").status, 200);
  EXPECT_TRUE(sim->Requests().empty());
}

}  // namespace
}  // namespace tandril::sim
