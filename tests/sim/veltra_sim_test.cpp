// Designated initializers leave the other fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "sim/veltra_sim.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace tandril::sim {
namespace {

using nlohmann::json;

constexpr const char* kPush = "/07.2025/orders/json?failedOrderIds=true";
constexpr const char* kValidate = "/07.2025/orders/validate";

// Each test starts with a fresh simulator that accepts the token "tok", and one client that is
// reused for all its requests. Rules, faults, counters and orders therefore begin empty in each
// test.
class VeltraSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = VeltraSim::Start({.token = "tok"});
    ASSERT_TRUE(s) << s.error().Message();
    sim = std::move(*s);
    client = std::make_unique<httplib::Client>("127.0.0.1", sim->Port());
  }

  // An empty token leaves the Authorization header out altogether, which is how the missing-token
  // case is made. The result is empty when no answer arrived, so it must be checked before it is
  // dereferenced wherever that can happen.
  httplib::Result post(const std::string& path, const std::string& body, const std::string& token = "tok") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return client->Post(path.c_str(), h, body, "application/json");
  }

  // The second line item has an empty sku on purpose: a rule on lineItems.*.sku finds it at index
  // 1. The text in extra goes in just before the closing brace, so it must begin with a comma.
  // order("A") has the order number N-A.
  static std::string order(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","orderNumber":"N-)" + id +
           R"(","customer":{"id":"C"},"lineItems":[{"sku":"S1"},{"sku":""}])" + extra + "}";
  }

  std::unique_ptr<VeltraSim> sim;
  // Members are destroyed in reverse order, so the client closes its connection before the
  // simulator goes away.
  std::unique_ptr<httplib::Client> client;
};

TEST_F(VeltraSimTest, AcceptsAndReplacesById) {
  auto first = "[" + order("A") + "," + order("B") + "]";
  auto r = post(kPush, first);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto body = json::parse(r->body);
  EXPECT_EQ(body["successfulOrderIds"], json({"A", "B"}));
  EXPECT_EQ(body["failedOrderIds"], json::array());
  EXPECT_EQ(body["errors"], json::array());

  // A second push of A replaces its payload exactly as sent.
  std::string a2 = R"({ "id" : "A", "note": "second"  })";
  r = post(kPush, "[\n" + a2 + "\n]");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto stored = sim->Order("A");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->payload, a2);
  EXPECT_EQ(stored->pushes, 2);
  EXPECT_EQ(sim->Order("B")->payload, order("B"));
  EXPECT_EQ(sim->OrderIds(), (std::vector<std::string>{"A", "B"}));
  // Acceptances are counted, not distinct orders: A and B in the first push and A again in the
  // second give 3, while only two ids are stored.
  EXPECT_EQ(sim->Counts().ordersAccepted, 3);
  EXPECT_EQ(sim->Counts().pushRequests, 2);
}

