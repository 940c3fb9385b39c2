/*
 * Runs processRetries against a real SQLite queue and a push callback that records each batch and
 * returns a preset answer. A test enqueues an entry, backdates it so that it is due, sets the
 * answer or the floor, calls run, and then reads the remaining row and the log. The outcomes
 * covered are deletion on success, narrowing to the refused orders, rescheduling after a failure,
 * and retiring an entry whose orders are too old. The result is true when an entry was handled,
 * even if its push failed; an error is reserved for a failing store or a stop.
 */
#include "sync/retry_processor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logging/log.h"
#include "test_support.h"
#include "veltra/errors.h"
#include "veltra/order_json.h"

namespace tandril::sync {
namespace {

using tandril::testing::TempDir;
using testing::ExecSQL;
using testing::QueryOne;

// The id has the form "T-2", from which the JTL id 2 is derived by dropping the prefix given in
// RetryDeps. The other two texts are built from the id, so "T-2" gets "NT-2" and "JT-2". CreatedAt
// is in Unix seconds and is what the floor is compared with.
veltra::OrderV2 order(const std::string& id, int64_t createdAt) {
  veltra::OrderV2 o;
  o.ID = id;
  o.OrderNumber = "N" + id;
  o.OrderName = "J" + id;
  o.CreatedAt = createdAt;
  return o;
}

std::vector<std::string> ids(const std::vector<veltra::OrderV2>& orders) {
  std::vector<std::string> out;
  for (const auto& o : orders) out.push_back(o.ID);
  return out;
}

// A real queue and a fake Veltra that answers with what the test sets.
struct Fixture {
  // Declared before db, so it is destroyed after it and the database does not outlive its
  // directory.
  TempDir dir;
  std::shared_ptr<store::Database> db = testing::OpenMigrated(dir);
  RetryQueue q{db};
  ValidationErrorBuffer buf;
  Context ctx = Context::Background();
  std::vector<std::vector<veltra::OrderV2>> pushes;
  // A default Status is a success, so a test that sets nothing gets an accepting Veltra.
  Status answer;
  std::optional<Time> floor;

  Fixture() {
    // A constant in place of the random source keeps the queue's behaviour the same from run to
    // run.
    q.SetRandom([] { return 0.5; });
  }

  Result<bool> run() {
    RetryDeps deps{q, buf,
                   [this](const Context&, const std::vector<veltra::OrderV2>& batch) {
                     // Recorded before answering, so refused and failed pushes are counted as
                     // well.
                     pushes.push_back(batch);
                     return answer;
                   },
                   floor, "T-"};
    return processRetries(ctx, deps);
  }
  // Enqueue gives a new entry a later due time, so the newest row is found by its highest id and
  // moved into the past. Returns that id.
  int64_t enqueueDue(const std::vector<veltra::OrderV2>& orders, int64_t maxAttempts = 0) {
    EXPECT_TRUE(q.Enqueue(ctx, "orders", orders, maxAttempts));
    int64_t id = QueryOne<int64_t>(*db, "SELECT MAX(id) FROM retry_queue");
    ExecSQL(*db, fmt::format("UPDATE retry_queue SET next_retry_at = '2020-01-01 00:00:00' WHERE id = {}", id));
    return id;
  }
  int64_t rows() { return QueryOne<int64_t>(*db, "SELECT COUNT(*) FROM retry_queue"); }
  // Values are read as text, which is why the tests compare numbers such as attempts with "1".
  std::string col(const std::string& c, int64_t id) {
    return QueryOne<std::string>(*db, fmt::format("SELECT {} FROM retry_queue WHERE id = {}", c, id));
  }
};

TEST(ProcessRetries, NothingDueHandlesNothing) {
  Fixture f;
  ASSERT_TRUE(f.q.Enqueue(f.ctx, "orders", "[]", 0));  // pending, not due
  auto r = f.run();
  ASSERT_TRUE(r) << r.error().Message();
  // False with no error means that there was nothing to do.
  EXPECT_FALSE(*r);
  EXPECT_TRUE(f.pushes.empty());
}

TEST(ProcessRetries, SuccessDeletesTheEntry) {
  Fixture f;
  const int64_t id = f.enqueueDue({order("T-1", 1700000000), order("T-2", 1700000001)});
  log::Capture cap;
  auto r = f.run();
  ASSERT_TRUE(r && *r);
  ASSERT_EQ(f.pushes.size(), 1u);
  EXPECT_EQ(ids(f.pushes[0]), (std::vector<std::string>{"T-1", "T-2"}));
  EXPECT_EQ(f.rows(), 0);
  ASSERT_EQ(cap.Find("processing retry entry").size(), 1u);
  EXPECT_EQ(cap.Find("processing retry entry")[0].Text("id"), std::to_string(id));
  auto ok = cap.Find("retry succeeded");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].Text("orders"), "2");
}

