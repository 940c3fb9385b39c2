// Returns in the steady-state cycle: only the returns of the orders a cycle lists
// have their lines read, and the result is the same as reading every return.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "engine_fixture.h"

namespace tandril::sync {
namespace {

using fixture::EngineFixture;
using namespace std::chrono_literals;

constexpr const char* returnLinesRoute = "v1/returns/{id}/lineitems";

// Everything a cycle leaves behind: each order_hashes row and each payload Veltra
// holds. updatedAt and a cancelled order's cancelledAt are the moment of mapping,
// so they are left out.
struct Snapshot {
  std::map<std::string, std::vector<std::string>> rows;
  std::map<std::string, std::string> veltra;
};

std::string withoutMappingTime(const std::string& payload) {
  if (payload.empty()) return payload;
  auto j = nlohmann::json::parse(payload);
  j.erase("updatedAt");
  j.erase("cancelledAt");
  return j.dump();
}

// A shop over 300 days: about a third of its orders, and of its returns, lie
// inside the 90-day re-check window.
class SteadyRefundsTest : public EngineFixture {
 protected:
  void SetUp() override {
    now = FromSystem(std::chrono::system_clock::now());
    shopFrom = now.Add(-std::chrono::hours(24 * 300));
    shopTo = now.Add(-std::chrono::hours(24));
  }
  // Created well inside or well outside the window (away from its edge).
  std::vector<int64_t> ordersInside() { return jtlSim->OrderIds(now.Add(-std::chrono::hours(24 * 88))); }
  std::vector<int64_t> ordersOutside() {
    std::vector<int64_t> out;
    const auto inside = jtlSim->OrderIds(now.Add(-std::chrono::hours(24 * 92)));
    const std::set<int64_t> recent(inside.begin(), inside.end());
    for (auto id : jtlSim->OrderIds())
      if (!recent.contains(id)) out.push_back(id);
    return out;
  }
  std::vector<int64_t> returnsOf(const std::vector<int64_t>& orders) {
    std::vector<int64_t> out;
    for (auto id : orders)
      for (auto r : jtlSim->ReturnsOf(id)) out.push_back(r);
    return out;
  }
  // An order inside the window that the re-check still looks at.
  int64_t openOrderInside(size_t skip = 0) {
    const auto inside = ordersInside();
    const std::set<int64_t> recent(inside.begin(), inside.end());
    for (auto id : jtlSim->FindOrders("open", 10000))
      if (recent.contains(id) && jtlSim->ReturnsOf(id).empty() && skip-- == 0) return id;
    ADD_FAILURE() << "no open order inside the window";
    return 0;
  }
  int64_t firstProductLine(int64_t orderID) {
    auto lines = nlohmann::json::parse(*jtlSim->LineItemsJSON(orderID));
    const bool vendor = shapes == sim::Shapes::kVendor;
    for (const auto& l : lines)
      if (!l.at(vendor ? "Sku" : "sKU").get<std::string>().empty()) return l.at(vendor ? "Id" : "id").get<int64_t>();
    return 0;
  }
  sim::NewReturn returnWithReason(int64_t orderID, int64_t reason) {
    sim::NewReturn r;
    r.lines.push_back({firstProductLine(orderID), 0, true, reason, "passt nicht"});
    return r;
  }
  Snapshot snapshot() {
    Snapshot s;
    EXPECT_TRUE(handle->With(ctx, [&](store::Conn& c) -> Status {
      auto r = c.Prepare(
          "SELECT order_id, hash, tier1_hash, order_status, delivery_status, is_cancelled, jtl_created_at, "
          "last_payload_json FROM order_hashes");
      if (!r) return std::unexpected(r.error());
      for (;;) {
        auto has = r->Next();
        if (!has) return std::unexpected(has.error());
        if (!*has) return {};
        auto payload = store::StoredPayload(*r, 7);
        if (!payload) return std::unexpected(payload.error());
        s.rows[r->Text(0)] = {
            r->Text(1), r->Text(2), r->Text(3), r->Text(4), r->Text(5), r->Text(6), withoutMappingTime(*payload)};
      }
    }));
    for (const auto& id : veltraSim->OrderIds()) s.veltra[id] = withoutMappingTime(veltraSim->Order(id)->payload);
    return s;
  }
  // Stops the engine and both simulators and empties the data folder.
  void stopAll() {
    engine.reset();
    if (handle) (void)handle->Close();
    handle.reset();
    if (jtlSim) jtlSim->Stop();
    if (veltraSim) veltraSim->Stop();
    for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
  }

