/*
 * Drives a retry queue held in a SQLite table and checks its rules by reading the rows back with
 * plain SQL. An entry is enqueued with a next retry time, handed out by DequeueNext once due, and
 * then deleted, narrowed or rescheduled with a doubled delay after a failure. Entries without a
 * limit stop counting as pending after five failures but are still handed out, while refused ones
 * end at their third. The fixture pins clock and random source, so scheduled times can be compared
 * as exact text. Rows get into the past through direct updates, not by waiting.
 */
#include "sync/retry_queue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logging/log.h"
#include "store/sqlite_error.h"
#include "test_support.h"
#include "veltra/order_json.h"

namespace tandril::sync {
namespace {

using namespace std::chrono_literals;
using tandril::testing::FakeTime;
using tandril::testing::TempDir;
using testing::ExecSQL;
using testing::QueryOne;

// 2030-01-01 00:00:00 UTC: far enough ahead that rows scheduled from it are never due by themselves.
const auto fixedNow = std::chrono::system_clock::time_point(std::chrono::seconds(1893456000));

// Members are built in this order, so the directory exists before the database is opened in it and
// the database before the queue that uses it. Destruction runs backwards, which lets go of the
// queue and this handle to the database before the directory. Keep the order when adding members.
struct Fixture {
  TempDir dir;
  std::shared_ptr<store::Database> db = testing::OpenMigrated(dir);
  FakeTime clock{fixedNow};
  RetryQueue q{db};
  Context ctx = Context::Background();

