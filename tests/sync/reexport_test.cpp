// Re-export of stored payloads, the full re-read from JTL-Wawi and the day-range
// resync, against JtlSim and VeltraSim over real HTTP with a real SQLite file.
#include <fstream>

#include "datadir/resync_range.h"
#include "engine_fixture.h"
#include "sync/floor.h"
#include "test_support.h"

namespace tandril::sync {
namespace {

using namespace datadir;

using fixture::EngineFixture;
using fixture::pushFailsWith;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fixed clock stands at 10:00 UTC on 15 June 2024. An end date of 2024-06-15 passes although
// that day is not over, while 2024-06-16 is refused, so the end is judged by the start of its day.
// The rows also pin which message wins when several could apply: a bad start date, then a bad end
// date, then a reversed range.
TEST(ValidateResyncRange, ChecksInOrder) {
  const Time now = *ParseRFC3339("2024-06-15T10:00:00Z");
  struct Case {
    const char* from;
    const char* to;
    const char* want;  // "" when valid
  };
  const Case cases[] = {
      {"2024-01-01", "2024-01-31", ""},
      {"2024-03-03", "2024-03-03", ""},  // one day
      {"2024-06-01", "2024-06-15", ""},  // today has begun
      {"2024-6-01", "2024-06-10", "start date \"2024-6-01\" is not a date"},
      {"2024-02-30", "2024-03-01", "start date \"2024-02-30\" is not a date"},
      {"2024-01-01T00:00:00Z", "2024-01-02", "start date \"2024-01-01T00:00:00Z\" is not a date"},
      {"", "2024-01-02", "start date \"\" is not a date"},
      {"2024-01-01", "yesterday", "end date \"yesterday\" is not a date"},
      {"nonsense", "2023-01-01", "start date \"nonsense\" is not a date"},  // from is checked first
      {"2024-01-10", "2024-01-09", "the end date is before the start date"},
      {"2024-06-01", "2024-06-16", "the end date is in the future"},
      {"2024-07-01", "2024-06-01", "the end date is before the start date"},
  };
  for (const auto& c : cases) {
    auto st = ValidateResyncRange(c.from, c.to, now);
    SCOPED_TRACE(std::string(c.from) + ".." + c.to);
    // Error() may be read only when st holds an error, so a success is mapped to the empty string
    // that marks a valid row.
    const std::string got = st ? "" : st.error().Message();
    EXPECT_EQ(got, c.want);
  }
}

// Both ends are inclusive: the start becomes the first second of its day and the end the last
// second of its day, in the text form that stored creation times use. 29 February 2024 is a real
// leap day and must be accepted.
TEST(DayRangeToSQLite, WholeDaysOrANamedBadDate) {
  auto r = dayRangeToSQLite("2024-02-29", "2024-03-01");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->from, "2024-02-29 00:00:00");
  EXPECT_EQ(r->to, "2024-03-01 23:59:59");

  auto bad = dayRangeToSQLite("2024-13-01", "2024-12-31");
  ASSERT_FALSE(bad);
  // A rfind from position 0 that returns 0 is a prefix test. The detail after the colon comes from
  // the date parser and is left open.
  EXPECT_EQ(bad.error().Message().rfind("invalid from date \"2024-13-01\" (want YYYY-MM-DD): ", 0), 0u)
      << bad.error().Message();
  bad = dayRangeToSQLite("2024-01-01", "31.12.2024");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("invalid to date \"31.12.2024\" (want YYYY-MM-DD): ", 0), 0u)
      << bad.error().Message();
}