TEST_F(VeltraSimTest, TokenCheck) {
  // A null error marks the case that must succeed; its body is not compared.
  struct Case {
    std::string token;
    int want;
    const char* error;
  } cases[] = {{"", 401, "missing bearer token"}, {"wrong", 401, "invalid token"}, {"tok", 200, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    auto r = post(kPush, "[]", c.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.want);
    if (c.error) {
      EXPECT_EQ(json::parse(r->body), json({{"status", 401}, {"error", c.error}}));
    }
  }
  // The new token applies from the next request on, and the old one is refused. Together with the
  // missing and the wrong token above, that makes three unauthorized requests.
  sim->SetToken("new");
  EXPECT_EQ(post(kValidate, "[]", "tok")->status, 401);
  EXPECT_EQ(post(kValidate, "[]", "new")->status, 200);
  EXPECT_EQ(sim->Counts().unauthorized, 3);
}

TEST_F(VeltraSimTest, RulesAnswerInEveryForm) {
  // Each rule is tied to one order, so each error form shows up for exactly one id and G stays
  // untouched. The first two rules keep the default check, which trips on the empty sku; the
  // kAlways rules refuse whatever the field holds.
  sim->SetRules({
      {.field = "lineItems.*.sku", .form = VeltraErrorForm::kIndexedObject, .orderIds = {"A"}},
      {.field = "lineItems.*.sku", .form = VeltraErrorForm::kIndexedString, .orderIds = {"B"}},
      {.field = "lineItems",
       .check = VeltraCheck::kAlways,
       .message = "bad lines",
       .form = VeltraErrorForm::kOrderNumberObject,
       .orderIds = {"C"}},
      {.field = "customer.id",
       .check = VeltraCheck::kAlways,
       .form = VeltraErrorForm::kUnindexedString,
       .orderIds = {"D"}},
      {.check = VeltraCheck::kAlways, .form = VeltraErrorForm::kListedOnly, .orderIds = {"E"}},
      {.check = VeltraCheck::kAlways, .form = VeltraErrorForm::kUnlisted, .orderIds = {"F"}},
  });
  std::string batch = "[";
  for (const char* id : {"A", "B", "C", "D", "E", "F", "G"}) batch += order(id) + ",";
  // The loop leaves a comma after the last order. Overwriting it with the bracket closes the array
  // and keeps the JSON valid.
  batch.back() = ']';
  auto r = post(kPush, batch);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 207);
  auto body = json::parse(r->body);
  EXPECT_EQ(body["status"], "partial");
  EXPECT_EQ(body["successfulOrderIds"], json({"G"}));
  EXPECT_EQ(body["failedOrderIds"], json({"A", "B", "C", "D", "E"}));
  // A is at position 0 and its second line item is empty, hence 0.lineItems.1.sku; B gives items.1
  // in the same way. C is named by its order number, N-C, and D without any position. E is in the
  // failed list but has no error entry, and F appears in neither.
  EXPECT_EQ(body["errors"], json::parse(R"([
      {"id":"A","key":"0.lineItems.1.sku","message":"must not be empty","value":""},
      "items.1.lineItems.1.sku: must not be empty",
      {"id":"N-C","key":"lineItems","message":"bad lines"},
      "customer.id: refused"])"));
  EXPECT_EQ(sim->OrderIds(), std::vector<std::string>{"G"});
  // F counts as refused even though the answer never mentions it, so A to F make six.
  EXPECT_EQ(sim->Counts().ordersRefused, 6);

  // Without the query flag the push answer leaves the failed list out.
  r = post("/07.2025/orders/json", "[" + order("A") + "," + order("G") + "]");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 207);
  EXPECT_FALSE(json::parse(r->body).contains("failedOrderIds"));

  // All refused: 400; the validation endpoint stores nothing and answers 400.
  r = post(kPush, "[" + order("A") + "]");
  EXPECT_EQ(r->status, 400);
  // G is still stored from the pushes above. Without clearing, the count after the validation
  // could not show that validating stores nothing.
  sim->ClearOrders();
  r = post(kValidate, "[" + order("A") + "," + order("G") + "]");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(sim->OrderCount(), 0u);
}

