// Holding push requests in VeltraSim: what a test needs to end the sender while
// its push is in flight, over real HTTP.

// Designated initializers leave the other fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "sim/veltra_sim.h"
#include "support/wait_for.h"

namespace tandril::sim {
namespace {

using tandril::testing::WaitFor;

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPush = "/07.2025/orders/json?failedOrderIds=true";

struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
};

// Each test gets its own simulator on its own port. Pushes run on other threads, so a test has to
// wait until HeldPushes() shows the expected number before it checks or releases anything.
class VeltraSimHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = VeltraSim::Start({.token = "tok"});
    ASSERT_TRUE(s) << s.error().Message();
    sim = std::move(*s);
  }

  // A request on its own connection and thread, so that a held one does not block the test.
  std::future<Answer> send(const std::string& path, const std::string& body) {
    // The lambda copies port, path and body because it runs on another thread after send() has
    // returned. The future of std::async blocks in its destructor until the request ends, so a
    // push that is still held when a test returns early delays the end of that test.
    return std::async(std::launch::async, [port = sim->Port(), path, body] {
      httplib::Client c("127.0.0.1", port);
      // The read timeout is far above the 5 s waits in the tests. A held push therefore stays
      // pending while a test looks at it, instead of ending early with status 0.
      c.set_read_timeout(30);
      auto r = c.Post(path, {{"Authorization", "Bearer tok"}}, body, "application/json");
      return r ? Answer{r->status, r->body} : Answer{};
    });
  }
  // The id is put into the JSON without escaping, so it must not contain quotes or backslashes.
  // push("A") sends [{"id":"A"}].
  std::future<Answer> push(const std::string& id) { return send(kPush, R"([{"id":")" + id + R"("}])"); }

  // A wait of zero only polls. It can report ready because send() starts a real thread; a deferred
  // task would never become ready this way.
  static bool ready(std::future<Answer>& f) { return f.wait_for(0s) == std::future_status::ready; }

  std::unique_ptr<VeltraSim> sim;
};

TEST_F(VeltraSimHoldTest, HeldPushReleasedWithoutAnswerLeavesNoTrace) {
  sim->HoldPushes();
  auto held = push("A");
  // Without this wait the release below could run before the push has arrived. It would then free
  // nothing, and the push would no longer meet a hold.
  ASSERT_TRUE(WaitFor([&] { return sim->HeldPushes() == 1; }, 5s));
  EXPECT_FALSE(ready(held));
  auto state = sim->Hold();
  EXPECT_TRUE(state.on);
  EXPECT_EQ(state.waiting, 1);

  // The connection test's endpoint is never held.
  auto validated = send("/07.2025/orders/validate", "[]");
  EXPECT_EQ(validated.get().status, 200);

  EXPECT_EQ(sim->ReleasePushes(false), 1);
  Answer a = held.get();
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(json::parse(a.body)["status"], 503);
  EXPECT_EQ(sim->OrderCount(), 0u);
  auto counts = sim->Counts();
  // The two counters differ: held counts pushes that were ever held and stays at 1 after the
  // release, while HeldPushes() is the current number and falls back to 0. The order inside the
  // push is not counted as received, because a release with false drops it unevaluated.
  EXPECT_EQ(counts.ordersReceived, 0);
  EXPECT_EQ(counts.held, 1);
  EXPECT_EQ(sim->HeldPushes(), 0);
  EXPECT_FALSE(sim->Hold().on);

  // The hold has ended: the next push is answered at once.
  EXPECT_EQ(push("B").get().status, 200);
  EXPECT_EQ(sim->OrderIds(), std::vector<std::string>{"B"});
}