  // With both sources of variation pinned, next_retry_at can be compared as an exact string. A
  // random value of 0.5 is the midpoint that JitterDelay maps to the unchanged delay.
  Fixture() {
    q.SetClock(clock);
    q.SetRandom([] { return 0.5; });  // no jitter
  }
  // A column name cannot be a bound parameter, so it is pasted into the statement. Callers
  // therefore pass fixed names from the test, not data.
  std::string col(const std::string& column, int64_t id) {
    return QueryOne<std::string>(*db, fmt::format("SELECT {} FROM retry_queue WHERE id = {}", column, id));
  }
  int64_t num(const std::string& column, int64_t id) {
    return QueryOne<int64_t>(*db, fmt::format("SELECT {} FROM retry_queue WHERE id = {}", column, id));
  }
  // Uses the database's real clock, not the fake one. As long as the real date is before fixedNow,
  // the row then lies in the past by either clock.
  void makeDue(int64_t id) {
    ExecSQL(*db, fmt::format("UPDATE retry_queue SET next_retry_at = datetime('now', '-1 second') WHERE id = {}", id));
  }
  // The string and typed Enqueue calls are checked here for success alone, so a new row is found
  // by its highest id. Call this right after the insert, before another entry is added.
  int64_t lastID() { return QueryOne<int64_t>(*db, "SELECT MAX(id) FROM retry_queue"); }
};

// Works on results with a value and on plain statuses alike, since both test as bool and offer
// error(). A success turns into "ok", so a call that should have failed shows up as a text
// mismatch instead of a read of an error that is not there.
template <typename R>
std::string errText(const R& r) {
  return r ? "ok" : r.error().Message();
}

// Builds the expected column text with the same formatter as ParseSQLite's counterpart, so at(30s)
// is thirty seconds after midnight on 2030-01-01.
std::string at(std::chrono::seconds after) { return FormatSQLite(FromSystem(fixedNow + after)); }

// The delay is the base times two to the power of the attempts: six attempts give 30 * 64 = 1920
// seconds, seven would give 3840 and are cut to 3600. The rows from 63 on guard against computing
// the power first, because a 64-bit shift by that much overflows or is undefined; the cap has to
// win before that happens.
TEST(Backoff, DoublesFromBaseUpToTheCap) {
  struct Case {
    int64_t attempts;
    int64_t seconds;
  } cases[] = {{0, 30},
               {1, 60},
               {2, 120},
               {3, 240},
               {4, 480},
               {5, 960},
               {6, 1920},
               {7, 3600},
               {8, 3600},
               {63, 3600},
               {64, 3600},
               {1000, 3600},
               {std::numeric_limits<int64_t>::max(), 3600}};
  for (const auto& c : cases)
    EXPECT_EQ(BackoffDelay(c.attempts, 30s, 3600s), std::chrono::seconds(c.seconds)) << c.attempts;
}

// The random value moves the factor from 0.8 at 0.0 through 1.0 at 0.5 towards 1.2. The largest
// double below 1.0 stands for the top of the range, as 1.0 itself is outside a half-open random
// source.
TEST(Backoff, JitterStaysWithinTwentyPercent) {
  EXPECT_EQ(JitterDelay(100s, 0.0), 80s);
  EXPECT_EQ(JitterDelay(100s, 0.5), 100s);
  EXPECT_LE(JitterDelay(100s, std::nextafter(1.0, 0.0)), 120s);
  EXPECT_GT(JitterDelay(100s, std::nextafter(1.0, 0.0)), 119s);

  // The real random source: every delay within the bounds, and both halves used.
  Fixture f;
  // A second queue on the same database, left with its default random source because SetRandom is
  // not called on it. The clock is still pinned, so the measured delay contains the jitter and
  // nothing else.
  RetryQueue real(f.db);
  real.SetClock(f.clock);
  ASSERT_TRUE(real.Enqueue(f.ctx, "orders", "[]", 0));
  const int64_t id = f.lastID();
  bool below = false, above = false;
  // For an even source the chance that fifty draws all land on the same side of 3600 seconds is
  // about one in 2^49, so requiring both sides does not make the test flaky in practice.
  for (int i = 0; i < 50; ++i) {
    // MarkFailed raises attempts, so the count is set back on each pass. At 20 the doubled delay
    // is far beyond the cap, which fixes the unjittered delay at 3600 seconds and the bounds at
    // 2880 and 4320.
    ExecSQL(*f.db, fmt::format("UPDATE retry_queue SET attempts = 20 WHERE id = {}", id));
    log::Capture quiet;
    ASSERT_TRUE(real.MarkFailed(f.ctx, id, "x"));
    auto next = ParseSQLite(f.col("next_retry_at", id));
    ASSERT_TRUE(next);
    auto delay = next->Sub(FromSystem(fixedNow));
    EXPECT_GE(delay, 2880s);
    EXPECT_LE(delay, 4320s);
    below |= delay < 3600s;
    above |= delay > 3600s;
  }
  EXPECT_TRUE(below && above);
}

// A limit of 0 means unlimited and is stored as it is. The ordinary entry has an empty kind and no
// order ids, and its first retry waits for the full base delay although nothing has been counted
// as a failure yet.
TEST(RetryQueue, EnqueueWritesRowsDueAfterBaseBackoff) {
  Fixture f;
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", R"([{"id":"T-1"}])", 0));
  int64_t id = f.lastID();
  EXPECT_EQ(f.col("payload_json", id), R"([{"id":"T-1"}])");
  EXPECT_EQ(f.num("attempts", id), 0);
  EXPECT_EQ(f.num("max_attempts", id), 0);
  EXPECT_EQ(f.col("next_retry_at", id), at(30s));
  EXPECT_EQ(f.col("failure_kind", id), "");
  EXPECT_EQ(f.col("jtl_order_ids", id), "");

  // A refused batch takes no limit from the caller: the queue sets three attempts itself, marks
  // the kind and stores the ids as a JSON array next to the payload.
  ASSERT_TRUE(f.q.EnqueueRefused(f.ctx, "orders", R"([{"id":"T-17"},{"id":"T-42"}])", "1.2.3", {17, 42}));
  id = f.lastID();
  EXPECT_EQ(f.num("max_attempts", id), 3);
  EXPECT_EQ(f.col("next_retry_at", id), at(30s));
  EXPECT_EQ(f.col("failure_kind", id), "validation");
  EXPECT_EQ(f.col("jtl_order_ids", id), "[17,42]");
  EXPECT_EQ(f.col("app_version", id), "1.2.3");
}

// The stored text is parsed and compared as an order, so the test holds the content to account
// without depending on key order or spacing in the JSON.
TEST(RetryQueue, TypedEnqueueStoresThePayloadJSON) {
  Fixture f;
  veltra::OrderV2 a;
  a.ID = "T-1";
  a.CreatedAt = 1714521600;
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", std::vector<veltra::OrderV2>{a}, 0));
  auto stored = veltra::ParseOrders(f.col("payload_json", f.lastID()));
  ASSERT_TRUE(stored) << stored.error().Message();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0], a);
}