TEST_F(VeltraSimTest, EqualsRuleAndMissingIds) {
  // The value to compare with is JSON text, so a string needs its own quotes inside the raw
  // literal.
  sim->SetRules({{.field = "financialStatus", .check = VeltraCheck::kEquals, .value = R"("cancelled")"}});
  // The four elements cover four outcomes: A is refused by the rule, B passes, the third has no id
  // and the fourth is no object. The last two have no id to list, so failedOrderIds holds only A,
  // and their errors are found by position, 2.id and 3.
  auto r = post(kPush, R"([{"id":"A","financialStatus":"cancelled"},{"id":"B","financialStatus":"paid"},{"x":1},7])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 207);
  auto body = json::parse(r->body);
  EXPECT_EQ(body["successfulOrderIds"], json({"B"}));
  EXPECT_EQ(body["failedOrderIds"], json({"A"}));
  EXPECT_EQ(body["errors"], json::parse(R"([
      {"id":"A","key":"0.financialStatus","message":"is not accepted","value":"cancelled"},
      {"id":"","key":"2.id","message":"must not be empty"},
      {"id":"","key":"3","message":"must be an order object"}])"));
}

TEST_F(VeltraSimTest, BadBodies) {
  // The bodies are an object in place of an array, a cut-off array, stray text after an element
  // and a misspelt literal. The last case has a valid body and fails on its content type alone.
  struct Case {
    std::string body, contentType;
    int want;
  } cases[] = {
      {"{}", "application/json", 400},
      {"[1,", "application/json", 400},
      {R"([{"id":"A"} x])", "application/json", 400},
      {R"([{"id": tru}])", "application/json", 400},
      {"[]", "text/plain", 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The request goes out directly because post() always sends application/json.
    auto r = client->Post(kPush, {{"Authorization", "Bearer tok"}}, c.body, c.contentType.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.want);
    EXPECT_EQ(json::parse(r->body)["status"], c.want);
  }
  // A known path with the wrong method gives 405, an unknown path 404.
  EXPECT_EQ(client->Get("/07.2025/orders/json")->status, 405);
  EXPECT_EQ(post("/nowhere", "[]")->status, 404);
}

TEST_F(VeltraSimTest, FaultsForTheNextRequests) {
  // The count is used up per matching request. The validate requests below leave both push faults
  // in place, and the push faults do not touch validate.
  sim->AddFault({.endpoint = "push", .status = 503, .count = 2, .retryAfter = 1});
  sim->AddFault({.endpoint = "validate", .status = 413, .count = 1});
  auto r = post(kValidate, "[]");
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(json::parse(r->body), json({{"status", 413}, {"error", "Payload Too Large"}}));
  EXPECT_EQ(post(kValidate, "[]")->status, 200);

  // Faults come before the token check, as at a gateway.
  r = post(kPush, "[]", "wrong");
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->get_header_value("Retry-After"), "1");
  EXPECT_EQ(post(kPush, "[]")->status, 503);
  // The first two pushes used up the fault, so the third is handled normally and the list of
  // faults is empty. Two faulted pushes and one faulted validation make three.
  EXPECT_EQ(post(kPush, "[]")->status, 200);
  EXPECT_TRUE(sim->Faults().empty());
  EXPECT_EQ(sim->Counts().faulted, 3);

  // A count of -1 is never used up: three pushes get the same answer and the fault is still
  // listed, until ClearFaults() removes it. The given body replaces the usual JSON error.
  sim->AddFault({.status = 429, .count = -1, .body = "slow down"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(kPush, "[]")->body, "slow down");
  ASSERT_EQ(sim->Faults().size(), 1u);
  sim->ClearFaults();
  EXPECT_EQ(post(kPush, "[]")->status, 200);
}

TEST_F(VeltraSimTest, LatencyFault) {
  // Status 0 means delay only: the request waits and is then handled as usual, here with 200.
  sim->AddFault({.status = 0, .latency = std::chrono::milliseconds(150)});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(post(kPush, "[]")->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
}

TEST_F(VeltraSimTest, RequestLog) {
  std::string body = "[" + order("A") + "]";
  post(kPush, body);
  post(kValidate, "[]", "bad");
  auto log = sim->Requests();
  ASSERT_EQ(log.size(), 2u);
  // Sequence numbers start at 1, and a refused request is logged like an accepted one. The size
  // and the hash cover the whole request body, not single orders.
  EXPECT_EQ(log[0].seq, 1);
  EXPECT_EQ(log[0].endpoint, "push");
  EXPECT_EQ(log[0].query, "failedOrderIds=true");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_TRUE(log[0].authorized);
  EXPECT_EQ(log[0].bodyBytes, body.size());
  EXPECT_EQ(log[0].bodyHash, VeltraBodyHash(body));
  EXPECT_EQ(log[0].orders, 1);
  EXPECT_EQ(log[1].endpoint, "validate");
  EXPECT_EQ(log[1].status, 401);
  EXPECT_FALSE(log[1].authorized);
  // lastSeq links a stored order to the log entry of the push that last wrote it.
  EXPECT_EQ(sim->Order("A")->lastSeq, 1);
}

TEST_F(VeltraSimTest, ControlAPI) {
  auto put = [&](const char* path, const std::string& body) { return client->Put(path, body, "application/json"); };
  auto r = put("/_sim/rules", R"([{"field":"customer.id","form":"indexedString"}])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(sim->Rules().size(), 1u);
  EXPECT_EQ(sim->Rules()[0].form, VeltraErrorForm::kIndexedString);
  // A refused rule list leaves the earlier one in force: the push further down is still judged by
  // the customer.id rule.
  EXPECT_EQ(put("/_sim/rules", R"([{"form":"nonsense"}])")->status, 400);
  // This replaces the usual 207 for partial answers, so the mixed push below returns 200 although
  // one of its orders is refused.
  EXPECT_EQ(client->Post("/_sim/rules/statuses", R"({"partialStatus":200})", "application/json")->status, 200);

  r = client->Post("/_sim/faults", R"({"endpoint":"push","status":500,"count":1})", "application/json");
  EXPECT_EQ(json::parse(r->body).size(), 1u);
  EXPECT_EQ(post(kPush, "[]")->status, 500);

  // Partial answer with the changed status.
  r = post(kPush, "[" + order("A") + R"(,{"id":"B","customer":{"id":""}}])");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["errors"], json({"items.1.customer.id: must not be empty"}));

  r = client->Get("/_sim/orders");
  EXPECT_EQ(json::parse(r->body), json({{"count", 1}, {"ids", {"A"}}}));
  r = client->Get("/_sim/orders/A");
  EXPECT_EQ(r->status, 200);
  // The body is the stored payload itself, so the number of pushes travels in a header.
  EXPECT_EQ(r->body, order("A"));
  EXPECT_EQ(r->get_header_value("X-Sim-Pushes"), "1");
  EXPECT_EQ(client->Get("/_sim/orders/nope")->status, 404);

  r = client->Get("/_sim/counts");
  auto counts = json::parse(r->body);
  // The push answered by the fault counts as a push request too. Control calls are not logged,
  // which leaves two entries in the request log.
  EXPECT_EQ(counts["pushRequests"], 2);
  EXPECT_EQ(counts["faulted"], 1);
  EXPECT_EQ(counts["ordersRefused"], 1);
  EXPECT_EQ(json::parse(client->Get("/_sim/requests")->body).size(), 2u);

  EXPECT_EQ(client->Post("/_sim/token", R"({"token":"t2"})", "application/json")->status, 200);
  EXPECT_EQ(post(kPush, "[]")->status, 401);
  // Reset drops the orders and rules and also undoes the token change, so "tok" works again.
  EXPECT_EQ(client->Post("/_sim/reset", "", "application/json")->status, 200);
  EXPECT_EQ(post(kPush, "[]")->status, 200);  // the token of the options again
  EXPECT_EQ(sim->OrderCount(), 0u);
  EXPECT_TRUE(sim->Rules().empty());
  EXPECT_EQ(client->Get("/_sim/nothing")->status, 404);
}

TEST_F(VeltraSimTest, StopDoesNotWaitForIdleConnections) {
  client->set_keep_alive(true);
  ASSERT_EQ(post(kPush, "[]")->status, 200);  // leaves an idle keep-alive connection
  auto t0 = std::chrono::steady_clock::now();
  sim->Stop();
  // The open connection would otherwise keep a server thread waiting for a next request. The limit
  // shows that Stop() does not sit that out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  sim->Stop();  // idempotent
}

// A thousand orders with 2000 bytes of padding each make a single request of more than 2 MB, which
// has to be accepted whole.
TEST_F(VeltraSimTest, LargeBatch) {
  std::string body = "[";
  for (int i = 0; i < 1000; ++i)
    body += order("O" + std::to_string(i), R"(,"pad":")" + std::string(2000, 'x') + "\"") + ",";
  body.back() = ']';
  auto r = post(kPush, body);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(sim->OrderCount(), 1000u);
}

}  // namespace
}  // namespace tandril::sim
