/*
 * Runs the push client against a simulated Veltra server and checks both ends: what the client
 * returns and what the simulator logged. Each fixture test may give the simulator faults or rules,
 * makes a client through the fixture, sends with it, and then compares the answer with the request
 * log, the counters or the stored orders. Back-off waits go to a recording sleeper and the random
 * source is fixed at 0.5, so retries run without delay and in the same way each time. The final
 * test calls describeFailure directly and needs no server.
 */
#include "veltra/client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "sim/veltra_sim.h"
#include "veltra/order_json.h"

namespace tandril::veltra {
namespace {

using namespace std::chrono_literals;
using sim::VeltraErrorForm;
using sim::VeltraSim;

// Records the waits instead of waiting.
class recordingSleeper final : public Sleeper {
 public:
  // Notes the wait before it looks at the context, so a wait under an ended context is recorded
  // too. That context's error is then returned; otherwise the call succeeds at once and the caller
  // goes straight on to its next attempt.
  Status Sleep(const Context& ctx, std::chrono::nanoseconds d) override {
    std::lock_guard lk(mu_);
    waits_.push_back(d);
    if (auto err = ctx.Err()) return std::unexpected(*err);
    return {};
  }
  // Returns a copy made under the lock, so a test can keep it while later pushes add more waits.
  std::vector<std::chrono::nanoseconds> Waits() const {
    std::lock_guard lk(mu_);
    return waits_;
  }

 private:
  // Mutable because Waits is const and still has to lock it.
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> waits_;
};

// Builds a small order that MarshalOrder accepts. Only ID and number differ between two calls, so
// tests tell orders apart by these; the line ID L-1 is the same in each.
OrderV2 order(std::string id, std::string number) {
  OrderV2 o;
  o.ID = std::move(id);
  o.OrderNumber = std::move(number);
  o.CreatedAt = 1714521600;
  o.CurrencyCodeIso3Letter = "EUR";
  o.Customer.ID = "C-1";
  LineItemV2 l;
  l.ID = "L-1";
  l.SKU = "SKU-1";
  l.Quantity = 2;
  l.Taxes = std::vector<Tax>{{.Title = "VAT", .TaxRate = 0.19, .TaxAmount = 1.9}};
  o.LineItems = std::vector<LineItemV2>{l};
  return o;
}

// GoogleTest makes a new fixture object for each test, so the simulator, its log and the recorded
// waits start out empty every time.
class ClientTest : public ::testing::Test {
 protected:
  // The simulator starts here and not in a constructor because ASSERT_TRUE needs a function that
  // returns void. If it fails, GoogleTest skips the test body, so no test runs with a null sim.
  void SetUp() override {
    auto s = VeltraSim::Start({.token = "secret-token"});
    ASSERT_TRUE(s) << s.error().Message();
    sim = std::move(*s);
  }

  // Without a base the client talks to the running simulator. The default time limit of 60 s is
  // far beyond what a local answer takes, so only RequestTimeLimit passes a shorter one.
  Client client(std::string token = "secret-token", std::string base = "", std::chrono::nanoseconds timeout = 60s) {
    config::VeltraConfig cfg{.BaseURL = base.empty() ? sim->BaseURL() : base, .BearerToken = std::move(token)};
    // The 5 is the number of attempts; ExhaustedRetriesAreASendFailure counts on it. The client
    // gets a plain pointer to the fixture's sleeper and must not outlive the fixture, which holds
    // here since the tests use each client as a temporary.
    return Client(cfg, 1000, 5,
                  Client::Options{.sleeper = &sleeper, .random = [] { return 0.5; }, .requestTimeout = timeout});
  }

  std::unique_ptr<VeltraSim> sim;
  recordingSleeper sleeper;
  // The positions matter: T-2 stands at index 1, which PartialSuccessCarriesTheAnswer expects to
  // find in the error key.
  const std::vector<OrderV2> batch = {order("T-1", "SHOP-1"), order("T-2", "SHOP-2")};
};

// Each stored payload is compared with the text of its single order, and the request body, through
// its hash, with the text of the whole batch. A client that reformatted the JSON on its way out
// would fail here.
TEST_F(ClientTest, PushStoresEveryOrderAsWritten) {
  auto resp = client().PushOrders(Context::Background(), batch);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->SuccessfulOrderIDs, (std::vector<std::string>{"T-1", "T-2"}));
  EXPECT_TRUE(resp->Errors.empty());
  for (const auto& o : batch) EXPECT_EQ(sim->Order(o.ID)->payload, *MarshalOrder(o));