// A batch on its way is an unlimited entry due at once, so a stop before Veltra
// answers leaves it for the first retry after the restart; each answer settles it.
TEST(RetryQueue, InFlightEntryIsDueAtOnceAndSettledByTheAnswer) {
  Fixture f;
  veltra::OrderV2 a, b;
  a.ID = "T-1";
  b.ID = "T-2";
  const std::vector<veltra::OrderV2> batch{a, b};

  auto id = f.q.EnqueueInFlight(f.ctx, "orders", batch);
  ASSERT_TRUE(id) << errText(id);
  EXPECT_EQ(f.num("max_attempts", *id), 0);
  EXPECT_EQ(f.num("attempts", *id), 0);
  // Due at the enqueue time itself, where Enqueue would have written thirty seconds later.
  EXPECT_EQ(f.col("next_retry_at", *id), at(0s));
  EXPECT_EQ(f.col("failure_kind", *id), "");
  EXPECT_EQ(f.col("last_error", *id), "push interrupted before Veltra answered");
  EXPECT_TRUE(*f.q.HasPending(f.ctx, "orders")) << "it holds the watermark until settled";

  // Failed on the way: an ordinary entry, due after the base back-off.
  ASSERT_TRUE(f.q.MarkInFlightFailed(f.ctx, *id, "HTTP 503"));
  EXPECT_EQ(f.col("next_retry_at", *id), at(30s));
  EXPECT_EQ(f.col("last_error", *id), "HTTP 503");
  // The failed first send sets the delay and the error but is not counted as an attempt. The entry
  // is then in the same state as one from Enqueue and still has its five failures ahead of it
  // before it is given up.
  EXPECT_EQ(f.num("attempts", *id), 0);

  // Partly refused: the entry becomes the validation entry of the refused order.
  auto second = f.q.EnqueueInFlight(f.ctx, "orders", batch);
  ASSERT_TRUE(second);
  ASSERT_TRUE(f.q.MarkRefused(f.ctx, "orders", *second, {b}, "9.9.9", {2}));
  // The in-flight row is removed and its refused part lives on under a new id, so an id kept from
  // EnqueueInFlight must not be used after MarkRefused.
  EXPECT_EQ(QueryOne<int64_t>(*f.db, fmt::format("SELECT COUNT(*) FROM retry_queue WHERE id = {}", *second)), 0);
  const int64_t refused = f.lastID();
  EXPECT_EQ(f.col("failure_kind", refused), "validation");
  EXPECT_EQ(f.col("jtl_order_ids", refused), "[2]");
  EXPECT_EQ(veltra::ParseOrders(f.col("payload_json", refused))->size(), 1u);

  // All accepted after all: nothing is left of it.
  auto third = f.q.EnqueueInFlight(f.ctx, "orders", batch);
  ASSERT_TRUE(third);
  // With no refused orders there is nothing to put in a replacement, so the call amounts to
  // deleting the in-flight row.
  ASSERT_TRUE(f.q.MarkRefused(f.ctx, "orders", *third, {}, "9.9.9", {}));
  // The two rows left are the first batch, now an ordinary failed entry, and the validation entry
  // made from the second.
  EXPECT_EQ(QueryOne<int64_t>(*f.db, "SELECT COUNT(*) FROM retry_queue"), 2);
}

