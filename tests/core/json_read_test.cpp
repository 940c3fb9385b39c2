#include "core/json_read.h"

#include <gtest/gtest.h>

namespace tandril::jsonread {
namespace {

TEST(JsonRead, CaseInsensitiveKeysNullsAndUnknownKeys) {
  auto j = Parse(R"({"SKU":"A-1","quantity":2,"Price":null,"extra":{"x":1},"created":"2024-05-01T10:00:00+02:00"})");
  ASSERT_TRUE(j);
  std::string sku;
  double qty = 0, price = 7;
  std::optional<Time> created;
  Reader r(*j, "line item");
  r.Str("sku", sku);
  r.Float("Quantity", qty);
  r.Float("price", price);
  r.Time("Created", created);
  ASSERT_TRUE(r.Done());
  EXPECT_EQ(sku, "A-1");
  EXPECT_EQ(qty, 2);
  EXPECT_EQ(price, 7) << "null leaves the value alone";
  ASSERT_TRUE(created);
  EXPECT_EQ(created->offsetSeconds, 7200);
}

TEST(JsonRead, ExactKeyWinsOverCaseInsensitive) {
  auto j = Parse(R"({"Id":1,"id":2})");
  ASSERT_TRUE(j);
  EXPECT_EQ(Find(*j, "id")->get<int>(), 2);
  EXPECT_EQ(Find(*j, "ID")->get<int>(), 1);
}

TEST(JsonRead, WrongTypeFailsRecord) {
  auto j = Parse(R"({"quantity":"two"})");
  ASSERT_TRUE(j);
  double qty = 0;
  Reader r(*j, "line item");
  r.Float("quantity", qty);
  auto st = r.Done();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "line item: field quantity: expected number, got string");
  EXPECT_FALSE(Parse("{bad"));
}

}  // namespace
}  // namespace tandril::jsonread