  auto log = sim->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/07.2025/orders/json");
  EXPECT_EQ(log[0].query, "failedOrderIds=true");
  EXPECT_TRUE(log[0].authorized);
  EXPECT_EQ(log[0].contentType, "application/json");
  EXPECT_EQ(log[0].bodyHash, sim::VeltraBodyHash(*MarshalOrders(batch)));
}

// The slash at the end of the base must not double the one that begins the path, or the simulator
// would log a different path.
TEST_F(ClientTest, BaseURLWithTrailingSlash) {
  auto resp = client("secret-token", sim->BaseURL() + "/").PushOrders(Context::Background(), batch);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(sim->Requests().at(0).path, "/07.2025/orders/json");
}

TEST_F(ClientTest, TransientFailuresAreRetriedWithTheWholeBody) {
  for (int status : {503, 429, 500}) {
    SCOPED_TRACE(status);
    // The log size and the order count below are totals, so each status has to start from an empty
    // simulator.
    sim->Reset();
    // A count of 1 spends the fault on the first request, so the second one gets the regular 200.
    sim->AddFault({.endpoint = "push", .status = status, .count = 1});
    // Reset does not touch the sleeper, whose list grows over the three rounds. Comparing with the
    // earlier size singles out this round's wait.
    size_t before = sleeper.Waits().size();
    auto resp = client().PushOrders(Context::Background(), batch);
    ASSERT_TRUE(resp) << resp.error().Message();

    auto log = sim->Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, status);
    EXPECT_EQ(log[1].status, 200);
    const std::string body = *MarshalOrders(batch);
    for (const auto& r : log) {
      // A retry that went on from an already consumed body would send fewer bytes; length and hash
      // show that both attempts carried the full batch.
      EXPECT_EQ(r.bodyBytes, body.size());
      EXPECT_EQ(r.bodyHash, sim::VeltraBodyHash(body));
    }
    auto waits = sleeper.Waits();
    ASSERT_EQ(waits.size(), before + 1);  // one back-off wait, not slept
    // This checks the duration the client asked for, not time that passed.
    EXPECT_GE(waits.back(), 250ms);
    EXPECT_LE(waits.back(), 750ms);
    EXPECT_EQ(sim->OrderCount(), 2u);
  }
}

TEST_F(ClientTest, ExhaustedRetriesAreASendFailure) {
  // A count of -1 keeps the fault in force, so all five attempts meet the 503 and the last status
  // ends the message.
  sim->AddFault({.endpoint = "push", .status = 503, .count = -1});
  auto resp = client().PushOrders(Context::Background(), batch);
  ASSERT_FALSE(resp);
  const std::string& msg = resp.error().Message();
  EXPECT_TRUE(msg.starts_with("push orders: ")) << msg;
  EXPECT_TRUE(msg.ends_with("retriable HTTP 503")) << msg;
  // A send that failed as a whole must not look like a partial success, since no answer tells
  // which orders were accepted.
  EXPECT_EQ(As<PartialSuccessError>(resp.error()), nullptr);
  EXPECT_EQ(sim->Counts().pushRequests, 5);
}

TEST_F(ClientTest, RefusedToken) {
  auto resp = client("wrong").PushOrders(Context::Background(), batch);
  ASSERT_FALSE(resp);
  // Is finds the sentinel error beneath the added text, so callers can test for a refused token
  // without comparing messages.
  EXPECT_TRUE(Is(resp.error(), ErrVeltraUnauthorized()));
  EXPECT_EQ(resp.error().Message(),
            "push orders: HTTP 401: veltra rejected the access token (unauthorized): invalid token");
  EXPECT_EQ(sim->Counts().pushRequests, 1);  // 401 is not retried

  // This client has the right token, so the 403 comes from the fault alone. The text from its
  // error field ends up at the end of the message.
  sim->AddFault({.endpoint = "push", .status = 403, .body = R"({"status":403,"error":"token revoked"})"});
  resp = client().PushOrders(Context::Background(), batch);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), ErrVeltraUnauthorized()));
  EXPECT_EQ(resp.error().Message(),
            "push orders: HTTP 403: veltra rejected the access token (unauthorized): token revoked");
}