// A newer send of an order takes it out of every older entry, whatever its kind,
// so the older payload can never be the last to arrive.
TEST(RetryQueue, SupersedeTakesNewerOrdersOutOfEveryEntry) {
  Fixture f;
  auto order = [](const std::string& id) {
    veltra::OrderV2 o;
    o.ID = id;
    return o;
  };
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", std::vector<veltra::OrderV2>{order("T-1"), order("T-2")}, 0));
  const int64_t failed = f.lastID();
  ASSERT_TRUE(
      f.q.EnqueueRefused(f.ctx, "orders", std::vector<veltra::OrderV2>{order("T-2"), order("T-3")}, "1.0", {2, 3}));
  const int64_t refused = f.lastID();
  // The trailing true sets the entry aside: it counts as given up from the start instead of after
  // three failures. Supersede has to reach such entries too.
  ASSERT_TRUE(f.q.EnqueueRefused(f.ctx, "orders", std::vector<veltra::OrderV2>{order("T-4")}, "1.0", {4}, true));
  const int64_t setAside = f.lastID();
  // The string form of Enqueue does not check that its payload decodes, which is how an unreadable
  // entry gets into the table.
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", "not json", 0));
  const int64_t unreadable = f.lastID();

  // T-2 sits in two entries and T-4 in one, which makes 3. T-9 is in none and adds nothing, and
  // the unreadable entry neither counts nor fails the call.
  auto n = f.q.Supersede(f.ctx, "orders", {"T-2", "T-4", "T-9"}, {2, 4, 9});
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 3);
  struct left {
    int64_t id;
    std::vector<std::string> orders;  // empty: the entry is gone
    std::string jtlIDs;
  };
  // Payload and order ids must shrink together: the refused entry goes from T-2, T-3 with [2,3] to
  // T-3 with [3]. The failed entry had no ids, so its column stays empty.
  for (const auto& c : std::vector<left>{{failed, {"T-1"}, ""}, {refused, {"T-3"}, "[3]"}, {setAside, {}, ""}}) {
    const auto rows = QueryOne<int64_t>(*f.db, fmt::format("SELECT COUNT(*) FROM retry_queue WHERE id = {}", c.id));
    // An entry that loses its last order is deleted, not kept with an empty payload that would be
    // sent for nothing.
    if (c.orders.empty()) {
      EXPECT_EQ(rows, 0) << "entry " << c.id;
      continue;
    }
    ASSERT_EQ(rows, 1) << "entry " << c.id;
    auto orders = veltra::ParseOrders(f.col("payload_json", c.id));
    ASSERT_TRUE(orders);
    std::vector<std::string> ids;
    for (const auto& o : *orders) ids.push_back(o.ID);
    EXPECT_EQ(ids, c.orders) << "entry " << c.id;
    EXPECT_EQ(f.col("jtl_order_ids", c.id), c.jtlIDs) << "entry " << c.id;
  }
  EXPECT_EQ(f.col("payload_json", unreadable), "not json") << "an unreadable entry is left as it is";
  EXPECT_EQ(f.num("attempts", refused), 0) << "the kind and attempts stay";
}

TEST(RetryQueue, RowNotYetDueIsPendingButNotDequeued) {
  Fixture f;
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", "[]", 0));
  auto e = f.q.DequeueNext(f.ctx, "orders");
  ASSERT_FALSE(e);
  // Having nothing due is reported as the plain no-rows error, so a caller can tell it from a real
  // failure by comparing the error instead of its text.
  EXPECT_TRUE(e.error().SameAs(store::ErrNoRows()));  // unchanged, not wrapped
  // HasPending and CountPending disregard the due time: a row waiting out its delay still counts,
  // but just for its own data type.
  EXPECT_TRUE(*f.q.HasPending(f.ctx, "orders"));
  EXPECT_EQ(*f.q.CountPending(f.ctx, "orders"), 1);
  EXPECT_FALSE(*f.q.HasPending(f.ctx, "inventory"));
}