TEST_F(VeltraSimHoldTest, ReleaseWithAnswerEvaluatesTheWaitingPushes) {
  // The rule refuses order R alone, so the batch of B and R ends as a partial answer, 207, while A
  // passes with 200. Three orders count as received and two are stored.
  sim->AddRule({.check = VeltraCheck::kAlways, .orderIds = {"R"}});
  sim->HoldPushes();
  auto first = push("A");
  auto second = send(kPush, R"([{"id":"B"},{"id":"R"}])");
  ASSERT_TRUE(WaitFor([&] { return sim->HeldPushes() == 2; }, 5s));
  EXPECT_EQ(sim->OrderCount(), 0u);

  EXPECT_EQ(sim->ReleasePushes(true), 2);
  EXPECT_EQ(first.get().status, 200);
  Answer partial = second.get();
  EXPECT_EQ(partial.status, 207);
  EXPECT_EQ(json::parse(partial.body)["failedOrderIds"], json({"R"}));
  EXPECT_EQ(sim->OrderIds(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(sim->Counts().ordersReceived, 3);
}

TEST_F(VeltraSimHoldTest, LetThroughPassesTheFirstPushesOnly) {
  // The allowance goes down by one with each push that passes: A leaves 1, B leaves 0, and C is
  // the first to wait.
  sim->HoldPushes(2);
  EXPECT_EQ(push("A").get().status, 200);
  EXPECT_EQ(sim->Hold().letThrough, 1);
  EXPECT_EQ(push("B").get().status, 200);
  auto third = push("C");
  ASSERT_TRUE(WaitFor([&] { return sim->HeldPushes() == 1; }, 5s));
  EXPECT_EQ(sim->Hold().letThrough, 0);
  EXPECT_EQ(sim->OrderIds(), (std::vector<std::string>{"A", "B"}));

  // A second call during the hold lets one more through without freeing the waiting one.
  sim->HoldPushes(1);
  // D takes the new allowance although C has waited longer. The allowance applies to pushes that
  // arrive after the call, not to those already held.
  EXPECT_EQ(push("D").get().status, 200);
  EXPECT_FALSE(ready(third));
  EXPECT_EQ(sim->ReleasePushes(false), 1);
  EXPECT_EQ(third.get().status, 503);
  EXPECT_EQ(sim->OrderIds(), (std::vector<std::string>{"A", "B", "D"}));
}

TEST_F(VeltraSimHoldTest, StopAndResetReleaseWaitingPushesAtOnce) {
  struct Case {
    const char* name;
    std::function<void(VeltraSim&)> end;
  } cases[] = {{"Reset", [](VeltraSim& s) { s.Reset(); }}, {"Stop", [](VeltraSim& s) { s.Stop(); }}};
  // Reset has to come first, since the same simulator serves both rounds and no longer answers
  // after Stop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->HoldPushes();
    auto held = push("A");
    ASSERT_TRUE(WaitFor([&] { return sim->HeldPushes() == 1; }, 5s));
    const auto t0 = std::chrono::steady_clock::now();
    c.end(*sim);
    // The bounded wait turns a push that stays held into a failure here. Calling get() straight
    // away would block until the read timeout of the client.
    ASSERT_EQ(held.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // A stopping server may close the connection before its 503 is written.
    const int status = held.get().status;
    EXPECT_TRUE(status == 503 || status == 0) << status;
    EXPECT_EQ(sim->OrderCount(), 0u);
    EXPECT_FALSE(sim->Hold().on);
  }
}

TEST_F(VeltraSimHoldTest, ControlAPI) {
  // This client sends no Authorization header: the control endpoints used here answer without the
  // bearer token that pushes carry. They act on the same hold state as the C++ calls.
  httplib::Client control("127.0.0.1", sim->Port());
  auto r = control.Post("/_sim/hold", R"({"letThrough":1})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body), json({{"on", true}, {"waiting", 0}, {"letThrough", 1}}));
  EXPECT_EQ(push("A").get().status, 200);
  auto held = push("B");
  ASSERT_TRUE(WaitFor([&] { return sim->HeldPushes() == 1; }, 5s));
  EXPECT_EQ(json::parse(control.Get("/_sim/hold")->body), json({{"on", true}, {"waiting", 1}, {"letThrough", 0}}));
  EXPECT_EQ(json::parse(control.Get("/_sim/counts")->body)["held"], 1);

  // An unknown answer value and a negative letThrough are both refused with 400 and leave the hold
  // as it was: B is still waiting, and the next DELETE reports one released push.
  EXPECT_EQ(control.Delete("/_sim/hold?answer=maybe")->status, 400);
  EXPECT_EQ(control.Post("/_sim/hold", R"({"letThrough":-1})", "application/json")->status, 400);
  r = control.Delete("/_sim/hold?answer=false");
  EXPECT_EQ(json::parse(r->body), json({{"on", false}, {"waiting", 0}, {"letThrough", 0}, {"released", 1}}));
  EXPECT_EQ(held.get().status, 503);
  EXPECT_EQ(sim->OrderIds(), std::vector<std::string>{"A"});

  // Without a query the waiting pushes are answered as usual.
  EXPECT_EQ(control.Post("/_sim/hold", "", "application/json")->status, 200);
  held = push("C");
  ASSERT_TRUE(WaitFor([&] { return sim->HeldPushes() == 1; }, 5s));
  EXPECT_EQ(json::parse(control.Delete("/_sim/hold")->body)["released"], 1);
  EXPECT_EQ(held.get().status, 200);
  EXPECT_EQ(sim->OrderIds(), (std::vector<std::string>{"A", "C"}));
}

}  // namespace
}  // namespace tandril::sim
