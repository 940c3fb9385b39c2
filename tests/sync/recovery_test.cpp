// Recovery of refused orders against JtlSim and VeltraSim over real HTTP, with
// the set-aside entries in a real SQLite file.
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine_fixture.h"
#include "sync/recovery.h"
#include "test_support.h"
#include "veltra/order_json.h"

namespace tandril::sync {
namespace {

using fixture::EngineFixture;
using fixture::pushFailsWith;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds helpers that write set-aside entries straight into the retry_queue table and read them
// back. Writing the rows by hand lets a test choose the recorded JTL ids and the payload
// independently, which are the two places a recovery can take its ids from.
class RecoverTest : public EngineFixture {
 protected:
  // The orders carry nothing but an id. That is enough here, because a recovery reads the orders
  // from JTL again and does not send the old payload.
  static std::string payloadOf(const std::vector<std::string>& veltraIDs) {
    std::vector<veltra::OrderV2> orders(veltraIDs.size());
    for (size_t i = 0; i < veltraIDs.size(); ++i) orders[i].ID = veltraIDs[i];
    return *veltra::MarshalOrders(orders);
  }

  // A refused entry past its attempts, as the queue leaves it for the operator.
  int64_t setAsideRaw(const std::string& jtlIDsJSON, const std::string& payload) {
    // Three attempts out of three mark the entry as given up, and the retry time in the past shows
    // that it is not merely waiting for its turn. The new row's id is read inside the same With
    // call, on the connection that made the insert.
    auto id = handle->With(ctx, [&](store::Conn& c) -> Result<int64_t> {
      auto r = c.Exec(
          "INSERT INTO retry_queue (data_type, payload_json, attempts, max_attempts, next_retry_at, failure_kind, "
          "jtl_order_ids, app_version) VALUES ('orders', ?, 3, 3, '2000-01-01 00:00:00', 'validation', ?, 'old')",
          payload, jtlIDsJSON);
      if (!r) return std::unexpected(r.error());
      return c.LastInsertID();
    });
    EXPECT_TRUE(id) << id.error().Message();
    return id.value_or(0);
  }
  // Records the orders both ways, as bare ids in the id list and with the prefix in the payload.
  int64_t setAside(const std::vector<int64_t>& ids, const std::string& prefix) {
    std::vector<std::string> veltraIDs;
    for (auto id : ids) veltraIDs.push_back(prefix + std::to_string(id));
    return setAsideRaw(nlohmann::json(ids).dump(), payloadOf(veltraIDs));
  }

  // Returns all rows of the queue, those still waiting for a retry as well as those given up;
  // setAsideIDs sees the latter.
  std::set<int64_t> entries() {
    std::set<int64_t> out;
    EXPECT_TRUE(handle->With(ctx, [&](store::Conn& c) -> Status {
      auto st = c.Prepare("SELECT id FROM retry_queue");
      if (!st) return std::unexpected(st.error());
      for (;;) {
        auto has = st->Next();
        if (!has) return std::unexpected(has.error());
        if (!*has) return {};
        out.insert(st->Int(0));
      }
    }));
    return out;
  }

  std::vector<int64_t> shopIDs() { return jtlSim->OrderIds(); }

  // The JTL ids of the orders set aside for the operator, over every entry.
  std::multiset<int64_t> setAsideIDs() {
    auto given = RetryQueue(handle).GivenUp(ctx, "orders");
    EXPECT_TRUE(given) << given.error().Message();
    // A multiset, so that an order named by two entries shows up twice instead of being hidden.
    std::multiset<int64_t> out;
    for (const auto& e : given.value_or(std::vector<GivenUpEntry>{}))
      out.insert(e.JTLOrderIDs.begin(), e.JTLOrderIDs.end());
    return out;
  }

  // Lets a table test start a fresh tenant for its next case.
  void restart() {
    TearDown();
    handle.reset();
    jtlSim.reset();
    veltraSim.reset();
  }