// Adds direct access to the order_hashes rows and snapshots of what Veltra holds. The tests below
// usually fill the store with one runCycle, change rows or clear the simulator, run one operation
// and compare. Counters are taken as differences or reset first, because that first cycle already
// sends requests.
class ReexportTest : public EngineFixture {
 protected:
  // The column name is spliced into the SQL, since a name cannot be bound as a parameter, so pass
  // only literals. A NULL comes back as "<null>" and stays distinct from an empty string; a failed
  // read fails the test and gives "".
  std::string column(int64_t orderID, const std::string& col) {
    auto r = handle->With(ctx, [&](store::Conn& c) -> Result<std::string> {
      auto row = c.QueryRow("SELECT COALESCE(" + col + ", '<null>') FROM order_hashes WHERE order_id = ?",
                            std::to_string(orderID));
      if (!row) return std::unexpected(row.error());
      return row->Text(0);
    });
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or("");
  }
  // The value is bound as text, so this helper cannot write NULL. A failed ASSERT here returns
  // from the helper only, and the calling test runs on.
  void setColumn(int64_t orderID, const std::string& col, const std::string& value) {
    ASSERT_TRUE(handle->With(ctx, [&](store::Conn& c) -> Status {
      auto r = c.Exec("UPDATE order_hashes SET " + col + " = ? WHERE order_id = ?", value, std::to_string(orderID));
      if (!r) return std::unexpected(r.error());
      return {};
    }));
  }
  // Veltra's payload of every order it holds.
  std::map<std::string, std::string> inVeltra() {
    // Keyed by order id, so two snapshots compare equal whatever order the orders arrived in. A
    // payload that differs by one byte makes them unequal.
    std::map<std::string, std::string> out;
    for (const auto& id : veltraSim->OrderIds()) out[id] = veltraSim->Order(id)->payload;
    return out;
  }
  static std::vector<std::string> idTexts(const std::vector<int64_t>& ids) {
    std::vector<std::string> out;
    for (auto id : ids) out.push_back(std::to_string(id));
    // Sorted as text, so "10" comes before "9". The result is compared directly with
    // veltraSim->OrderIds(), which must match element by element.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Ids of the shop's orders created within [from, to).
  std::vector<int64_t> createdWithin(const Time& from, const Time& to) {
    // OrderIds(t) lists the orders created from t on, so the window is the list from its start
    // minus the list from its end. An order created exactly at the end is in both lists and drops
    // out.
    auto since = jtlSim->OrderIds(from);
    auto after = jtlSim->OrderIds(to);
    std::set<int64_t> later(after.begin(), after.end());
    std::vector<int64_t> out;
    for (auto id : since)
      if (!later.count(id)) out.push_back(id);
    return out;
  }
};

// No cycle runs after start, so the shop has five orders but the store has none. Both local
// variants must report 0 as a success and not turn to JTL for the missing payloads.
TEST_F(ReexportTest, LocalReexportOfAnEmptyStoreSendsNothing) {
  start(5);
  log::Capture logs;
  auto all = engine->reexportAllLocal(ctx);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(*all, 0);
  auto range = engine->reexportRangeLocal(ctx, "2024-01-01", "2024-12-31");
  ASSERT_TRUE(range) << range.error().Message();
  EXPECT_EQ(*range, 0);
  EXPECT_EQ(logs.Find("re-export (all local): nothing to re-send").size(), 1u);
  EXPECT_EQ(logs.Find("re-export (range local): nothing to re-send").size(), 1u);
  EXPECT_EQ(veltraSim->Counts().pushRequests, 0);
}

TEST_F(ReexportTest, AllLocalSendsTheStoredPayloadsAsStoredWithoutAskingJTL) {
  start(20, 8);
  engine->runCycle(ctx);
  // Taken before ClearOrders, as the reference for the comparison after the re-export.
  const auto sent = inVeltra();
  ASSERT_EQ(sent.size(), 20u);
  veltraSim->ClearOrders();
  // The cycle above has already read from JTL. Without the reset its requests would be counted
  // against the re-export.
  jtlSim->ResetCounters();
  const auto pushes = veltraSim->Counts().pushRequests;

  auto r = engine->reexportAllLocal(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, 20);
  // 20 orders in batches of 8 go out as 8, 8 and 4, which makes three requests.
  EXPECT_EQ(veltraSim->Counts().pushRequests - pushes, 3) << "batches of 8, read a batch at a time";
  EXPECT_EQ(inVeltra(), sent);
  for (const auto& [route, n] : jtlSim->Counters()) EXPECT_EQ(n, 0) << route;
}

// Read and sent a batch at a time, the re-export still ends as the whole set
// did: after a failed push, every later batch waits in the retry queue, and
// the retries deliver the stored bytes.
TEST_F(ReexportTest, AllLocalQueuesEveryBatchAfterAFailedPush) {
  // Ten orders in batches of 3 give 3, 3, 3 and 1, hence the four queue entries with an order
  // count of 10 in total below.
  start(10, 3);
  engine->runCycle(ctx);
  const auto sent = inVeltra();
  ASSERT_EQ(sent.size(), 10u);
  veltraSim->ClearOrders();
  veltraSim->AddFault(pushFailsWith(503));
  {
    log::Capture quiet;
    auto r = engine->reexportAllLocal(ctx);
    // The call reports the failure although its orders are kept in the queue, so an error here
    // does not mean that the payloads are lost.
    ASSERT_FALSE(r);
  }
  EXPECT_EQ(testing::QueryOne<int64_t>(*handle, "SELECT COUNT(*) FROM retry_queue"), 4);
  EXPECT_EQ(testing::QueryOne<int64_t>(*handle, "SELECT SUM(order_count) FROM retry_queue"), 10);
  // Batches that come after the failed push must carry an error text too, so that no entry waits
  // without a stated cause.
  EXPECT_EQ(testing::QueryOne<int64_t>(*handle, "SELECT COUNT(*) FROM retry_queue WHERE last_error IS NULL"), 0);

  veltraSim->ClearFaults();
  // One tick for each of the four entries has to empty the queue. The due time is moved into the
  // past before every tick, because otherwise the test would have to wait for the entries to fall
  // due.
  for (int i = 0; i < 4; ++i) {
    exec("UPDATE retry_queue SET next_retry_at = '2000-01-01 00:00:00'");
    engine->retryTick(ctx);
  }
  EXPECT_EQ(testing::QueryOne<int64_t>(*handle, "SELECT COUNT(*) FROM retry_queue"), 0);
  EXPECT_EQ(inVeltra(), sent);
}

// A database of an older version holds its payloads as text and no creation
// instants: it is upgraded in place and re-exports the same bytes.
TEST_F(ReexportTest, AnOlderDatabaseIsUpgradedInPlaceAndReExportsTheSameBytes) {
  start(6);
  engine->runCycle(ctx);
  const auto sent = inVeltra();
  ASSERT_TRUE(handle->With(ctx, [&](store::Conn& c) -> Status {
    // The rows are collected first and the statement goes out of scope before the updates begin.
    // Changing a table in SQLite while a SELECT still steps through it leaves open which rows that
    // SELECT sees.
    std::vector<std::pair<std::string, std::string>> rows;
    {
      auto st = c.Prepare("SELECT order_id, last_payload_json FROM order_hashes");
      if (!st) return std::unexpected(st.error());
      for (;;) {
        auto has = st->Next();
        if (!has) return std::unexpected(has.error());
        if (!*has) break;
        // StoredPayload turns the stored form back into the payload text. Writing that text back
        // below recreates the older layout with the same content.
        auto text = store::StoredPayload(*st, 1);
        if (!text) return std::unexpected(text.error());
        rows.emplace_back(st->Text(0), *text);
      }
    }
    for (const auto& [id, text] : rows)
      if (auto r = c.Exec("UPDATE order_hashes SET last_payload_json = ?, jtl_created_unix = NULL WHERE order_id = ?",
                          text, id);
          !r)
        return std::unexpected(r.error());
    // With the entry for version 5 gone, Migrate has that step to do again on the rows just
    // changed.
    if (auto r = c.Exec("DELETE FROM schema_version WHERE version = 5"); !r) return std::unexpected(r.error());
    return {};
  }));
  // Proves that the rows really are text before the upgrade. Otherwise the blob count after
  // Migrate could pass without any conversion.
  ASSERT_EQ(
      testing::QueryOne<int64_t>(*handle, "SELECT COUNT(*) FROM order_hashes WHERE typeof(last_payload_json) = 'text'"),
      6);

  ASSERT_TRUE(store::Migrate(*handle));
  EXPECT_EQ(
      testing::QueryOne<int64_t>(*handle, "SELECT COUNT(*) FROM order_hashes WHERE typeof(last_payload_json) = 'blob'"),
      6);
  // The upgrade also has to fill in the creation instants that were set to NULL above.
  EXPECT_EQ(testing::QueryOne<int64_t>(*handle, "SELECT COUNT(*) FROM order_hashes WHERE jtl_created_unix IS NULL"), 0);
  veltraSim->ClearOrders();
  auto r = engine->reexportAllLocal(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, 6);
  EXPECT_EQ(inVeltra(), sent);
}

TEST_F(ReexportTest, UnparseableStoredPayloadIsSkippedAndTheRestSent) {
  start(6);
  engine->runCycle(ctx);
  auto ids = jtlSim->OrderIds();
  // A JSON text cut off inside a string. One such row must cost only its own order: six are
  // stored, five are sent, and the call still succeeds.
  setColumn(ids[2], "last_payload_json", "{\"id\": \"");
  veltraSim->ClearOrders();
  log::Capture logs;
  auto r = engine->reexportAllLocal(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, 5);
  EXPECT_EQ(logs.Find("skipping unparseable stored payload").size(), 1u);
  EXPECT_FALSE(veltraSim->Order(std::to_string(ids[2])).has_value());
}

TEST_F(ReexportTest, RangeLocalTakesWholeDaysOfTheStoredCreationTime) {
  start(6);
  engine->runCycle(ctx);
  auto ids = jtlSim->OrderIds();
  // The first four times sit on both sides of each midnight around 10 February. A range of that
  // single day runs from 00:00:00 to 23:59:59 and so takes entries 1 and 2, but neither 0, one
  // second before, nor 3, one second after.
  const char* created[] = {"2024-02-09 23:59:59", "2024-02-10 00:00:00", "2024-02-10 23:59:59", "2024-02-11 00:00:00",
                           "2023-06-01 12:00:00"};
  for (size_t i = 0; i < 5; ++i) setColumn(ids[i], "jtl_created_at", created[i]);
  // Written with exec because setColumn can bind only text. An order without a stored creation
  // time falls in no range, so index 5 appears in none of the expected lists.
  exec("UPDATE order_hashes SET jtl_created_at = NULL WHERE order_id = '" + std::to_string(ids[5]) + "'");

  struct Case {
    const char* from;
    const char* to;
    std::vector<size_t> sent;
  };
  const Case cases[] = {
      {"2024-02-10", "2024-02-10", {1, 2}},
      {"2024-02-09", "2024-02-11", {0, 1, 2, 3}},
      {"2023-01-01", "2024-02-09", {0, 4}},
      {"2022-01-01", "2022-12-31", {}},  // before any stored order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + ".." + c.to);
    // Cleared for each case, so that Veltra's ids show only what this range sent.
    veltraSim->ClearOrders();
    log::Capture logs;
    auto r = engine->reexportRangeLocal(ctx, c.from, c.to);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, static_cast<int64_t>(c.sent.size()));
    std::vector<int64_t> want;
    for (auto i : c.sent) want.push_back(ids[i]);
    EXPECT_EQ(veltraSim->OrderIds(), idTexts(want));
    EXPECT_EQ(logs.Find("re-export (range local): nothing to re-send").size(), c.sent.empty() ? 1u : 0u);
  }
}