TEST(RetryQueue, DequeueTakesTheEarliestDueRowOfItsType) {
  Fixture f;
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", "[1]", 0));
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", "[2]", 0));
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "inventory", "[3]", 0));
  // The times are set against the insertion order: [2] was added after [1] but is due a day
  // earlier, so picking by id would fail. The inventory row is the earliest of the three and must
  // still be passed over.
  ExecSQL(*f.db, "UPDATE retry_queue SET next_retry_at = '2020-01-02 00:00:00' WHERE payload_json = '[1]'");
  ExecSQL(*f.db,
          "UPDATE retry_queue SET next_retry_at = '2020-01-01 00:00:00', last_error = 'boom' WHERE payload_json = "
          "'[2]'");
  ExecSQL(*f.db, "UPDATE retry_queue SET next_retry_at = '2019-01-01 00:00:00' WHERE payload_json = '[3]'");
  auto e = f.q.DequeueNext(f.ctx, "orders");
  ASSERT_TRUE(e) << e.error().Message();
  EXPECT_EQ(e->Payload, "[2]");
  EXPECT_EQ(e->DataType, "orders");
  EXPECT_EQ(e->LastError, "boom");
  EXPECT_EQ(e->Attempts, 0);
  EXPECT_EQ(e->MaxAttempts, 0);
  EXPECT_EQ(FormatRFC3339(e->NextRetryAt), "2020-01-01T00:00:00Z");
  EXPECT_FALSE(e->CreatedAt.IsZero());

  // A stored time that does not parse gives the zero time, not a failure.
  ExecSQL(*f.db, fmt::format("UPDATE retry_queue SET created_at = 'garbage' WHERE id = {}", e->ID));
  // DequeueNext leaves the row in place and does not reserve it, so the same entry comes back
  // until it is deleted, rescheduled or out of attempts. A caller has to settle one entry before
  // asking for the next.
  auto again = f.q.DequeueNext(f.ctx, "orders");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->CreatedAt.IsZero());
}

TEST(RetryQueue, UnlimitedEntryAfterFifthFailureIsGivenUpButStillTried) {
  Fixture f;
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", R"([{"id":"T-1"},{"id":"T-2"}])", 0));
  const int64_t id = f.lastID();
  log::Capture cap;
  // The delay comes from the attempts before the failure being recorded: the first gives 30 * 2^0
  // = 30 seconds, the fifth 30 * 2^4 = 480. The first failure thus repeats the delay that Enqueue
  // had set.
  const int64_t wantDelay[] = {30, 60, 120, 240, 480};
  for (int i = 0; i < 5; ++i) {
    // Asked before each failure, so it holds with zero to four failures recorded. The change comes
    // with the fifth.
    EXPECT_TRUE(*f.q.HasPending(f.ctx, "orders")) << i;
    ASSERT_TRUE(f.q.MarkFailed(f.ctx, id, fmt::format("fail {}", i + 1)));
    EXPECT_EQ(f.col("next_retry_at", id), at(std::chrono::seconds(wantDelay[i]))) << i;
  }
  auto scheduled = cap.Find("retry scheduled");
  ASSERT_EQ(scheduled.size(), 5u);
  EXPECT_EQ(scheduled[4].level, log::Level::Warn);
  EXPECT_EQ(scheduled[4].Text("attempts"), "5");
  EXPECT_EQ(scheduled[4].Text("next_retry"), at(480s));
  EXPECT_EQ(scheduled[4].Text("error"), "fail 5");
  EXPECT_EQ(scheduled[4].Text("id"), std::to_string(id));

  EXPECT_EQ(f.num("attempts", id), 5);
  EXPECT_FALSE(*f.q.HasPending(f.ctx, "orders"));  // the watermark moves again
  // HasPending and CountPending part ways here: an unlimited entry past its fifth failure no
  // longer holds the watermark but is still counted, because it will be tried again.
  EXPECT_EQ(*f.q.CountPending(f.ctx, "orders"), 1);
  auto given = f.q.GivenUp(f.ctx, "orders");
  ASSERT_TRUE(given);
  ASSERT_EQ(given->size(), 1u);
  EXPECT_EQ((*given)[0].ID, id);
  EXPECT_TRUE((*given)[0].JTLOrderIDs.empty());
  EXPECT_EQ((*given)[0].LastError, "fail 5");
  // GivenUp lists one entry while CountGivenUp counts the orders inside it. The two results are
  // not interchangeable.
  EXPECT_EQ(*f.q.CountGivenUp(f.ctx, "orders"), 2);  // two orders in the payload
  // The fifth failure put the entry 480 seconds ahead, so it has to be made due before DequeueNext
  // can show that giving up did not end its retries.
  f.makeDue(id);
  auto e = f.q.DequeueNext(f.ctx, "orders");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ID, id);
}

