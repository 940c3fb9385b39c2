/*
 * Passes push errors through the buffer and the two functions that fill it, then checks the stored
 * entries and the log records. The buffer keeps the latest fifty entries, oldest first.
 * recordRefusals also takes the batch's accepted and refused orders with their reasons, while
 * recordValidationErrors works from the errors alone. Both log a rejection under the same message,
 * but the first names the order as veltraOrderId and the second as orderId. Each log::Capture is
 * created before the call whose records it looks up.
 */
#include "sync/validation_errors.h"

#include <gtest/gtest.h>

#include <thread>

#include "logging/log.h"

namespace tandril::sync {
namespace {

veltra::PushError perr(std::string id, std::string key, std::string msg) {
  return veltra::PushError{std::move(id), std::move(key), std::move(msg), std::nullopt};
}

TEST(ValidationErrorBuffer, KeepsTheFiftyMostRecent) {
  ValidationErrorBuffer buf;
  // Recording an empty list is allowed and adds nothing.
  buf.record({});
  EXPECT_TRUE(buf.snapshot().empty());
  std::vector<veltra::PushError> first, second;
  for (int i = 0; i < 40; ++i) first.push_back(perr(std::to_string(i), "k", "m"));
  for (int i = 40; i < 60; ++i) second.push_back(perr(std::to_string(i), "k", "m"));
  // 40 and then 20 entries make 60, so the ten oldest, ids 0 to 9, must go. The cut falls inside
  // the first list, which shows that the limit spans calls.
  buf.record(first);
  buf.record(second);
  auto snap = buf.snapshot();
  ASSERT_EQ(snap.size(), 50u);
  EXPECT_EQ(snap.front().ID, "10");
  EXPECT_EQ(snap.back().ID, "59");
}

TEST(ValidationErrorBuffer, ConcurrentRecordsLoseNothingBeyondTheLimit) {
  ValidationErrorBuffer buf;
  std::vector<std::thread> ts;
  // Four threads record 400 entries in all and take snapshots in between, so reads overlap with
  // writes. The entries are identical, so only the final count can be checked.
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        buf.record({perr("x", "k", "m")});
        (void)buf.snapshot();
      }
    });
  // All threads must end before the last count, and before buf, which they hold by reference, is
  // destroyed.
  for (auto& t : ts) t.join();
  EXPECT_EQ(buf.snapshot().size(), 50u);
}

TEST(RecordRefusals, StringErrorsAreRecordedWithTheOrderTheirPositionNames) {
  std::vector<veltra::OrderV2> batch(3);
  for (int i = 0; i < 3; ++i) batch[i].ID = "T-" + std::to_string(i + 1);
  // Positions count from zero: items.1 means batch[1], which is T-2. The text before the colon
  // becomes the field, without "items." but with its 1, and the rest becomes the message.
  // customer.email carries no position, and the last error brings its own id.
  auto resp = veltra::ParsePushResponse(R"({"failedOrderIds": ["T-2"], "successfulOrderIds": ["T-1", "T-3"],
    "errors": ["items.1.customer.id: must not be empty", "customer.email: is not accepted",
               {"id": "T-2", "key": "1.sku", "message": "unknown"}]})");
  ASSERT_TRUE(resp) << resp.error().Message();
  auto outcome = resp->Outcome(batch);
  ASSERT_EQ(outcome.Refused.size(), 1u);
  ValidationErrorBuffer buf;
  log::Capture quiet;
  recordRefusals(buf, resp->Errors, outcome.Accepted, outcome.Refused, outcome.Reasons);
  EXPECT_EQ(buf.snapshot(), (std::vector<ValidationError>{{"T-2", "1.customer.id", "must not be empty"},
                                                          {"", "customer.email", "is not accepted"},
                                                          {"T-2", "1.sku", "unknown"}}))
      << "an error no order is named by keeps its empty id";
}

TEST(RecordRefusals, LogsEachReasonAndUnconfirmedOrders) {
  veltra::OrderV2 a, b;
  a.ID = "T-1";
  a.OrderNumber = "1001";
  a.OrderName = "AU-1";
  b.ID = "T-2";
  b.OrderNumber = "1002";
  b.OrderName = "AU-2";
  std::map<std::string, std::vector<veltra::PushError>> reasons;
  reasons["T-1"] = {perr("T-1", "0.sku", "empty"), perr("T-1", "0.quantity", "negative")};
  // Refused with no reason given: this order gets the retry message instead of a rejection.
  reasons["T-2"] = {};
  ValidationErrorBuffer buf;
  log::Capture cap;
  recordRefusals(buf, {perr("T-1", "0.sku", "empty")}, {}, {a, b}, reasons);
  // The buffer takes its entries from the error list, here one, while the log gets a line for each
  // reason in the map, here two for T-1.
  EXPECT_EQ(buf.snapshot().size(), 1u);
  auto rejected = cap.Find("veltra rejected an order");
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(rejected[1].level, log::Level::Warn);
  EXPECT_EQ(rejected[1].Text("veltraOrderId"), "T-1");
  EXPECT_EQ(rejected[1].Text("orderNumber"), "1001");
  EXPECT_EQ(rejected[1].Text("orderName"), "AU-1");
  EXPECT_EQ(rejected[1].Text("field"), "0.quantity");
  EXPECT_EQ(rejected[1].Text("reason"), "negative");
  auto unconfirmed = cap.Find("veltra did not confirm an order, it will be retried");
  ASSERT_EQ(unconfirmed.size(), 1u);
  EXPECT_EQ(unconfirmed[0].Text("veltraOrderId"), "T-2");
  EXPECT_EQ(unconfirmed[0].Text("orderNumber"), "1002");
}

TEST(RecordValidationErrors, RecordsAndLogsEach) {
  ValidationErrorBuffer buf;
  log::Capture cap;
  recordValidationErrors(buf, {perr("T-9", "customer.email", "invalid"), perr("", "x", "y")});
  // An error without an order id is still stored and logged.
  EXPECT_EQ(buf.snapshot(), (std::vector<ValidationError>{{"T-9", "customer.email", "invalid"}, {"", "x", "y"}}));
  auto logged = cap.Find("veltra rejected an order");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].Text("orderId"), "T-9");
  EXPECT_EQ(logged[0].Text("field"), "customer.email");
  EXPECT_EQ(logged[0].Text("reason"), "invalid");
}

}  // namespace
}  // namespace tandril::sync