TEST(ProcessRetries, OrdersBeforeTheFloorAreNeverSent) {
  Fixture f;
  // The floor is inclusive: an order at 1700000000 is sent, one at 1699999999 is left out.
  f.floor = FromUnix(1700000000);
  f.enqueueDue({order("T-old", 1699999999), order("T-new", 1700000000)});
  {
    log::Capture quiet;
    ASSERT_TRUE(f.run());
  }
  ASSERT_EQ(f.pushes.size(), 1u);
  EXPECT_EQ(ids(f.pushes[0]), std::vector<std::string>{"T-new"});

  // An entry of only older orders is retired without a request.
  const int64_t id = f.enqueueDue({order("T-old", 1600000000)});
  log::Capture cap;
  auto r = f.run();
  ASSERT_TRUE(r && *r);
  // Still the one push from the first run.
  EXPECT_EQ(f.pushes.size(), 1u);
  EXPECT_EQ(f.rows(), 0);
  auto retired = cap.Find("retry entry only held orders before the earliest order date, retired");
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].Text("id"), std::to_string(id));
}

TEST(ProcessRetries, UndecodablePayloadCountsAsAFailure) {
  Fixture f;
  const int64_t id = f.enqueueDue({});
  // Overwritten after enqueueing, because Enqueue is given orders here and would write valid JSON.
  ExecSQL(*f.db, fmt::format("UPDATE retry_queue SET payload_json = 'garbage' WHERE id = {}", id));
  log::Capture quiet;
  auto r = f.run();
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(f.pushes.empty());
  // The failure uses up an attempt, so a broken payload moves on through the normal retry rules
  // without ever reaching the push.
  EXPECT_EQ(f.col("attempts", id), "1");
  EXPECT_TRUE(f.col("last_error", id).starts_with("unmarshal error: ")) << f.col("last_error", id);
}

TEST(ProcessRetries, PartialRefusalNarrowsTheEntryToTheRefusedOrders) {
  Fixture f;
  std::vector<veltra::OrderV2> five;
  for (int i = 1; i <= 5; ++i) five.push_back(order("T-" + std::to_string(i), 1700000000 + i));
  const int64_t id = f.enqueueDue(five);  // a failure on the way: no attempt limit
  // T-2 refused with a reason, T-4 listed as failed without one; the rest accepted.
  veltra::PushResponse resp;
  resp.SuccessfulOrderIDs = {"T-1", "T-3", "T-5"};
  resp.FailedOrderIDs = {"T-2", "T-4"};
  resp.Errors = {veltra::PushError{"T-2", "1.customer.id", "must not be empty", std::nullopt}};
  // A partly accepted push arrives as an error that carries the per-order results.
  f.answer = std::unexpected(veltra::NewPartialSuccessError(resp));
  log::Capture cap;
  auto r = f.run();
  ASSERT_TRUE(r && *r);

  // Resending refused orders unchanged cannot help for ever: the entry becomes
  // one of refused orders, with their attempt limit and JTL ids.
  EXPECT_EQ(QueryOne<int64_t>(*f.db, "SELECT COUNT(*) FROM retry_queue"), 1);
  // The id is read again because the narrowed entry need not keep the old one. Its attempts start
  // from 0, while the log below still names the entry that was processed.
  const int64_t now = QueryOne<int64_t>(*f.db, "SELECT id FROM retry_queue");
  auto left = veltra::ParseOrders(f.col("payload_json", now));
  ASSERT_TRUE(left);
  EXPECT_EQ(ids(*left), (std::vector<std::string>{"T-2", "T-4"}));
  EXPECT_EQ(f.col("attempts", now), "0");
  EXPECT_EQ(f.col("max_attempts", now), "3");
  EXPECT_EQ(f.col("failure_kind", now), "validation");
  EXPECT_EQ(f.col("jtl_order_ids", now), "[2,4]");

  auto still = cap.Find("retry still refused by Veltra");
  ASSERT_EQ(still.size(), 1u);
  EXPECT_EQ(still[0].Text("id"), std::to_string(id));
  EXPECT_EQ(still[0].Text("refused"), "2");
  EXPECT_EQ(still[0].Text("accepted"), "3");
  auto rejected = cap.Find("veltra rejected an order");
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(rejected[0].Text("veltraOrderId"), "T-2");
  EXPECT_EQ(rejected[0].Text("field"), "1.customer.id");
  EXPECT_EQ(rejected[1].Text("veltraOrderId"), "T-4");
  // Veltra gave no reason for T-4, so the log supplies one.
  EXPECT_EQ(rejected[1].Text("reason"), "listed as failed by Veltra without a reason");
  // Only Veltra's own errors reach the status file's list.
  EXPECT_EQ(f.buf.snapshot(), (std::vector<ValidationError>{{"T-2", "1.customer.id", "must not be empty"}}));
}