  // The rule checks no field and is tied to one order id, so other orders in the same request are
  // still accepted.
  void refuse(const std::string& veltraID, const std::string& message) {
    sim::VeltraRule rule;
    rule.field = "";
    rule.check = sim::VeltraCheck::kAlways;
    rule.message = message;
    rule.orderIds = {veltraID};
    veltraSim->AddRule(rule);
  }
};

TEST(JtlOrderIDsOf, RemovesThePrefixOnceAndSkipsWhatDoesNotRead) {
  struct Case {
    std::string prefix;
    std::vector<std::string> ids;
    std::vector<int64_t> want;
  };
  // After one removal the rest must be a number from end to end. "A-A-17" leaves "A-17" and "A-"
  // leaves nothing, so both are skipped, as are a trailing letter and a leading space. "old-5"
  // does not carry the current prefix and is no number as it stands.
  const Case cases[] = {
      {"", {"17", "4711"}, {17, 4711}},
      {"A-", {"A-17", "17"}, {17, 17}},  // an id sent before the prefix was set still reads
      {"A-", {"B-17", "A-", "A-17x", "A-A-17", "A- 17"}, {}},
      {"new-", {"old-5", "6"}, {6}},
  };
  for (const auto& c : cases) {
    std::vector<veltra::OrderV2> orders(c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) orders[i].ID = c.ids[i];
    log::Capture logs;
    EXPECT_EQ(jtlOrderIDsOf(orders, c.prefix), c.want) << "prefix " << c.prefix;
    // One message per skipped id: five in the third case, and one in the fourth, where two ids
    // give one result.
    EXPECT_EQ(logs.Find("could not recover the JTL id from a Veltra order id").size(), c.ids.size() - c.want.size());
  }
}

// start() alone runs no sync, so the zero counters at the end cover the whole test: an empty queue
// leads to no read by id and no push.
TEST_F(RecoverTest, NothingSetAsideDoesNothing) {
  start(5);
  log::Capture logs;
  auto r = engine->recoverRefusedOrders(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(logs.Find("no set-aside orders to recover").size(), 1u);
  EXPECT_EQ(veltraSim->Counts().pushRequests, 0);
  EXPECT_EQ(jtlSim->Counter("v1/salesOrders/{id}"), 0);
}

// Where the ids of an entry come from: its own list, or its payload with the
// tenant's prefix removed.
TEST_F(RecoverTest, IdsComeFromTheEntryOrItsPayload) {
  // The row's contents are functions because the shop's order ids are known only after start() has
  // created the shop.
  struct Case {
    const char* name;
    std::function<std::string(const std::vector<int64_t>&)> jtlIDs;  // the row's jtl_order_ids
    std::function<std::string(const std::vector<int64_t>&)> payload;
    std::vector<size_t> recovered;  // positions in the shop's order list
    bool cleared;
    const char* logged;
  };
  const std::string p = "shopA-";
  auto ids = [](std::vector<int64_t> v) { return nlohmann::json(v).dump(); };
  const Case cases[] = {
      {"ids recorded with the entry",
       [&](const auto& s) {
         return ids({s[0], s[1]});
       },
       [&](const auto&) {
         // These ids match no order in the shop, so the case passes only if the recorded list wins
         // over the payload.
         return payloadOf({"whatever-1", "whatever-2"});
       },
       {0, 1},
       true,
       nullptr},
      {"earlier version: ids from the payload",
       [](const auto&) { return std::string(); },
       [&](const auto& s) {
         return payloadOf({p + std::to_string(s[2]), p + std::to_string(s[3])});
       },
       {2, 3},
       true,
       nullptr},
      {"prefix changed since: what still reads is recovered",
       [](const auto&) { return std::string(); },
       [&](const auto& s) {
         // s[4] was sent under another prefix and cannot be read back; s[5] has no prefix and can.
         // The entry is cleared on the strength of the one order that reads.
         return payloadOf({"oldshop-" + std::to_string(s[4]), std::to_string(s[5])});
       },
       {5},
       true,
       "could not recover the JTL id from a Veltra order id"},
      {"unreadable payload: nothing to recover, the entry stays",
       [](const auto&) { return std::string(); },
       [](const auto&) { return std::string("[{broken"); },
       {},
       false,
       "could not read a set-aside payload to recover its order ids"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(8, 1000, p);
    auto shop = shopIDs();
    int64_t entry = setAsideRaw(c.jtlIDs(shop), c.payload(shop));
    log::Capture logs;
    auto r = engine->recoverRefusedOrders(ctx);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, static_cast<int64_t>(c.recovered.size()));
    std::vector<std::string> want;
    for (auto i : c.recovered) want.push_back(p + std::to_string(shop[i]));
    // Sorted as text to match the order in which the simulator's ids are compared.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(veltraSim->OrderIds(), want);
    EXPECT_EQ(entries().count(entry), c.cleared ? 0u : 1u);
    if (c.logged) {
      EXPECT_FALSE(logs.Find(c.logged).empty()) << c.logged;
    }
    // The message about missing ids is due just once, for the case whose payload cannot be read;
    // in the others at least one id was found.
    const size_t noIDs = c.recovered.empty() ? 1 : 0;
    EXPECT_EQ(logs.Find("set-aside orders carry no JTL ids and cannot be recovered individually").size(), noIDs);
    restart();
  }
}

TEST_F(RecoverTest, EntryIsClearedOnlyWhenAllItsOrdersAreAccepted) {
  start(6, 1000, "s-");
  auto shop = shopIDs();
  setAside({shop[0], shop[1]}, "s-");  // all accepted
  // One order of this entry will be refused and the other accepted, so the entry can be neither
  // kept nor dropped as a whole.
  int64_t oneBad = setAside({shop[2], shop[3]}, "s-");
  const std::string bad = "s-" + std::to_string(shop[3]);
  refuse(bad, "customer email is invalid");

  log::Capture logs;
  auto r = engine->recoverRefusedOrders(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // Four orders go out from two entries and one is refused; the result counts the accepted ones.
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(veltraSim->Counts().pushRequests, 1) << "the recovered orders go out in one request";
  // Only the order refused again stays set aside; its neighbour was accepted.
  EXPECT_EQ(setAsideIDs(), std::multiset<int64_t>{shop[3]});
  // The refused order is still set aside, but under a new row: the old entry, which also named the
  // accepted neighbour, is gone.
  EXPECT_EQ(entries().count(oneBad), 0u);

  auto again = logs.Find("recovered order refused again by Veltra");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].Text("veltraOrderId"), bad);
  EXPECT_EQ(again[0].Text("reason"), "customer email is invalid");
  EXPECT_EQ(logs.Find("recovered order accepted by Veltra").size(), 3u);
  auto finished = logs.Find("recovery finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].Text("entriesCleared"), "1");
  EXPECT_EQ(finished[0].Text("entriesLeft"), "1");

  // The operator sees which order was refused and why.
  auto st = engine->LastStatus();
  // Not Idle, because a refused order is still outstanding; the progress display is cleared all
  // the same.
  EXPECT_EQ(st.Status, SyncState::Syncing);
  EXPECT_FALSE(st.Progress.has_value());
  bool named = false;
  for (const auto& v : st.ValidationErrors) named = named || (v.ID == bad && v.Message == "customer email is invalid");
  EXPECT_TRUE(named);

  // The cause fixed, a second recovery clears the rest.
  veltraSim->SetRules({});
  r = engine->recoverRefusedOrders(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 1);
  EXPECT_TRUE(entries().empty());
}

TEST_F(RecoverTest, RefusedByTheEngineThenRecoveredAfterTheFix) {
  start(5, 1000, "t-");
  auto shop = shopIDs();
  const std::string bad = "t-" + std::to_string(shop[1]);
  refuse(bad, "refused for now");
  engine->runCycle(ctx);
  ASSERT_EQ(queued(), 1);
  // Turns the waiting entry into a set-aside one without running its retries.
  exec("UPDATE retry_queue SET attempts = 3");  // the queue's own attempts used up

  veltraSim->SetRules({});
  auto r = engine->recoverRefusedOrders(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // The other four orders went through in the cycle, so the refused one is all there is to
  // recover.
  EXPECT_EQ(*r, 1);
  EXPECT_TRUE(veltraSim->Order(bad).has_value());
  EXPECT_EQ(queued(), 0);
}

// An order deleted in JTL-Wawi meanwhile is sent as cancelled (Veltra may hold
// it live); one before the earliest order date resolves its entry without a push.
TEST_F(RecoverTest, OrdersDeletedAreCancelledAndThoseBeforeTheFloorDropped) {
  // Set before start(), so that the engine is created with the floor in its configuration.
  cfg.Sync.EarliestOrderDate = *ParseRFC3339("2024-02-01T00:00:00Z");
  start(10, 1000, "d-");
  auto all = shopIDs();
  auto fromFloor = jtlSim->OrderIds(cfg.Sync.EarliestOrderDate);
  // Makes sure that at least one order lies before the floor; the test takes the first of the full
  // list for it, which relies on the list starting with the oldest.
  ASSERT_GT(all.size(), fromFloor.size());
  const int64_t beforeFloor = all.front();
  const int64_t deleted = fromFloor[0], kept = fromFloor[1];
  ASSERT_TRUE(jtlSim->Delete(deleted));

  int64_t onlyDeleted = setAside({deleted}, "d-");
  int64_t mixed = setAside({beforeFloor, kept}, "d-");
  log::Capture logs;
  auto r = engine->recoverRefusedOrders(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // The kept order and the cancellation each count as sent. The order before the floor does not
  // count, though it is settled too, which is why the mixed entry can be cleared.
  EXPECT_EQ(*r, 2);
  auto sent = veltraSim->OrderIds();
  EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()),
            (std::set<std::string>{"d-" + std::to_string(kept), "d-" + std::to_string(deleted)}));
  auto cancelled = nlohmann::json::parse(veltraSim->Order("d-" + std::to_string(deleted))->payload);
  EXPECT_EQ(cancelled["financialStatus"], "cancelled");
  EXPECT_EQ(cancelled["shipmentStatus"], "cancelled");
  EXPECT_EQ(entries().count(onlyDeleted), 0u);
  EXPECT_EQ(entries().count(mixed), 0u);
  EXPECT_EQ(logs.Find("refused order no longer exists in JTL, sending it as cancelled").size(), 1u);
  EXPECT_EQ(logs.Find("refused order is before the earliest order date, dropping it").size(), 1u);
}

TEST_F(RecoverTest, AnOrderThatCannotBeReadKeepsItsEntry) {
  start(4, 1000, "u-");
  auto shop = shopIDs();
  sim::Fault f;
  f.route = "v1/salesOrders/{id}";
  // A 400 and not a 404: an order reported as not found would be taken as deleted and sent as
  // cancelled.
  f.status = 400;
  f.count = -1;
  // Limits the fault to the requests for one order, so the others can still be read.
  f.match = "salesOrders/" + std::to_string(shop[0]);
  jtlSim->AddFault(f);
  int64_t unreadable = setAside({shop[0], shop[1]}, "u-");
  int64_t fine = setAside({shop[2]}, "u-");
  log::Capture logs;
  auto r = engine->recoverRefusedOrders(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // shop[1] shares its entry with the unreadable order and is sent anyway; the entry stays as long
  // as one of its orders has not been read.
  EXPECT_EQ(*r, 2) << "the other orders are still recovered";
  EXPECT_EQ(entries(), std::set<int64_t>{unreadable});
  EXPECT_NE(unreadable, fine);
  EXPECT_EQ(logs.Find("could not re-read a refused order from JTL").size(), 1u);
}

// The re-read orders left their set-aside entries for the request; when it fails
// on the way they wait in the queue like any failed batch, nothing is lost.
TEST_F(RecoverTest, TransportErrorEndsTheRecoveryAndQueuesTheOrdersForRetry) {
  start(4, 1000, "v-");
  auto shop = shopIDs();
  setAside({shop[0]}, "v-");
  setAside({shop[1], shop[2]}, "v-");
  veltraSim->AddFault(pushFailsWith(503));
  auto r = engine->recoverRefusedOrders(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("push recovered orders: ", 0), 0u) << r.error().Message();
  // The orders of both entries are now in one ordinary queue row, and nothing is left for the
  // operator to handle.
  EXPECT_TRUE(setAsideIDs().empty());
  ASSERT_EQ(queued(), 1);
  // The set-aside rows had a limit of 3. This row carries 0 and was not listed as given up above,
  // although its push has just failed.
  EXPECT_EQ(testing::QueryOne<int64_t>(*handle, "SELECT max_attempts FROM retry_queue"), 0);
  auto waiting = veltra::ParseOrders(testing::QueryOne<std::string>(*handle, "SELECT payload_json FROM retry_queue"));
  ASSERT_TRUE(waiting);
  // The queued payload holds the orders of both entries in their original order, under ids that
  // can be read back with the same prefix.
  EXPECT_EQ(jtlOrderIDsOf(*waiting, "v-"), (std::vector<int64_t>{shop[0], shop[1], shop[2]}));
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, SyncState::Syncing);
  EXPECT_FALSE(st.Progress.has_value());

  veltraSim->ClearFaults();
  makeRetriesDue();
  // The normal retry delivers the orders once the fault is gone; no second recovery is needed.
  engine->retryTick(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 3u);
  EXPECT_EQ(queued(), 0);
}

TEST_F(RecoverTest, AnIdNamedByTwoEntriesIsOwnedByTheLaterOne) {
  start(4, 1000, "w-");
  auto shop = shopIDs();
  int64_t earlier = setAside({shop[0]}, "w-");
  // shop[0] is now named twice, and it is refused below. Setting it aside again for each entry
  // would give the operator the same order two times.
  setAside({shop[0], shop[1]}, "w-");
  refuse("w-" + std::to_string(shop[0]), "still wrong");
  auto r = engine->recoverRefusedOrders(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  // The refused order stays set aside once; the earlier entry is cleared in the later one's favour.
  EXPECT_EQ(setAsideIDs(), std::multiset<int64_t>{shop[0]});
  EXPECT_EQ(entries().count(earlier), 0u);
}

// Veltra takes at most a thousand orders per request, a recovery too.
TEST_F(RecoverTest, ALargeRecoveryIsSentInRequestsOfAtMostAThousand) {
  start(1001, 1000, "L-");
  // One entry with 1001 orders, one more than a request may hold, so it spans two requests and can
  // be cleared only when both were accepted.
  int64_t entry = setAside(shopIDs(), "L-");
  auto r = engine->recoverRefusedOrders(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, 1001);
  EXPECT_EQ(veltraSim->OrderCount(), 1001u);
  auto requests = veltraSim->Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& req : requests) EXPECT_LE(req.orders, 1000);
  EXPECT_EQ(entries().count(entry), 0u);
}

// A shutdown fails every further read; the recovery stops instead of reporting
// a finished run, and no entry is touched.
TEST_F(RecoverTest, ShutdownWhileReReadingStopsTheRecovery) {
  start(10, 1000, "x-");
  sim::Fault slow;
  slow.route = "v1/salesOrders/{id}";
  slow.status = 0;
  slow.count = -1;
  slow.latency = 150ms;
  jtlSim->AddFault(slow);
  auto shop = shopIDs();
  auto before = std::set<int64_t>{setAside(shop, "x-")};
  auto [cctx, cancel] = WithCancel(ctx);
  // The thread gets its own copy of cancel, and a jthread joins at the end of the scope, before
  // the context it cancels goes away.
  std::jthread stopper([&, cancel = cancel] {
    // At 150 ms per answer, ten reads one after another take 1.5 s, so cancelling after 200 ms
    // falls in the middle of the reading.
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  log::Capture logs;
  auto r = engine->recoverRefusedOrders(cctx);
  ASSERT_FALSE(r);
  // The caller gets the cancellation itself and not a count of what was read so far, which would
  // look like a finished recovery.
  EXPECT_TRUE(Is(r.error(), ErrCanceled())) << r.error().Message();
  EXPECT_LT(jtlSim->Counter("v1/salesOrders/{id}"), 10);
  EXPECT_TRUE(logs.Find("recovery finished").empty());
  EXPECT_EQ(veltraSim->Counts().pushRequests, 0);
  EXPECT_EQ(entries(), before);
}

TEST_F(RecoverTest, CommandFileRunsTheRecovery) {
  start(3, 1000, "c-");
  // Needed so that the later cycle finds nothing of its own to send: what Veltra holds after
  // ClearOrders can then come only from the recovery.
  engine->runCycle(ctx);  // the normal first sync
  auto shop = shopIDs();
  setAside({shop[0], shop[2]}, "c-");
  veltraSim->ClearOrders();
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // cycle looks for it.
  std::ofstream(dir / "command-1.json") << R"({"type":"recover_refused_orders"})";
  log::Capture logs;
  engine->runCycle(ctx);
  EXPECT_FALSE(fs::exists(dir / "command-1.json"));
  EXPECT_EQ(logs.Find("recovering orders Veltra refused").size(), 1u);
  // Two of the three orders, those named by the entry; shop[1] was sent before and is not pushed
  // again.
  EXPECT_EQ(veltraSim->OrderCount(), 2u);
  EXPECT_EQ(queued(), 0);
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, SyncState::Idle);
  EXPECT_EQ(st.LastSyncCount, 2);
}

}  // namespace
}  // namespace tandril::sync