TEST_F(ReexportTest, RangeLocalWithABadDateSendsNothing) {
  start(3);
  engine->runCycle(ctx);
  const auto before = veltraSim->Counts().pushRequests;
  auto r = engine->reexportRangeLocal(ctx, "2024-13-01", "2024-12-31");
  ASSERT_FALSE(r);
  // The text begins directly with the date error of dayRangeToSQLite, with no prefix added on the
  // way out.
  EXPECT_EQ(r.error().Message().rfind("invalid from date \"2024-13-01\" (want YYYY-MM-DD): ", 0), 0u)
      << r.error().Message();
  EXPECT_EQ(veltraSim->Counts().pushRequests, before);
}

TEST_F(ReexportTest, FullFromJTLReReadsStoresAndSendsEveryOrder) {
  start(12, 5);
  engine->runCycle(ctx);
  auto ids = jtlSim->OrderIds();
  // These values are saved from an intact row before it is damaged. The re-read must restore the
  // fingerprint and the payload, but must not touch tier1_hash or last_full_check_at.
  const std::string hash = column(ids[3], "hash");
  const std::string tier1 = column(ids[3], "tier1_hash");
  const std::string checked = column(ids[3], "last_full_check_at");
  ASSERT_NE(tier1, "");
  // A wrong fingerprint and an empty payload show that the re-export works from JTL: had it used
  // the stored row, this order could not be sent and repaired.
  setColumn(ids[3], "hash", "stale");
  setColumn(ids[3], "last_payload_json", "");
  veltraSim->ClearOrders();
  const auto pushes = veltraSim->Counts().pushRequests;

  auto r = engine->reexportFullJTL(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, 12);
  EXPECT_EQ(veltraSim->OrderCount(), 12u);
  // Twelve orders go out as 5, 5 and 2.
  EXPECT_EQ(veltraSim->Counts().pushRequests - pushes, 3) << "batches of 5";
  EXPECT_EQ(column(ids[3], "hash"), hash) << "the fingerprint is stored again";
  EXPECT_NE(column(ids[3], "last_payload_json"), "");
  EXPECT_EQ(column(ids[3], "tier1_hash"), tier1) << "the cheap gate's state is left alone";
  EXPECT_EQ(column(ids[3], "last_full_check_at"), checked);
  auto st = engine->LastStatus();
  // Called directly, the operation clears its progress but leaves the status at Syncing. The move
  // to Idle is seen only after a whole runCycle, as in CommandFilesRunTheirOperation.
  EXPECT_EQ(st.Status, SyncState::Syncing);
  EXPECT_FALSE(st.Progress.has_value());
}