TEST(RetryQueue, RefusedEntryIsExhaustedAtTheThirdFailure) {
  Fixture f;
  ASSERT_TRUE(f.q.EnqueueRefused(f.ctx, "orders", R"([{"id":"T-17"},{"id":"T-42"}])", "1.2.3", {17, 42}));
  const int64_t id = f.lastID();
  log::Capture cap;
  ASSERT_TRUE(f.q.MarkFailed(f.ctx, id, "refused 1"));
  EXPECT_EQ(f.col("next_retry_at", id), at(30s));
  ASSERT_TRUE(f.q.MarkFailed(f.ctx, id, "refused 2"));
  EXPECT_EQ(f.col("next_retry_at", id), at(60s));
  EXPECT_TRUE(*f.q.HasPending(f.ctx, "orders"));
  ASSERT_TRUE(f.q.MarkFailed(f.ctx, id, "refused 3"));
  // Reaching the limit writes the attempts and the error but no new time, and logs at error level
  // in place of the schedule warning. Hence two schedule records for three failures.
  EXPECT_EQ(f.col("next_retry_at", id), at(60s));  // left as it was
  EXPECT_EQ(cap.Find("retry scheduled").size(), 2u);
  auto dead = cap.Find("retry entry exhausted (dead-lettered)");
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].level, log::Level::Error);
  EXPECT_EQ(dead[0].Text("attempts"), "3");
  EXPECT_EQ(dead[0].Text("max_attempts"), "3");
  EXPECT_EQ(dead[0].Text("error"), "refused 3");

  EXPECT_EQ(f.num("attempts", id), 3);
  EXPECT_EQ(f.col("last_error", id), "refused 3");
  // The row is due now, so what keeps DequeueNext from returning it is the attempt limit and not
  // the time.
  f.makeDue(id);
  EXPECT_FALSE(f.q.DequeueNext(f.ctx, "orders"));
  EXPECT_FALSE(*f.q.HasPending(f.ctx, "orders"));
  EXPECT_EQ(*f.q.CountPending(f.ctx, "orders"), 0);
  auto given = f.q.GivenUp(f.ctx, "orders");
  ASSERT_TRUE(given);
  ASSERT_EQ(given->size(), 1u);
  // The entry stays in the table after its last attempt with ids, version and payload intact, so
  // GivenUp can still report which orders were refused.
  EXPECT_EQ((*given)[0].JTLOrderIDs, (std::vector<int64_t>{17, 42}));
  EXPECT_EQ((*given)[0].AppVersion, "1.2.3");
  EXPECT_EQ((*given)[0].Payload, R"([{"id":"T-17"},{"id":"T-42"}])");
}

TEST(RetryQueue, ManyFailuresKeepTheDelayAtTheCap) {
  Fixture f;
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", "[]", 0));
  const int64_t id = f.lastID();
  // Takes the lowest, middle and highest random value. Jitter is applied after the cap, so the
  // delay may go past 3600 seconds: 0.8 and 1.2 times the cap give 2880 and 4320.
  for (double u : {0.0, 0.5, std::nextafter(1.0, 0.0)}) {
    f.q.SetRandom([u] { return u; });
    // Four billion attempts do not fit in 32 bits, so this also checks that the count stays 64
    // bits wide between the column and the delay. Setting it on each pass undoes the increase made
    // by MarkFailed.
    ExecSQL(*f.db, fmt::format("UPDATE retry_queue SET attempts = 4000000000 WHERE id = {}", id));
    log::Capture quiet;
    ASSERT_TRUE(f.q.MarkFailed(f.ctx, id, "x"));
    auto next = ParseSQLite(f.col("next_retry_at", id));
    ASSERT_TRUE(next);
    auto delay = next->Sub(FromSystem(fixedNow));
    EXPECT_GE(delay, 2880s) << u;
    EXPECT_LE(delay, 4320s) << u;
  }
}