TEST_F(ClientTest, PartialSuccessCarriesTheAnswer) {
  sim->SetRules({{.field = "customer.id",
                  .check = sim::VeltraCheck::kAlways,
                  .message = "unknown customer",
                  .form = VeltraErrorForm::kIndexedString,
                  .orderIds = {"T-2"}}});
  auto resp = client().PushOrders(Context::Background(), batch);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(), "partial success: 1 failed, 1 succeeded");
  const auto* partial = As<PartialSuccessError>(resp.error());
  ASSERT_NE(partial, nullptr);
  // Outcome needs the very batch that was sent, because the answer's keys name orders by position:
  // in "1.customer.id" the 1 is the zero-based index of T-2.
  BatchOutcome out = partial->Response.Outcome(batch);
  ASSERT_EQ(out.Accepted.size(), 1u);
  EXPECT_EQ(out.Accepted[0].ID, "T-1");
  ASSERT_EQ(out.Refused.size(), 1u);
  EXPECT_EQ(out.Refused[0].ID, "T-2");
  EXPECT_EQ(out.Reasons["T-2"], (std::vector<PushError>{{.Key = "1.customer.id", .Message = "unknown customer"}}));
  EXPECT_EQ(sim->OrderIds(), std::vector<std::string>{"T-1"});

  // Everything refused: 400, still a partial success in the sense of the callers.
  sim->SetRules({{.field = "", .check = sim::VeltraCheck::kAlways, .form = VeltraErrorForm::kListedOnly}});
  resp = client().PushOrders(Context::Background(), batch);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(), "partial success: 2 failed, 0 succeeded");
  // Fetched anew because the earlier pointer belonged to the error that the assignment to resp has
  // replaced.
  partial = As<PartialSuccessError>(resp.error());
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->Response.Outcome(batch).Refused.size(), 2u);
  EXPECT_EQ(sim->Requests().back().status, 400);
}

// A 200, 207 or 400 is read as a push response, so an unreadable body there is a decode error. The
// 404, 413 and 422 rows are described from the status and the body, with the standard reason
// phrase standing in when the body is empty.
TEST_F(ClientTest, UnexpectedAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {400, "<html>bad gateway</html>", "decode push response (HTTP 400): "},
      {207, R"({"errors":[42]})", "decode push response (HTTP 207): "},
      {200, "", "decode push response (HTTP 200): "},
      {404, "", "push orders: HTTP 404: Not Found"},
      {413, "", "push orders: HTTP 413: Payload Too Large"},
      {422, "  unprocessable\n", "push orders: HTTP 422: unprocessable"},
      // Numbers no double holds fail the answer, never the process.
      {207, R"({"errors":[{"id":"A-1","value":1e400}]})",
       "decode push response (HTTP 207): number out of range: 1e400"},
      {200, R"({"status":"ok","successfulOrderIds":["A-1"],"n":-1e999})",
       "decode push response (HTTP 200): number out of range: -1e999"},
      {422, R"({"status":1e400,"error":"too big"})", R"(push orders: HTTP 422: {"status":1e400,"error":"too big"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    sim->AddFault({.endpoint = "push", .status = c.status, .body = c.body});
    auto resp = client().PushOrders(Context::Background(), batch);
    ASSERT_FALSE(resp);
    // Only the beginning is compared, as the decoder may add details of its own after the prefix.
    EXPECT_TRUE(resp.error().Message().starts_with(c.want)) << resp.error().Message();
    EXPECT_EQ(As<PartialSuccessError>(resp.error()), nullptr);
    EXPECT_FALSE(Is(resp.error(), ErrVeltraUnauthorized()));
  }
  // One request for each of the nine rows.
  EXPECT_EQ(sim->Counts().pushRequests, 9);  // none of these is retried
}

// One order that cannot be written holds back the entire batch, including the good T-1, before a
// request goes out.
TEST_F(ClientTest, UnwritableOrderIsNotSent) {
  std::vector<OrderV2> bad = batch;
  (*bad[1].LineItems)[0].Quantity = INFINITY;
  auto resp = client().PushOrders(Context::Background(), bad);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Message().starts_with("marshal orders: ")) << resp.error().Message();
  EXPECT_EQ(sim->Counts().pushRequests, 0);
}