TEST_F(ReexportTest, FullFromJTLKeepsToTheEarliestOrderDate) {
  // Set before start, so that the engine is set up with this floor. No cycle runs first either:
  // the full re-read does not depend on rows already in the store.
  cfg.Sync.EarliestOrderDate = *ParseRFC3339("2024-02-01T00:00:00Z");
  start(10);
  auto r = engine->reexportFullJTL(ctx);
  ASSERT_TRUE(r) << r.error().Message();
  auto fromFloor = jtlSim->OrderIds(cfg.Sync.EarliestOrderDate);
  // Makes sure the floor really leaves out some orders, since the comparison below would otherwise
  // say nothing about it.
  ASSERT_LT(fromFloor.size(), 10u);
  EXPECT_EQ(*r, static_cast<int64_t>(fromFloor.size()));
  EXPECT_EQ(veltraSim->OrderIds(), idTexts(fromFloor));
}

TEST_F(ReexportTest, FullFromJTLFailsOnTheListAndClearsItsProgress) {
  start(4);
  sim::Fault f;
  f.route = "v1/salesOrders";
  f.status = 400;
  f.count = -1;
  jtlSim->AddFault(f);
  auto r = engine->reexportFullJTL(ctx);
  ASSERT_FALSE(r);
  // The prefix names the step that failed. Progress must be cleared on this path as well, or the
  // status would go on showing a re-export that has ended.
  EXPECT_EQ(r.error().Message().rfind("re-export full: list orders: ", 0), 0u) << r.error().Message();
  EXPECT_FALSE(engine->LastStatus().Progress.has_value());
  EXPECT_EQ(veltraSim->Counts().pushRequests, 0);
}

