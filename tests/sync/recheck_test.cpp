// The re-check of recent orders and deletion detection against JtlSim and
// VeltraSim, with the engine's real store.
#include <nlohmann/json.hpp>

#include "engine_fixture.h"
#include "veltra/order_json.h"

namespace tandril::sync {
namespace {

using fixture::EngineFixture;
using namespace std::chrono_literals;

// Key of the simulator's counter for line item reads. A counter of 0 shows that a cycle decided
// from the order list alone.
constexpr const char* lineItemRoute = "v1/salesOrders/{id}/lineitems";

// A shop whose orders all lie inside the 90-day re-check window, sent once.
class RecheckTest : public EngineFixture {
 protected:
  // Starts a shop with orders between 60 days and one day old and runs the first sync, so each
  // order has been pushed once when a test begins. JtlSim's counters are then reset and count just
  // what the test causes. VeltraSim's are not, so a test that compares push requests has to note
  // the value beforehand.
  void startSynced(int64_t orders, const std::string& prefix = "") {
    auto now = FromSystem(std::chrono::system_clock::now());
    shopFrom = now.Add(-std::chrono::hours(24 * 60));
    shopTo = now.Add(-std::chrono::hours(24));
    start(orders, 1000, prefix);
    engine->runCycle(ctx);
    ASSERT_EQ(veltraSim->OrderCount(), static_cast<size_t>(orders));
    jtlSim->ResetCounters();
  }
  // Takes the bare JTL id and adds the prefix itself. 1 means the first sync only, 2 one more push
  // since, and 0 that Veltra does not hold the order.
  int64_t pushesOf(int64_t jtlID, const std::string& prefix = "") {
    auto o = veltraSim->Order(prefix + std::to_string(jtlID));
    return o ? o->pushes : 0;
  }
  // Takes the id as Veltra knows it, prefix included; an order Veltra does not hold gives a null
  // JSON value.
  nlohmann::json payloadOf(const std::string& id) {
    auto o = veltraSim->Order(id);
    return o ? nlohmann::json::parse(o->payload) : nlohmann::json();
  }
  // Skips lines without a SKU, since the caller edits the SKU. 0 means that no line qualified, so
  // callers must check for it.
  int64_t firstLineID(int64_t orderID) {
    auto text = jtlSim->LineItemsJSON(orderID);
    EXPECT_TRUE(text);
    auto lines = nlohmann::json::parse(*text);
    for (const auto& l : lines)
      if (!l["sKU"].get<std::string>().empty()) return l["id"].get<int64_t>();
    return 0;
  }
  int64_t storedRows() {
    return *handle->With(ctx, [](store::Conn& c) -> Result<int64_t> {
      auto r = c.QueryRow("SELECT COUNT(*) FROM order_hashes");
      if (!r) return std::unexpected(r.error());
      return r->Int(0);
    });
  }
};

TEST_F(RecheckTest, NothingChangedFetchesNoLineItemsAndSendsNothing) {
  startSynced(60);
  const auto pushesBefore = veltraSim->Counts().pushRequests;
  log::Capture logs;
  engine->runCycle(ctx);
  EXPECT_EQ(jtlSim->Counter(lineItemRoute), 0);
  EXPECT_EQ(veltraSim->Counts().pushRequests, pushesBefore);
  EXPECT_TRUE(logs.Find("recheck complete").empty());
  // Without this flag the loop would pass just as well if no re-check record had been logged at
  // all.
  bool sawRecheck = false;
  for (const auto& r : logs.Find("tier-1 change detection")) {
    if (r.Text("phase") != "recheck") continue;
    sawRecheck = true;
    EXPECT_EQ(r.Text("line_item_fetches"), "0");
    EXPECT_EQ(r.Text("skipped_unchanged"), r.Text("orders_seen"));
  }
  EXPECT_TRUE(sawRecheck);
  EXPECT_EQ(engine->LastStatus().Status, SyncState::Idle);
}

TEST_F(RecheckTest, EditsInJtlAreSentOnceEach) {
  startSynced(80);
  // Each edit gets an order of its own by position, so a push count of 2 can be traced to one kind
  // of change. Position 3 is the cancelled one.
  auto open = jtlSim->FindOrders("open", 6);
  ASSERT_GE(open.size(), 6u);
  struct edit {
    const char* what;
    std::function<bool(int64_t)> apply;
  };
  std::vector<edit> edits = {
      {"paid", [&](int64_t id) { return bool(jtlSim->Pay(id)); }},
      {"shipped", [&](int64_t id) { return bool(jtlSim->Ship(id)); }},
      {"paid and delivered", [&](int64_t id) { return jtlSim->Pay(id) && jtlSim->Ship(id); }},
      {"cancelled", [&](int64_t id) { return bool(jtlSim->Cancel(id)); }},
      {"returned", [&](int64_t id) { return bool(jtlSim->AddReturn(id, {})); }},
      {"credited", [&](int64_t id) { return bool(jtlSim->AddCreditNote(id, {})); }},
  };
  for (size_t i = 0; i < edits.size(); ++i) ASSERT_TRUE(edits[i].apply(open[i])) << edits[i].what;

  engine->runCycle(ctx);
  for (size_t i = 0; i < edits.size(); ++i) EXPECT_EQ(pushesOf(open[i]), 2) << edits[i].what;
  EXPECT_EQ(veltraSim->Order(std::to_string(open[3]))->payload.find("\"cancelled\"") != std::string::npos, true);

  // Reset between the cycles, because the cycle before had to read line items for the changed
  // orders.
  jtlSim->ResetCounters();
  engine->runCycle(ctx);
  for (size_t i = 0; i < edits.size(); ++i) EXPECT_EQ(pushesOf(open[i]), 2) << edits[i].what << " sent again";
  EXPECT_EQ(jtlSim->Counter(lineItemRoute), 0) << "finished and unchanged orders need no line items";
}

TEST_F(RecheckTest, LineEditWithoutListChangeWaitsForTheSweep) {
  tweak = [](config::Config& c) { c.Sync.PollInterval = 24h; };  // a poll as long as the sweep sweeps everything due
  startSynced(30);
  auto id = jtlSim->FindOrders("open", 1).at(0);
  auto line = firstLineID(id);
  ASSERT_NE(line, 0);
  sim::LineEdit e;
  e.sku = "CORRECTED-SKU";
  ASSERT_TRUE(jtlSim->EditLine(id, line, e));

  engine->runCycle(ctx);
  EXPECT_EQ(pushesOf(id), 1) << "the list shows no change and the order was checked just now";

  // Makes the rows due without waiting a day. With poll and sweep both at 24 hours, one cycle's
  // share is the whole set, so the edited order is sure to be read.
  exec("UPDATE order_hashes SET last_full_check_at = '2000-01-01 00:00:00'");
  engine->runCycle(ctx);
  EXPECT_EQ(pushesOf(id), 2) << "the sweep reads the lines and finds the new SKU";
  EXPECT_NE(veltraSim->Order(std::to_string(id))->payload.find("CORRECTED-SKU"), std::string::npos);
}

TEST_F(RecheckTest, SweepBudgetSpreadsUnchangedOrdersOverTheInterval) {
  startSynced(80);  // one-hour poll, 24-hour sweep
  // Every stored order still open and due for the sweep.
  exec(
      "UPDATE order_hashes SET last_full_check_at = '2000-01-01 00:00:00', order_status = 0, delivery_status = 0, "
      "is_cancelled = 0");
  // Counts by the same rule the store uses for unfinished orders: not cancelled, and not both paid
  // and delivered.
  const auto candidates = *handle->With(ctx, [](store::Conn& c) -> Result<int64_t> {
    auto r = c.QueryRow(
        "SELECT COUNT(*) FROM order_hashes WHERE is_cancelled = 0 AND NOT (order_status = 2 AND delivery_status = 1)");
    if (!r) return std::unexpected(r.error());
    return r->Int(0);
  });
  // Above 24 candidates the share of one cycle is more than one order, so the rounding below is
  // really put to the test.
  ASSERT_GT(candidates, 24);
  // The re-check is called on its own instead of through runCycle, so that the line item counter
  // holds no reads from other steps. Returns are fetched first because the re-check takes them as
  // input.
  CycleRefunds refunds(engine->fetchReturns(ctx));
  auto pushed = engine->recheckOrders(ctx, refunds);
  ASSERT_TRUE(pushed) << pushed.error().Message();
  // The orders were due but not changed: their lines are read, the result matches what was sent,
  // and nothing goes out.
  EXPECT_EQ(*pushed, 0);
  // One poll in 24 covers a twenty-fourth of the candidates, rounded up: for 80 that is (80 + 23)
  // / 24 = 4 orders. Rounding down would leave 8 of the 80 over after a day.
  EXPECT_EQ(jtlSim->Counter(lineItemRoute), (candidates + 23) / 24);
}

TEST_F(RecheckTest, DeletedOrderArrivesCancelledWithItsLastLines) {
  startSynced(20, "shopA-");
  auto id = jtlSim->FindOrders("open", 1).at(0);
  const std::string vid = "shopA-" + std::to_string(id);
  // Has to be read before the cycle, since the cancellation replaces this payload in Veltra.
  auto before = payloadOf(vid);
  ASSERT_TRUE(jtlSim->Delete(id));

  log::Capture logs;
  engine->runCycle(ctx);
  auto after = payloadOf(vid);
  EXPECT_EQ(after["financialStatus"], "cancelled");
  EXPECT_EQ(after["shipmentStatus"], "cancelled");
  EXPECT_TRUE(after.contains("cancelledAt"));
  // The order can no longer be read from JTL, so lines, shipping and customer must come from the
  // payload stored at the last push.
  EXPECT_EQ(after["lineItems"], before["lineItems"]);
  EXPECT_EQ(after["shipping"], before["shipping"]);
  EXPECT_EQ(after["customer"], before["customer"]);
  EXPECT_EQ(storedRows(), 19) << "the deleted order's row is removed";
  ASSERT_EQ(logs.Find("recheck complete").size(), 1u);
  EXPECT_EQ(logs.Find("recheck complete")[0].Text("deleted"), "1");

  engine->runCycle(ctx);
  // With its row gone, the order is no longer missing from the list in the next cycle, so the
  // count stays at the first sync plus one cancellation.
  EXPECT_EQ(veltraSim->Order(vid)->pushes, 2) << "a confirmed deletion is sent once";
}

TEST_F(RecheckTest, DeletionDetectionWaitsForTheImport) {
  startSynced(10);
  auto id = jtlSim->OrderIds().at(0);
  ASSERT_TRUE(jtlSim->Delete(id));
  // While the import is running, an order absent from the list proves nothing yet. The row has to
  // stay, or the deletion could not be found later.
  setImportPhase("backfill");
  CycleRefunds none;
  ASSERT_TRUE(engine->recheckOrders(ctx, none));
  EXPECT_EQ(pushesOf(id), 1);
  EXPECT_EQ(storedRows(), 10);
}

TEST_F(RecheckTest, OnlyANotFoundAnswerConfirmsADeletion) {
  startSynced(5);
  auto ids = jtlSim->OrderIds();
  // Rows the list does not show: an order that still exists, a deleted one, and an
  // id that is not a number.
  ASSERT_TRUE(jtlSim->Delete(ids[1]));
  // The far future date keeps this row inside the window whatever the current day is.
  exec("INSERT INTO order_hashes (order_id, hash, jtl_created_at) VALUES ('abc', 'h', '2999-01-01 00:00:00')");
  auto windowStart = FromSystem(std::chrono::system_clock::now()).Add(-std::chrono::hours(24 * 90));
  std::set<std::string> listed;
  for (auto id : ids) listed.insert(std::to_string(id));
  listed.erase(std::to_string(ids[0]));  // filtered out, but readable by id
  listed.erase(std::to_string(ids[1]));

  log::Capture logs;
  auto confirmed = engine->detectDeletions(ctx, listed, windowStart);
  ASSERT_TRUE(confirmed) << confirmed.error().Message();
  // Both ids[0] and ids[1] are absent from the list; the lookup by id tells them apart, and ids[0]
  // still answers.
  EXPECT_EQ(*confirmed, std::vector<std::string>{std::to_string(ids[1])});
  EXPECT_EQ(logs.Find("skipping deletion check for non-numeric order id").size(), 1u);
  EXPECT_TRUE(logs.Find("failed to confirm deletion, skipping").empty());

  // A JTL-Wawi that cannot answer confirms nothing.
  sim::Fault f;
  f.route = "v1/salesOrders/{id}";
  f.status = 403;
  f.count = -1;
  jtlSim->AddFault(f);
  // Same rows and same list as before: ids[1], confirmed a moment ago, is not reported now,
  // because a 403 does not say that the order is gone.
  confirmed = engine->detectDeletions(ctx, listed, windowStart);
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(confirmed->empty());
  EXPECT_FALSE(logs.Find("failed to confirm deletion, skipping").empty());
}

TEST_F(RecheckTest, CancellationsFallBackToTheMinimalRecordPerOrder) {
  startSynced(3);
  auto ids = jtlSim->OrderIds();
  const std::string kept = std::to_string(ids[0]), empty = std::to_string(ids[1]), broken = std::to_string(ids[2]);
  exec("UPDATE order_hashes SET last_payload_json = '' WHERE order_id = '" + empty + "'");
  exec("UPDATE order_hashes SET last_payload_json = '{not json' WHERE order_id = '" + broken + "'");

  log::Capture logs;
  // Four sources in one call: a usable payload, an empty one, one that does not parse, and an id
  // without a row. The result keeps the order of the ids, which the index checks below rely on.
  auto out = engine->buildCancelledOrders(ctx, {kept, empty, broken, "999999"});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FALSE(out[0].LineItems->empty()) << "the last payload keeps its lines";
  EXPECT_EQ(out[0].FinancialStatus, "cancelled");
  EXPECT_EQ(out[0].CancelledAt, out[0].UpdatedAt);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(out[i].LineItems->empty()) << i;
    EXPECT_EQ(out[i].PaymentGatewayName, "cancelled") << i;
  }
  EXPECT_EQ(out[3].ID, "999999");
  // Only the payload that fails to parse is logged; an empty or absent one leads to the minimal
  // record without this message.
  EXPECT_EQ(logs.Find("failed to unmarshal stored payload for cancelled order, using minimal").size(), 1u);
}

TEST(MinimalCancelledOrder, IdUnderWhichTheOrderWasSent) {
  struct {
    std::string prefix, id, wantID;
  } cases[] = {{"shopA-", "4711", "shopA-4711"}, {"", "4711", "4711"}};
  for (const auto& c : cases) {
    auto out = buildMinimalCancelledOrders({c.id}, c.prefix, 1714521600);
    ASSERT_EQ(out.size(), 1u);
    const auto& o = out[0];
    EXPECT_EQ(o.ID, c.wantID);
    // The prefix belongs to the order's id alone; the customer keeps the bare JTL id.
    EXPECT_EQ(o.Customer.ID, "4711");
    EXPECT_EQ(o.CreatedAt, 1714521600);
    auto json = veltra::MarshalOrder(o);
    ASSERT_TRUE(json);
    auto j = nlohmann::json::parse(*json);
    // The lists have to be written as [] even when empty, not as null or left out.
    EXPECT_EQ(j["lineItems"], nlohmann::json::array()) << *json;
    EXPECT_EQ(j["refundedLineItems"], nlohmann::json::array()) << *json;
    EXPECT_EQ(j["currencyCodeIso3Letter"], "EUR");
    EXPECT_EQ(j["financialStatus"], "cancelled");
    EXPECT_EQ(j["paymentMethodName"], "cancelled");
  }
}

}  // namespace
}  // namespace tandril::sync
