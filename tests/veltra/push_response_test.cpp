/*
 * Checks how Veltra's answer to a pushed batch is read and then applied to the orders of that
 * batch. ParsePushResponse turns JSON into a PushResponse whose errors arrive as objects or plain
 * strings, the strings going through PushErrorFromString. Outcome then ties errors to orders, by
 * the index BatchIndex reads from the key or by the error's id, and splits the batch into accepted
 * and refused. The last test covers the error that carries a partly successful response to
 * callers.
 */
#include "veltra/push_response.h"

#include <gtest/gtest.h>

#include "veltra/errors.h"

namespace tandril::veltra {
namespace {

OrderV2 order(std::string id, std::string number) {
  OrderV2 o;
  o.ID = std::move(id);
  o.OrderNumber = std::move(number);
  return o;
}

// Keeps the order of the vector, so comparing the result also checks the sequence of the orders.
std::vector<std::string> ids(const std::vector<OrderV2>& v) {
  std::vector<std::string> r;
  for (const auto& o : v) r.push_back(o.ID);
  return r;
}

// The index is the run of digits before the first dot, or the whole key when there is no dot ("12"
// gives 12). A sign, a space, a stray letter, an empty first part or a number too large for int
// gives -1, meaning no index.
TEST(PushError, BatchIndex) {
  struct Case {
    const char* key;
    int want;
  } cases[] = {
      {"3.customer.id", 3}, {"12", 12},     {"0.lineItems.0.sku", 0}, {"items.3.sku", -1}, {"", -1},
      {"-1.sku", -1},       {"3x.sku", -1}, {" 3.sku", -1},           {".3", -1},          {"99999999999999.x", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(PushError{.Key = c.key}.BatchIndex(), c.want);
  }
}

// The text is split into key and message, and a leading "items." is dropped from the key only.
// That leaves "3.customer.id", from which BatchIndex can read 3. Without a ": " the whole text
// serves as both parts.
TEST(PushError, StringForm) {
  struct Case {
    const char* in;
    const char* key;
    const char* message;
  } cases[] = {
      {"items.3.customer.id: must not be empty", "3.customer.id", "must not be empty"},
      {"lineItems: a: b", "lineItems", "a: b"},  // split at the first ": "
      {"something went wrong", "something went wrong", "something went wrong"},
      {"items.broken", "broken", "items.broken"},  // the message keeps the whole text
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    PushError e = PushErrorFromString(c.in);
    EXPECT_EQ(e.Key, c.key);
    EXPECT_EQ(e.Message, c.message);
    // The string form has no place for an id or a value, so both stay unset.
    EXPECT_EQ(e.ID, "");
    EXPECT_FALSE(e.Value);
  }
}

// Field names match whatever their case ("ERRORS", "successfulorderids"), and unknown fields such
// as "extra" are ignored. A null value counts as no value.
TEST(PushResponse, ReadsBothErrorForms) {
  auto r = ParsePushResponse(R"({"Status":"partial","ERRORS":[
      {"id":"SHOP-1","key":"items.0.sku","message":"bad","value":{"x":[1,"a"]}},
      "items.1.customer.id: must not be empty",
      {"key":"2","value":null},
      null],
    "failedOrderIds":["B"],"successfulorderids":["A"],"extra":1})");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Status, "partial");
  // The null entry still takes a slot, giving four errors. The assertion ends the test here,
  // because the lines below index into the vector.
  ASSERT_EQ(r->Errors.size(), 4u);
  EXPECT_EQ(r->Errors[0], (PushError{"SHOP-1", "items.0.sku", "bad", R"({"x":[1,"a"]})"}));  // object key unchanged
  EXPECT_EQ(r->Errors[1], (PushError{"", "1.customer.id", "must not be empty", std::nullopt}));
  EXPECT_EQ(r->Errors[2], (PushError{"", "2", "", std::nullopt}));
  EXPECT_EQ(r->Errors[3], PushError{});
  EXPECT_EQ(r->FailedOrderIDs, std::vector<std::string>{"B"});
  EXPECT_EQ(r->SuccessfulOrderIDs, std::vector<std::string>{"A"});