TEST_F(ReexportTest, ResyncEndingTomorrowIsRefused) {
  start(3);
  jtlSim->ResetCounters();
  // RunResyncRange takes no time argument, so the date has to be worked out from the real clock.
  const Time tomorrow = NowUTC().Add(24h);
  // Force is set to show that it does not lift the date check.
  Command cmd{CommandType::ResyncRangeJTL, "2024-01-01", floorDate(tomorrow), true};
  auto r = engine->runResyncRange(ctx, cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "resync range: the end date is in the future");
  // The refusal comes before the first list request.
  EXPECT_EQ(jtlSim->Counter("v1/salesOrders"), 0);
}

TEST_F(ReexportTest, ResyncIsRefusedWhileTheInitialImportRuns) {
  start(3);
  engine->runCycle(ctx);
  // Set after the cycle, so that the store already holds fingerprints which a forced resync could
  // forget. The phase name appears in the refusal.
  setImportPhase("backfill");
  jtlSim->ResetCounters();
  const auto pushes = veltraSim->Counts().pushRequests;
  auto r = engine->runResyncRange(ctx, Command{CommandType::ResyncRangeJTL, "2024-01-01", "2024-03-01", true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "the initial import is still running (backfill); wait for it to finish before resyncing a range");
  EXPECT_EQ(jtlSim->Counter("v1/salesOrders"), 0);
  EXPECT_EQ(veltraSim->Counts().pushRequests, pushes);
  EXPECT_NE(column(jtlSim->OrderIds()[0], "hash"), "") << "nothing was forgotten";
}

// Over unchanged orders only the forced resync sends, and only the range.
TEST_F(ReexportTest, ForcedResyncResendsTheRangeUnforcedSendsNothing) {
  start(40, 7);
  engine->runCycle(ctx);
  ASSERT_EQ(veltraSim->OrderCount(), 40u);
  const Time from = *ParseRFC3339("2024-01-15T00:00:00Z");
  // The command's end date, 15 February, counts as a whole day, while createdWithin leaves out its
  // upper bound. The matching bound is therefore the start of 16 February.
  const Time dayAfter = *ParseRFC3339("2024-02-16T00:00:00Z");
  const auto inRange = createdWithin(from, dayAfter);
  // The range must hold some orders but not the whole shop, so that both sending too little and
  // sending too much would show.
  ASSERT_FALSE(inRange.empty());
  ASSERT_LT(inRange.size(), 40u);

  jtlSim->ResetCounters();
  const auto pushes = veltraSim->Counts().pushRequests;
  Command cmd{CommandType::ResyncRangeJTL, "2024-01-15", "2024-02-15", false};
  auto r = engine->runResyncRange(ctx, cmd);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(veltraSim->Counts().pushRequests, pushes);
  // Unchanged orders are recognised without fetching their line items, so an unforced resync costs
  // no request per order.
  EXPECT_EQ(jtlSim->Counter("v1/salesOrders/{id}/lineitems"), 0);

  cmd.Force = true;
  log::Capture logs;
  r = engine->runResyncRange(ctx, cmd);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, static_cast<int64_t>(inRange.size()));
  // Forcing skips that shortcut, and line items are read once for each order in the range and for
  // no other.
  EXPECT_EQ(jtlSim->Counter("v1/salesOrders/{id}/lineitems"), static_cast<int64_t>(inRange.size()));
  std::set<int64_t> range(inRange.begin(), inRange.end());
  for (auto id : jtlSim->OrderIds()) {
    auto o = veltraSim->Order(std::to_string(id));
    ASSERT_TRUE(o) << id;
    // The first cycle pushed each order once and the unforced resync added nothing. Two pushes
    // therefore mark the orders in the range, and one push the rest.
    EXPECT_EQ(o->pushes, range.count(id) ? 2 : 1) << id;
  }
  auto done = logs.Find("date-range resync complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Text("orders_seen"), std::to_string(inRange.size()));
  EXPECT_EQ(done[0].Text("force"), "true");
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, SyncState::Syncing);
  EXPECT_FALSE(st.Progress.has_value());

  // Sent again, the orders are known: the next unforced resync is quiet again.
  r = engine->runResyncRange(ctx, Command{CommandType::ResyncRangeJTL, "2024-01-15", "2024-02-15", false});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
}

