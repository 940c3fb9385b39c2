// Veltra ends at what JTL-Wawi holds now, for every order, whatever the order of
// changes, failed pushes, refusals and stops: an older queued payload never
// lands after a newer one, a deleted order stays cancelled, an order that
// appears late or is refunded after it was finished still arrives.
#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include "datadir/commands.h"
#include "engine_fixture.h"
#include "support/wait_for.h"
#include "test_support.h"
#include "veltra/order_json.h"

namespace tandril::sync {
namespace {

using fixture::EngineFixture;
using fixture::pushFailsWith;
using namespace std::chrono_literals;

class LatestWinsTest : public EngineFixture {
 protected:
  // A shop whose orders all lie inside the re-check window, every order sent once.
  void startSynced(int64_t orders) {
    auto now = FromSystem(std::chrono::system_clock::now());
    shopFrom = now.Add(-std::chrono::hours(24 * 60));
    shopTo = now.Add(-std::chrono::hours(24 * 20));
    start(orders);
    engine->runCycle(ctx);
    ASSERT_EQ(veltraSim->OrderCount(), static_cast<size_t>(orders));
  }
  nlohmann::json inVeltra(int64_t id) {
    auto o = veltraSim->Order(std::to_string(id));
    return o ? nlohmann::json::parse(o->payload) : nlohmann::json();
  }
  std::string stored(int64_t id) {
    auto r = handle->With(ctx, [&](store::Conn& c) -> Result<std::string> {
      auto row = c.QueryRow("SELECT last_payload_json FROM order_hashes WHERE order_id = ?", std::to_string(id));
      if (!row) return std::unexpected(row.error());
      return store::StoredPayload(*row, 0);
    });
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or("");
  }
  // One cycle whose pushes fail on the way (the client's own retries too), so
  // its batch waits in the retry queue.
  void cycleWithVeltraDown() {
    veltraSim->AddFault(pushFailsWith(503));
    engine->runCycle(ctx);
    veltraSim->ClearFaults();
  }
  void refuse(int64_t id) {
    sim::VeltraRule rule;
    rule.check = sim::VeltraCheck::kAlways;
    rule.message = "refused for the test";
    rule.orderIds = {std::to_string(id)};
    veltraSim->AddRule(rule);
  }
  // Every entry that can still be tried is sent now, until none is left.
  void drainRetries() {
    for (int i = 0; i < 10 && queuedDue() > 0; ++i) {
      makeRetriesDue();
      engine->retryTick(ctx);
    }
  }
  // Runs `work` until Veltra holds its push, then stops it; the held push is
  // let go unanswered, as if the connection broke.
  void stopWhilePushIsHeld(const std::function<void(const Context&)>& work) {
    veltraSim->HoldPushes();
    auto [stopping, stop] = WithCancel(ctx);
    std::thread worker([&, c = stopping] { work(c); });
    const bool held = testing::WaitFor([&] { return veltraSim->HeldPushes() > 0; }, 10s);
    stop();
    worker.join();
    veltraSim->ReleasePushes(false);
    ASSERT_TRUE(held) << "no push reached Veltra";
  }
  void expectNotIdle() {
    const auto status = nlohmann::json::parse(fixture::ReadAll(dir / "status.json"));
    EXPECT_NE(status["status"], "idle") << status.dump();
  }
  int64_t queuedDue() {
    return testing::QueryOne<int64_t>(*handle,
                                      "SELECT COUNT(*) FROM retry_queue WHERE max_attempts = 0 OR attempts < "
                                      "max_attempts");
  }
};

// The order changes while an older payload of it waits in the retry queue; the
// older one must never be the last to arrive.
TEST_F(LatestWinsTest, AQueuedOlderPayloadNeverOverwritesANewerOne) {
  startSynced(20);
  const int64_t id = jtlSim->FindOrders("open", 1).at(0);

  ASSERT_TRUE(jtlSim->Pay(id));
  cycleWithVeltraDown();  // "paid" waits in the queue
  ASSERT_EQ(queued(), 1);
  ASSERT_EQ(inVeltra(id)["financialStatus"], "pending");

  ASSERT_TRUE(jtlSim->Ship(id));
  engine->runCycle(ctx);  // the entry is not due yet; "paid and shipped" goes out
  ASSERT_EQ(inVeltra(id)["shipmentStatus"], "shipped");

  drainRetries();
  const auto now = inVeltra(id);
  EXPECT_EQ(now["financialStatus"], "paid");
  EXPECT_EQ(now["shipmentStatus"], "shipped") << "the older queued payload landed last";
  EXPECT_EQ(now, nlohmann::json::parse(stored(id)));
  EXPECT_EQ(queued(), 0);
}

// The same after a stop while the first push was on its way: the journal entry
// of the older payload must not land after the newer one.
TEST_F(LatestWinsTest, AnInterruptedPushDoesNotLandAfterTheNewerOne) {
  startSynced(20);
  const int64_t id = jtlSim->FindOrders("open", 1).at(0);

  ASSERT_TRUE(jtlSim->Pay(id));
  stopWhilePushIsHeld([&](const Context& c) { engine->runCycle(c); });  // it never reached Veltra
  restart();

  ASSERT_TRUE(jtlSim->Ship(id));
  // The restarted service's first cycle, before the entry is due.
  exec("UPDATE retry_queue SET next_retry_at = '2999-01-01 00:00:00'");
  engine->runCycle(ctx);
  drainRetries();
  EXPECT_EQ(inVeltra(id)["shipmentStatus"], "shipped");
  EXPECT_EQ(inVeltra(id), nlohmann::json::parse(stored(id)));
  EXPECT_EQ(queued(), 0);
}

TEST_F(LatestWinsTest, ADeletedOrderStaysCancelled) {
  startSynced(20);
  const int64_t id = jtlSim->FindOrders("open", 1).at(0);

  ASSERT_TRUE(jtlSim->Pay(id));
  cycleWithVeltraDown();  // the live "paid" payload waits
  ASSERT_EQ(queued(), 1);

  ASSERT_TRUE(jtlSim->Delete(id));
  engine->runCycle(ctx);  // the deletion is confirmed and the cancellation sent
  ASSERT_EQ(inVeltra(id)["financialStatus"], "cancelled");

  drainRetries();
  EXPECT_EQ(inVeltra(id)["financialStatus"], "cancelled") << "the order came back to life";
  EXPECT_EQ(inVeltra(id)["shipmentStatus"], "cancelled");
  EXPECT_EQ(queued(), 0);
}

// Veltra refuses the cancellation of a deleted order until the cause is fixed;
// the operator's recovery must send it again, not drop it because JTL-Wawi no
// longer knows the order.
TEST_F(LatestWinsTest, ARefusedCancellationIsSentAgainByTheRecovery) {
  startSynced(20);
  const int64_t id = jtlSim->FindOrders("open", 1).at(0);
  ASSERT_TRUE(jtlSim->Delete(id));
  refuse(id);
  engine->runCycle(ctx);
  for (int i = 0; i < 3; ++i) {
    makeRetriesDue();
    engine->retryTick(ctx);
  }
  ASSERT_EQ(engine->LastStatus().GivenUpCount, 1);
  ASSERT_NE(inVeltra(id)["financialStatus"], "cancelled");

  veltraSim->SetRules({});
  auto recovered = engine->recoverRefusedOrders(ctx);
  ASSERT_TRUE(recovered) << recovered.error().Message();
  EXPECT_EQ(*recovered, 1);
  EXPECT_EQ(inVeltra(id)["financialStatus"], "cancelled");
  EXPECT_EQ(inVeltra(id)["shipmentStatus"], "cancelled");
  EXPECT_FALSE(inVeltra(id)["lineItems"].empty()) << "the cancellation keeps the lines last sent";
  EXPECT_EQ(queued(), 0);
}

// Marketplace imports and delayed uploads carry the original order date, earlier
// than the watermark; the re-check window still finds them.
TEST_F(LatestWinsTest, AnOrderCreatedBeforeTheWatermarkArrives) {
  startSynced(20);
  const auto now = FromSystem(std::chrono::system_clock::now());
  struct lateCase {
    const char* what;
    Time createdAt;
    bool sent;
  };
  const std::vector<lateCase> cases = {
      {"inside the re-check window", now.Add(-std::chrono::hours(24 * 40)), true},
      {"before the re-check window", now.Add(-std::chrono::hours(24 * 120)), false},
  };
  for (const auto& c : cases) {
    auto added = jtlSim->AddOrders(1, c.createdAt);
    ASSERT_TRUE(added) << added.error().Message();
    engine->runCycle(ctx);
    EXPECT_EQ(veltraSim->Order(std::to_string(added->at(0))).has_value(), c.sent) << c.what;
  }
  engine->runCycle(ctx);
  EXPECT_EQ(veltraSim->Counts().ordersReceived, 21) << "the late order is sent once";
}

// A late order older than the history the operator chose to import stays out.
TEST_F(LatestWinsTest, ALateOrderBeforeTheHistoryHorizonStaysOut) {
  startSynced(20);
  const auto now = FromSystem(std::chrono::system_clock::now());
  exec("UPDATE import_state SET horizon = '" + FormatRFC3339(now.Add(-std::chrono::hours(24 * 30))) + "'");
  auto added = jtlSim->AddOrders(1, now.Add(-std::chrono::hours(24 * 40)));
  ASSERT_TRUE(added);
  engine->runCycle(ctx);
  EXPECT_FALSE(veltraSim->Order(std::to_string(added->at(0))).has_value());
}

// An order paid and delivered leaves the re-check, but a later return or credit
// note must still reach Veltra as its refunds.
TEST_F(LatestWinsTest, ARefundOnAFinishedOrderArrives) {
  struct refundCase {
    const char* what;
    std::function<bool(sim::JtlSim&, int64_t)> add;
  };
  const std::vector<refundCase> cases = {
      {"return", [](sim::JtlSim& s, int64_t id) { return bool(s.AddReturn(id, {})); }},
      {"credit note", [](sim::JtlSim& s, int64_t id) { return bool(s.AddCreditNote(id, {})); }},
  };
  startSynced(30);
  auto open = jtlSim->FindOrders("open", cases.size());
  ASSERT_EQ(open.size(), cases.size());
  for (auto id : open) ASSERT_TRUE(jtlSim->Pay(id) && jtlSim->Ship(id));
  engine->runCycle(ctx);
  for (auto id : open) ASSERT_EQ(inVeltra(id)["shipmentStatus"], "shipped");

  for (size_t i = 0; i < cases.size(); ++i) ASSERT_TRUE(cases[i].add(*jtlSim, open[i])) << cases[i].what;
  engine->runCycle(ctx);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(inVeltra(open[i])["refundedLineItems"].empty()) << cases[i].what;
    EXPECT_EQ(inVeltra(open[i]), nlohmann::json::parse(stored(open[i]))) << cases[i].what;
  }
}

// A stop while a retry is on its way leaves the entry waiting; the status must
// not say all is well.
TEST_F(LatestWinsTest, AStopDuringARetryIsNotReportedAsIdle) {
  startSynced(20);
  const int64_t id = jtlSim->FindOrders("open", 1).at(0);
  ASSERT_TRUE(jtlSim->Pay(id));
  cycleWithVeltraDown();
  ASSERT_EQ(queued(), 1);

  makeRetriesDue();
  stopWhilePushIsHeld([&](const Context& c) { engine->retryTick(c); });
  expectNotIdle();
  EXPECT_EQ(queued(), 1) << "the entry still waits";
}

// The same for a stop while the re-check's push is on its way.
TEST_F(LatestWinsTest, AStopDuringTheRecheckPushIsNotReportedAsIdle) {
  startSynced(20);
  const int64_t id = jtlSim->FindOrders("open", 1).at(0);
  ASSERT_TRUE(jtlSim->Pay(id));

  stopWhilePushIsHeld([&](const Context& c) { engine->runCycle(c); });
  expectNotIdle();
  EXPECT_EQ(queued(), 1) << "the change waits in the queue";
}

// An entry of a failure on the way whose orders Veltra later refuses gets the
// attempt limit of refused orders.
TEST_F(LatestWinsTest, AQueuedBatchRefusedLaterGetsTheAttemptLimit) {
  startSynced(20);
  const int64_t id = jtlSim->FindOrders("open", 1).at(0);
  ASSERT_TRUE(jtlSim->Pay(id));
  cycleWithVeltraDown();
  ASSERT_EQ(queued(), 1);

  refuse(id);
  makeRetriesDue();
  engine->retryTick(ctx);
  EXPECT_EQ(testing::QueryOne<std::string>(*handle, "SELECT failure_kind FROM retry_queue"), "validation");
  EXPECT_EQ(testing::QueryOne<int64_t>(*handle, "SELECT max_attempts FROM retry_queue"), 3);
  EXPECT_EQ(testing::QueryOne<std::string>(*handle, "SELECT jtl_order_ids FROM retry_queue"),
            "[" + std::to_string(id) + "]");
  for (int i = 0; i < 3; ++i) {
    makeRetriesDue();
    engine->retryTick(ctx);
  }
  EXPECT_EQ(queuedDue(), 0) << "set aside for the operator after three refusals";
  EXPECT_EQ(engine->LastStatus().GivenUpCount, 1);
}

}  // namespace
}  // namespace tandril::sync