  // Missing lists are read as empty, not as a failure.
  auto empty = ParsePushResponse("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Errors.empty() && empty->FailedOrderIDs.empty() && empty->SuccessfulOrderIDs.empty());
}

// A field that is present with the wrong type fails the whole parse, even a single number among
// the ids, so no half-read response reaches Outcome.
TEST(PushResponse, UnreadableAnswers) {
  for (const char* body : {"not json", R"({"errors":[42]})", R"({"errors":"x"})", R"({"status":400})", "[]",
                           R"({"failedOrderIds":[1]})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(ParsePushResponse(body));
  }
}

// An error's value is kept as its JSON text: written back from a tree nested a
// hundred thousand deep, it would overflow the stack.
TEST(PushResponse, ValuesNestedDeeperThanAnyRecordAreRefused) {
  // The brackets are balanced and the JSON is otherwise well formed, so depth is the sole ground
  // for refusal.
  const std::string body =
      R"({"errors":[{"id":"A-1","value":)" + std::string(100000, '[') + std::string(100000, ']') + "}]}";
  auto resp = ParsePushResponse(body);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(), "JSON nested deeper than 512 levels");
}

// An order is accepted only if a success list entry names it, by ID or order number, and no error
// points to it. Silence counts as refusal: C in the first case is listed nowhere and is refused
// with an empty list of reasons.
TEST(Outcome, Cases) {
  const std::vector<OrderV2> batch = {order("A", "SHOP-A"), order("B", "SHOP-B"), order("C", "SHOP-C")};
  struct Case {
    const char* name;
    PushResponse resp;
    std::vector<std::string> accepted, refused;
    // Keyed by the order's ID even where the error carries the order number, as with "B" and
    // "SHOP-B". The maps are compared whole, so an accepted order must have no entry.
    std::map<std::string, std::vector<PushError>> reasons;
  } cases[] = {
      {"listed as successful, listed as failed, listed nowhere",
       PushResponse{.FailedOrderIDs = {"B"}, .SuccessfulOrderIDs = {"A"}},
       {"A"},
       {"B", "C"},
       {{"B", {PushError{.ID = "SHOP-B", .Message = "listed as failed by Veltra without a reason"}}}, {"C", {}}}},
      {"an indexed error refuses an order even when it is listed as successful",
       PushResponse{.Errors = {{.Key = "0.lineItems.0.sku", .Message = "missing"}},
                    .SuccessfulOrderIDs = {"A", "B", "C"}},
       {"B", "C"},
       {"A"},
       {{"A", {{.Key = "0.lineItems.0.sku", .Message = "missing"}}}}},
      {"an unindexed error with the order number as id belongs to that order",
       PushResponse{.Errors = {{.ID = "SHOP-C", .Key = "lineItems", .Message = "empty"}},
                    .SuccessfulOrderIDs = {"A", "B", "C"}},
       {"A", "B"},
       {"C"},
       {{"C", {{.ID = "SHOP-C", .Key = "lineItems", .Message = "empty"}}}}},
      {"the order number counts in the lists too; indexed errors come before matched ones",
       PushResponse{.Errors = {{.ID = "B", .Key = "x", .Message = "by id"}, {.Key = "1.y", .Message = "by index"}},
                    .SuccessfulOrderIDs = {"SHOP-A", "SHOP-B", "C"}},
       {"A", "C"},
       {"B"},
       {{"B", {{.Key = "1.y", .Message = "by index"}, {.ID = "B", .Key = "x", .Message = "by id"}}}}},
      {"an index beyond the batch and an error without id touch no order",
       PushResponse{.Errors = {PushErrorFromString("items.7.x: bad"), PushErrorFromString("general failure")},
                    .SuccessfulOrderIDs = {"A", "B", "C"}},
       {"A", "B", "C"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchOutcome out = c.resp.Outcome(batch);
    EXPECT_EQ(ids(out.Accepted), c.accepted);
    EXPECT_EQ(ids(out.Refused), c.refused);
    EXPECT_EQ(out.Reasons, c.reasons);
    // Each order of the batch must land in one of the two lists, with none dropped or counted
    // twice.
    EXPECT_EQ(out.Accepted.size() + out.Refused.size(), batch.size());
  }
}

TEST(Outcome, OrderWithoutNumberIsNotMatchedByEmptyIds) {
  // An empty order number must not match an error or list entry without id.
  std::vector<OrderV2> batch = {order("A", "")};
  // The key "lineItems" has no index, so the id alone could tie this error to the order. Comparing
  // "" with the empty order number would wrongly refuse A.
  PushResponse resp{.Errors = {{.ID = "", .Key = "lineItems", .Message = "x"}}, .SuccessfulOrderIDs = {"", "A"}};
  BatchOutcome out = resp.Outcome(batch);
  EXPECT_EQ(ids(out.Accepted), std::vector<std::string>{"A"});
  EXPECT_TRUE(out.Refused.empty());
}

TEST(PartialSuccess, MessageAndDetail) {
  PushResponse resp{.Status = "partial", .FailedOrderIDs = {"B", "C"}, .SuccessfulOrderIDs = {"A"}};
  // The counts in the message are the lengths of the two ID lists, here 2 and 1.
  Error err = Wrap(NewPartialSuccessError(resp), "push batch failed");
  EXPECT_EQ(err.Message(), "push batch failed: partial success: 2 failed, 1 succeeded");
  // The detail must be found through the added context, with the full response still inside.
  const auto* d = As<PartialSuccessError>(err);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Response, resp);
  EXPECT_FALSE(Is(err, ErrVeltraUnauthorized()));
  EXPECT_EQ(ErrVeltraUnauthorized().Message(), "veltra rejected the access token (unauthorized)");
}

}  // namespace
}  // namespace tandril::veltra