// Every command type reaches its operation through a command file.
TEST_F(ReexportTest, CommandFilesRunTheirOperation) {
  struct Case {
    const char* json;
    int64_t sent;       // orders pushed by the command's cycle; -1: the cycle fails
    const char* error;  // beginning of the status's last error
  };
  // The rows share one store and run in order. The last resync sends 0 because the orders are
  // unchanged and already known, while the forced one before it sends all 9. The range starting on
  // 2024-12-31 matches no stored order, which is a success with 0.
  const Case cases[] = {
      {R"({"type":"reexport_all_local"})", 9, ""},
      {R"({"type":"reexport_range_local","from":"2024-01-01","to":"2024-12-31"})", 9, ""},
      {R"({"type":"reexport_range_local","from":"2024-12-31","to":"2025-12-31"})", 0, ""},
      {R"({"type":"reexport_full_jtl"})", 9, ""},
      {R"({"type":"resync_range_jtl","from":"2024-01-01","to":"2024-03-01","force":true})", 9, ""},
      {R"({"type":"resync_range_jtl","from":"2024-01-01","to":"2024-03-01"})", 0, ""},
      {R"({"type":"reexport_range_local","from":"2024-13-01","to":"2024-12-31"})", -1, "invalid from date"},
  };
  start(9);
  engine->runCycle(ctx);
  ASSERT_EQ(veltraSim->OrderCount(), 9u);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Counts orders, not requests, so the difference can be compared with c.sent whatever the
    // batch size.
    const auto pushes = veltraSim->Counts().ordersReceived;
    const fs::path file = dir / ("command-" + std::to_string(++n) + ".json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the cycle looks for it.
    std::ofstream(file) << c.json;
    engine->runCycle(ctx);
    // The file must be gone even when its command fails, or the same command would be found again
    // by the next cycle.
    EXPECT_FALSE(fs::exists(file));
    auto st = engine->LastStatus();
    if (c.sent < 0) {
      EXPECT_EQ(st.Status, SyncState::Error);
      EXPECT_EQ(st.LastError.rfind(c.error, 0), 0u) << st.LastError;
      // A bad date stops the command before any order is sent.
      EXPECT_EQ(veltraSim->Counts().ordersReceived, pushes);
      continue;
    }
    EXPECT_EQ(st.Status, SyncState::Idle) << st.LastError;
    EXPECT_EQ(st.LastSyncCount, c.sent);
    EXPECT_EQ(veltraSim->Counts().ordersReceived - pushes, c.sent);
  }
}

}  // namespace
}  // namespace tandril::sync