TEST(ProcessRetries, OrderListedNowhereIsRetriedAsUnconfirmed) {
  Fixture f;
  // Enqueued with the validation limit already set, so the entry is narrowed in place and keeps
  // its id. T-2 is in neither list of the answer and must not be taken as delivered.
  const int64_t id = f.enqueueDue({order("T-1", 1700000000), order("T-2", 1700000001)}, validationMaxAttempts);
  veltra::PushResponse resp;
  resp.SuccessfulOrderIDs = {"T-1"};
  f.answer = std::unexpected(veltra::NewPartialSuccessError(resp));
  log::Capture cap;
  ASSERT_TRUE(f.run());
  auto left = veltra::ParseOrders(f.col("payload_json", id));
  ASSERT_TRUE(left);
  EXPECT_EQ(ids(*left), std::vector<std::string>{"T-2"});
  EXPECT_EQ(f.col("max_attempts", id), "3");
  auto unconfirmed = cap.Find("veltra did not confirm an order, it will be retried");
  ASSERT_EQ(unconfirmed.size(), 1u);
  EXPECT_EQ(unconfirmed[0].Text("veltraOrderId"), "T-2");
  EXPECT_EQ(unconfirmed[0].Text("orderNumber"), "NT-2");
  EXPECT_EQ(unconfirmed[0].Text("orderName"), "JT-2");
}

TEST(ProcessRetries, PartialAnswerThatRefusesNothingIsASuccess) {
  Fixture f;
  f.enqueueDue({order("T-1", 1700000000)});
  veltra::PushResponse resp;
  resp.SuccessfulOrderIDs = {"T-1"};
  // The error type alone does not decide: with T-1 confirmed and nothing refused, the entry is
  // deleted as on a plain success.
  f.answer = std::unexpected(veltra::NewPartialSuccessError(resp));
  log::Capture cap;
  ASSERT_TRUE(f.run());
  EXPECT_EQ(f.rows(), 0);
  EXPECT_EQ(cap.Find("retry succeeded").size(), 1u);
}

TEST(ProcessRetries, OtherFailureReschedules) {
  Fixture f;
  const int64_t id = f.enqueueDue({order("T-1", 1700000000)});
  // An error without per-order results says nothing about single orders, so the entry stays, with
  // one more attempt and the error text unchanged.
  f.answer = Fail("push orders: connection refused");
  log::Capture cap;
  auto r = f.run();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(f.col("attempts", id), "1");
  EXPECT_EQ(f.col("last_error", id), "push orders: connection refused");
  auto failed = cap.Find("retry failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(failed[0].Text("error"), "push orders: connection refused");
}

TEST(ProcessRetries, StoreFailureIsReturned) {
  Fixture f;
  ASSERT_TRUE(f.db->Close());
  auto r = f.run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("dequeue retry: ")) << r.error().Message();
  // The prefix must appear once only, not be added again by each layer.
  EXPECT_FALSE(r.error().Message().starts_with("dequeue retry: dequeue retry")) << r.error().Message();
  // Wrapping must keep the error's identity, so that callers can still test for a closed store.
  EXPECT_TRUE(Is(r.error(), store::ErrClosed()));
}

TEST(ProcessRetries, AStopIsReturnedAsOne) {
  // The engine tells a stop from a failure by the error's identity.
  Fixture f;
  const int64_t id = f.enqueueDue({order("T-1", 1700000000)});
  auto [stopped, stop] = WithCancel(f.ctx);
  stop();
  // Only run uses this context. The col helper does not, so the row can still be read after the
  // stop.
  f.ctx = stopped;
  auto r = f.run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled())) << r.error().Message();
  EXPECT_TRUE(f.pushes.empty());
  // A stop is not a failed delivery and must not use up an attempt.
  EXPECT_EQ(f.col("attempts", id), "0");
}

}  // namespace
}  // namespace tandril::sync