  Time now;
};

// The same shop and the same changes, synced once reading every return's lines and
// once only those of the listed orders: every stored fingerprint, tier-1 state and
// payload, and every payload Veltra holds, is the same. The changes include parcels
// handed back for several orders at once, which the vendor's shapes answer as one
// return without an order id: only its lines name the orders it refunds.
class SteadyRefundsBothWays : public SteadyRefundsTest, public ::testing::WithParamInterface<sim::Shapes> {
 protected:
  struct Run {
    Snapshot after;
    int64_t returnReads = 0;
    int64_t parcelReads = 0;  // of the parcel of an order inside the window and one outside
  };

  Run run(bool readAll) {
    Run out;
    shapes = GetParam();
    start(300);
    engine->SetReadAllReturnLines(readAll);
    engine->runCycle(ctx);  // the whole history as new orders
    EXPECT_EQ(veltraSim->OrderCount(), 300u);

    // Inside the window: a return on an open order, a return plus a credit note
    // (which borrows the return's reason) on another, a payment on a third.
    const int64_t returned = openOrderInside(0), credited = openOrderInside(1), paid = openOrderInside(2),
                  parcelled = openOrderInside(3), parcelCredited = openOrderInside(4);
    EXPECT_TRUE(jtlSim->AddReturn(returned, returnWithReason(returned, 3)));
    EXPECT_TRUE(jtlSim->AddReturn(credited, returnWithReason(credited, 5)));
    EXPECT_TRUE(jtlSim->AddCreditNote(credited, {}));
    EXPECT_TRUE(jtlSim->Pay(paid));
    // Outside the window: a return that no steady-state cycle needs.
    const auto outside = ordersOutside();
    const int64_t old = outside.at(7);
    EXPECT_TRUE(jtlSim->AddReturn(old, returnWithReason(old, 2)));
    // One parcel for an order inside the window and one outside, and one for two
    // orders outside.
    auto parcel = jtlSim->AddReturn(parcelled, returnWithReason(parcelled, 1));
    EXPECT_TRUE(parcel);
    auto withParcel = [&](int64_t order, int64_t reason, int64_t first) {
      auto r = returnWithReason(order, reason);
      r.parcelOf = first;
      EXPECT_TRUE(jtlSim->AddReturn(order, r));
    };
    withParcel(outside.at(9), 2, *parcel);
    auto oldParcel = jtlSim->AddReturn(outside.at(11), returnWithReason(outside.at(11), 3));
    EXPECT_TRUE(oldParcel);
    withParcel(outside.at(12), 4, *oldParcel);
    // New orders, one returned and one credited at once; the third handed back in
    // one parcel with an order inside the window that also gets a credit note
    // (which borrows the parcel's reason).
    auto added = jtlSim->AddOrders(3);
    EXPECT_TRUE(added);
    EXPECT_TRUE(jtlSim->AddReturn(added->at(0), returnWithReason(added->at(0), 4)));
    EXPECT_TRUE(jtlSim->AddCreditNote(added->at(1), {}));
    auto newParcel = jtlSim->AddReturn(added->at(2), returnWithReason(added->at(2), 1));
    EXPECT_TRUE(newParcel);
    withParcel(parcelCredited, 5, *newParcel);
    EXPECT_TRUE(jtlSim->AddCreditNote(parcelCredited, {}));

    jtlSim->ResetCounters();
    engine->runCycle(ctx);
    EXPECT_EQ(veltraSim->OrderCount(), 303u);
    out.after = snapshot();
    out.returnReads = jtlSim->Counter(returnLinesRoute);
    const auto parcelIDs = jtlSim->ReturnsOf(parcelled);
    EXPECT_EQ(parcelIDs.size(), 1u);
    if (!parcelIDs.empty()) out.parcelReads = jtlSim->CounterFor(returnLinesRoute, parcelIDs[0]);
    // The changes reached Veltra with their refunds.
    for (int64_t id : {returned, credited, parcelled, parcelCredited, added->at(0), added->at(1), added->at(2)}) {
      auto payload = nlohmann::json::parse(veltraSim->Order(std::to_string(id))->payload);
      EXPECT_FALSE(payload.value("refundedLineItems", nlohmann::json::array()).empty()) << id;
    }
    stopAll();
    return out;
  }
};

TEST_P(SteadyRefundsBothWays, ReadingOnlyTheListedOrdersReturnsChangesNoPayloadOrFingerprint) {
  const Run all = run(true);
  const Run listed = run(false);
  EXPECT_LT(listed.returnReads, all.returnReads);
  EXPECT_EQ(listed.parcelReads, 1) << "the parcel's lines are read once";
  ASSERT_EQ(listed.after.rows.size(), all.after.rows.size());
  for (const auto& [id, row] : all.after.rows) {
    auto it = listed.after.rows.find(id);
    ASSERT_NE(it, listed.after.rows.end()) << id;
    EXPECT_EQ(it->second, row) << "order_hashes row of " << id;
  }
  ASSERT_EQ(listed.after.veltra.size(), all.after.veltra.size());
  for (const auto& [id, payload] : all.after.veltra) EXPECT_EQ(listed.after.veltra.at(id), payload) << id;
}

INSTANTIATE_TEST_SUITE_P(Shapes, SteadyRefundsBothWays, ::testing::Values(sim::Shapes::kDefault, sim::Shapes::kVendor),
                         [](const auto& info) { return std::string(sim::ShapesName(info.param)); });

TEST_F(SteadyRefundsTest, ReturnsOfOrdersOutsideTheWindowAreNeverReadInASteadyCycle) {
  start(300);
  engine->runCycle(ctx);
  ASSERT_EQ(veltraSim->OrderCount(), 300u);
  const auto outsideOrders = ordersOutside();
  const int64_t old = outsideOrders.at(3);
  ASSERT_TRUE(jtlSim->AddReturn(old, {}));
  auto added = jtlSim->AddOrders(2);
  ASSERT_TRUE(added);
  ASSERT_TRUE(jtlSim->AddReturn(added->at(1), {}));

  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    jtlSim->ResetCounters();
    engine->runCycle(ctx);
    const auto outside = returnsOf(outsideOrders);
    ASSERT_FALSE(outside.empty());
    for (auto r : outside) EXPECT_EQ(jtlSim->CounterFor(returnLinesRoute, r), 0) << "return " << r;
    // Each return of a listed order is read once, even where the new-order list and
    // the window list both name its order.
    const auto inside = returnsOf(ordersInside());
    ASSERT_FALSE(inside.empty());
    for (auto r : inside) EXPECT_EQ(jtlSim->CounterFor(returnLinesRoute, r), 1) << "return " << r;
    EXPECT_EQ(jtlSim->CounterFor(returnLinesRoute, jtlSim->ReturnsOf(added->at(1)).at(0)), 1);
  }
  EXPECT_EQ(veltraSim->OrderCount(), 302u);
  auto payload = nlohmann::json::parse(veltraSim->Order(std::to_string(added->at(1)))->payload);
  EXPECT_FALSE(payload.value("refundedLineItems", nlohmann::json::array()).empty());
}

// A return whose lines cannot be read leaves out that return only; the others are
// read in parallel as usual and the cycle completes.
TEST_F(SteadyRefundsTest, AReturnThatCannotBeReadSkipsOnlyThatReturn) {
  start(300);
  engine->runCycle(ctx);
  const int64_t brokenOrder = openOrderInside(0), fine = openOrderInside(1);
  auto broken = jtlSim->AddReturn(brokenOrder, {});
  ASSERT_TRUE(broken);
  ASSERT_TRUE(jtlSim->AddReturn(fine, {}));
  sim::Fault gone;
  gone.route = returnLinesRoute;
  gone.status = 404;
  gone.count = -1;
  gone.match = fmt::format("/{}/", *broken);
  jtlSim->AddFault(gone);
  auto pushesOf = [&](int64_t id) { return veltraSim->Order(std::to_string(id))->pushes; };
  auto refunded = [&](int64_t id) {
    auto payload = nlohmann::json::parse(veltraSim->Order(std::to_string(id))->payload);
    return !payload.value("refundedLineItems", nlohmann::json::array()).empty();
  };

  log::Capture logs;
  engine->runCycle(ctx);
  auto skipped = logs.Find("failed to fetch return line items \xE2\x80\x94 skipping return");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].Text("return_id"), std::to_string(*broken));
  EXPECT_NE(skipped[0].Text("err").find("HTTP 404"), std::string::npos) << skipped[0].Text("err");
  EXPECT_EQ(logs.Find("sync cycle complete").size(), 1u);
  EXPECT_EQ(pushesOf(brokenOrder), 1) << "without its return the order looks unchanged";
  EXPECT_EQ(pushesOf(fine), 2);
  EXPECT_TRUE(refunded(fine));

  // Once readable, the next cycle sees the order changed and sends its refund.
  jtlSim->ClearFaults();
  engine->runCycle(ctx);
  EXPECT_EQ(pushesOf(brokenOrder), 2);
  EXPECT_TRUE(refunded(brokenOrder));
  EXPECT_EQ(pushesOf(fine), 2);
}

}  // namespace
}  // namespace tandril::sync