TEST(RetryQueue, PartialFailureNarrowsThePayloadAndCountsAFailure) {
  Fixture f;
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", R"([{"id":"1"},{"id":"2"},{"id":"3"}])", 0));
  const int64_t id = f.lastID();
  log::Capture quiet;
  // Replaces the payload with the orders that still failed and then does what MarkFailed does. The
  // two that succeeded are not sent again, and the limit is untouched.
  ASSERT_TRUE(f.q.MarkPartialFailure(f.ctx, id, R"([{"id":"2"}])", "partial success: 1 failed, 2 succeeded"));
  EXPECT_EQ(f.col("payload_json", id), R"([{"id":"2"}])");
  EXPECT_EQ(f.num("attempts", id), 1);
  EXPECT_EQ(f.num("max_attempts", id), 0);
  EXPECT_EQ(f.col("last_error", id), "partial success: 1 failed, 2 succeeded");

  // Narrowing and the failure count go together: a missing row changes nothing.
  auto st = f.q.MarkPartialFailure(f.ctx, 999, "[]", "x");
  ASSERT_FALSE(st);
  // The message comes from the lookup and not from the narrowing step: an update that matches no
  // row is not an error in itself, so the missing entry is noticed when its attempts are read.
  EXPECT_EQ(st.error().Message(), "get retry entry for mark failed: sql: no rows in result set");
}

TEST(RetryQueue, SuccessAndDropDeleteTheRow) {
  Fixture f;
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", "[]", 0));
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", "[]", 0));
  // Both rows still exist when the id is computed, and they were inserted one after the other, so
  // the older one is a step below the highest. Deleting it leaves lastID pointing at the second
  // row for Drop.
  ASSERT_TRUE(f.q.MarkSuccess(f.ctx, f.lastID() - 1));
  ASSERT_TRUE(f.q.Drop(f.ctx, f.lastID()));
  EXPECT_EQ(QueryOne<int64_t>(*f.db, "SELECT COUNT(*) FROM retry_queue"), 0);
}

TEST(RetryQueue, CountGivenUpCountsOrdersAndAtLeastOnePerEntry) {
  Fixture f;
  std::string twelve = "[";
  for (int i = 0; i < 12; ++i) twelve += (i ? ",{}" : "{}");
  twelve += "]";
  struct Row {
    std::string payload;
    std::string ids;
    int64_t want;
  } rows[] = {
      {twelve, "", 12},         // no ids: the payload's length
      {"not json", "", 1},      // undecodable payload: still one
      {"[]", "", 1},            // empty payload: still one
      {twelve, "[5,6,7]", 3},   // ids win over the payload
      {"[{}]", "not json", 1},  // undecodable ids: the payload's length
  };
  int64_t total = 0;
  for (const auto& r : rows) {
    // Inserting directly allows what a fresh enqueue does not give: rows already at their limit of
    // three, with payloads or ids that do not decode.
    auto ins = f.db->With(f.ctx, [&](store::Conn& c) {
      return c.Exec(
          "INSERT INTO retry_queue (data_type, payload_json, attempts, max_attempts, next_retry_at, jtl_order_ids) "
          "VALUES ('orders', ?, 3, 3, '2020-01-01 00:00:00', ?)",
          r.payload, r.ids);
    });
    ASSERT_TRUE(ins);
    total += r.want;
    // The total grows with each row, to 12, 13, 14, 17 and 18, so a wrong count points at the row
    // just added.
    EXPECT_EQ(*f.q.CountGivenUp(f.ctx, "orders"), total) << r.payload << " / " << r.ids;
  }
  auto given = f.q.GivenUp(f.ctx, "orders");
  ASSERT_TRUE(given);
  // Ids that do not decode come back as an empty list and do not make the whole listing fail.
  EXPECT_TRUE(given->back().JTLOrderIDs.empty());
  // An entry still below its limit is not given up.
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", twelve, 0));
  EXPECT_EQ(*f.q.CountGivenUp(f.ctx, "orders"), total);
}