TEST_F(ClientTest, RequestTimeLimit) {
  // Each answer would take 2 s. With a limit of 200 ms even five attempts end after about 5 x 200
  // ms = 1 s, as the waits between them are not slept, which leaves room below the 1500 ms checked
  // at the end.
  sim->AddFault({.endpoint = "push", .status = 0, .count = -1, .latency = 2s});
  auto t0 = std::chrono::steady_clock::now();
  auto resp = client("secret-token", "", 200ms).PushOrders(Context::Background(), batch);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Message().starts_with("push orders: ")) << resp.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
}

TEST_F(ClientTest, TestConnection) {
  EXPECT_TRUE(client().TestConnection(Context::Background()));
  auto log = sim->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/07.2025/orders/validate");
  EXPECT_EQ(log[0].bodyBytes, 2u);
  // The probe sends an empty batch to the validate path, so it exercises the token without
  // carrying any order.
  EXPECT_EQ(log[0].bodyHash, sim::VeltraBodyHash("[]"));
  EXPECT_TRUE(log[0].authorized);

  // A reachable host on a wrong path counts as reachable.
  EXPECT_TRUE(client("secret-token", sim->BaseURL() + "/elsewhere").TestConnection(Context::Background()));

  auto st = client("wrong").TestConnection(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "authentication failed (HTTP 401), check the access token");
  sim->AddFault({.endpoint = "validate", .status = 403});
  st = client().TestConnection(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "authentication failed (HTTP 403), check the access token");
  // A 400 still shows that the host answered and did not refuse the token, so the test of the
  // connection succeeds.
  sim->AddFault({.endpoint = "validate", .status = 400});
  EXPECT_TRUE(client().TestConnection(Context::Background()));

  sim->AddFault({.endpoint = "validate", .status = 503, .count = -1});
  st = client().TestConnection(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("could not reach Veltra: ")) << st.error().Message();
  EXPECT_TRUE(st.error().Message().ends_with("retriable HTTP 503")) << st.error().Message();
  sim->ClearFaults();

  // The address is read while the simulator still runs and passed on explicitly, because nothing
  // listens there after Stop.
  const std::string url = sim->BaseURL();
  sim->Stop();
  st = client("secret-token", url).TestConnection(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("could not reach Veltra: ")) << st.error().Message();
}

// The error text is taken from the body only if that is an object with a numeric status and a
// non-empty error, as in the 401 row. An empty error, a status given as text or an array leaves
// the body to be quoted as it is, trimmed at both ends and cut to 2048 bytes.
TEST(DescribeFailure, Cases) {
  struct Case {
    int status;
    std::string body;
    std::string want;
    bool unauthorized;
  } cases[] = {
      {401, R"({"status": 401, "error": "invalid token"})",
       "push orders: HTTP 401: veltra rejected the access token (unauthorized): invalid token", true},
      {403, "", "push orders: HTTP 403: veltra rejected the access token (unauthorized): ", true},
      {404, "\n  not here \t", "push orders: HTTP 404: not here", false},
      {422, R"({"status":422,"error":""})", R"(push orders: HTTP 422: {"status":422,"error":""})", false},
      {500, R"({"status":"bad","error":"x"})", R"(push orders: HTTP 500: {"status":"bad","error":"x"})", false},
      {502, R"(["error"])", R"(push orders: HTTP 502: ["error"])", false},
      {413, std::string(3000, 'a'), "push orders: HTTP 413: " + std::string(2048, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    http::Response r;
    r.status = c.status;
    r.body = c.body;
    Error e = describeFailure(r, "push orders");
    EXPECT_EQ(e.Message(), c.want);
    EXPECT_EQ(Is(e, ErrVeltraUnauthorized()), c.unauthorized);
  }
  // An envelope cut at 2048 bytes no longer reads as one.
  http::Response big;
  big.status = 400;
  // The closing quote and brace lie beyond byte 2048, so the part that is kept is not valid JSON
  // and is quoted raw.
  big.body = R"({"status":400,"error":")" + std::string(3000, 'x') + "\"}";
  EXPECT_EQ(describeFailure(big, "op").Message(), "op: HTTP 400: " + big.body.substr(0, 2048));
}

}  // namespace
}  // namespace tandril::veltra