// The count of given-up orders is kept with each entry when it is written or
// narrowed: a status write never reads a payload (these could be megabytes).
TEST(RetryQueue, GivenUpCountIsKeptWithTheEntryNotReadFromItsPayload) {
  Fixture f;
  auto orders = [](std::initializer_list<const char*> ids) {
    std::vector<veltra::OrderV2> out;
    // emplace_back returns the new element, so each order is made in place with just its id set.
    for (const char* id : ids) out.emplace_back().ID = id;
    return out;
  };
  ASSERT_TRUE(f.q.EnqueueRefused(f.ctx, "orders", orders({"T-1", "T-2", "T-3"}), "1.0", {1, 2, 3}, true));
  const int64_t refused = f.lastID();
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", orders({"T-4", "T-5"}), 0));
  const int64_t failed = f.lastID();
  // Five failures are the point at which an unlimited entry is given up. Together with the three
  // orders set aside above, its two orders make 5.
  ExecSQL(*f.db, fmt::format("UPDATE retry_queue SET attempts = 5 WHERE id = {}", failed));
  EXPECT_EQ(*f.q.CountGivenUp(f.ctx, "orders"), 5);

  // Destroys the payloads behind the queue's back. A count that still decoded them would fall to
  // one per entry, 2 in all.
  ExecSQL(*f.db, "UPDATE retry_queue SET payload_json = 'not read'");
  EXPECT_EQ(*f.q.CountGivenUp(f.ctx, "orders"), 5);

  // Supersede does need a readable payload to take an order out, and leaves the entry alone
  // otherwise, so the refused one is restored first. The JSON goes between single quotes, which
  // works because these ids contain no apostrophe.
  ExecSQL(*f.db, fmt::format("UPDATE retry_queue SET payload_json = '{}' WHERE id = {}",
                             *veltra::MarshalOrders(orders({"T-1", "T-2", "T-3"})), refused));
  ASSERT_TRUE(f.q.Supersede(f.ctx, "orders", {"T-2"}, {2}));
  EXPECT_EQ(f.num("order_count", refused), 2) << "narrowed with the entry";
  EXPECT_EQ(*f.q.CountGivenUp(f.ctx, "orders"), 4);
  // There is one row per order in retry_queue_orders, and it has to follow the entry when it is
  // narrowed or deleted.
  EXPECT_EQ(
      QueryOne<int64_t>(*f.db, fmt::format("SELECT COUNT(*) FROM retry_queue_orders WHERE entry_id = {}", refused)), 2);
  ASSERT_TRUE(f.q.Drop(f.ctx, failed));
  EXPECT_EQ(*f.q.CountGivenUp(f.ctx, "orders"), 2);
  EXPECT_EQ(
      QueryOne<int64_t>(*f.db, fmt::format("SELECT COUNT(*) FROM retry_queue_orders WHERE entry_id = {}", failed)), 0)
      << "a deleted entry's orders go with it";
}

TEST(RetryQueue, FailuresCarryTheirPrefixes) {
  TempDir dir;
  auto db = store::Open(dir.file("sync.db"));  // no schema: every statement fails
  ASSERT_TRUE(db);
  RetryQueue q(*db);
  auto ctx = Context::Background();
  const std::string cause = "no such table: retry_queue";
  // Each call runs while the array is built, and its error text is kept for the comparison below.
  // MarkPartialFailure fails with the narrowing prefix and not the lookup's, which shows that it
  // updates the payload before it reads the attempts.
  struct Case {
    const char* prefix;
    std::string err;
  } cases[] = {
      {"enqueue retry", errText(q.Enqueue(ctx, "orders", "[]", 0))},
      {"enqueue refused", errText(q.EnqueueRefused(ctx, "orders", "[]", "v", {1}))},
      {"dequeue retry", errText(q.DequeueNext(ctx, "orders"))},
      {"mark success", errText(q.MarkSuccess(ctx, 1))},
      {"get retry entry for mark failed", errText(q.MarkFailed(ctx, 1, "x"))},
      {"narrow retry payload", errText(q.MarkPartialFailure(ctx, 1, "[]", "x"))},
      {"check pending retries", errText(q.HasPending(ctx, "orders"))},
      {"count pending retries", errText(q.CountPending(ctx, "orders"))},
      {"list given up", errText(q.GivenUp(ctx, "orders"))},
      {"count given up", errText(q.CountGivenUp(ctx, "orders"))},
      {"drop retry entry", errText(q.Drop(ctx, 1))},
  };
  // Compares the whole text, so a prefix added twice by nested calls would fail as well as a
  // missing one.
  for (const auto& c : cases) EXPECT_EQ(c.err, std::string(c.prefix) + ": " + cause);
}

}  // namespace
}  // namespace tandril::sync
