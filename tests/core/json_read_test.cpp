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

TEST(JsonRead, ParseErrorsGiveThePositionButNeverTheDocumentsText) {
  const std::string key = "sk_live_9f8e7d6c5b4a";
  struct Case {
    std::string doc, want;
  } cases[] = {
      // The parser would quote the unfinished string: "last read: '\"sk_live_...'".
      {R"({"Token": {"ApiKey": ")" + key,
       "parse error at line 1, column 43: syntax error while parsing value - invalid string: missing closing quote"},
      {R"({"ApiKey": )" + key + "}",
       "parse error at line 1, column 12: syntax error while parsing value - invalid literal"},
      // Text that looks like the parser's own words does not get through either.
      {R"({"k": "a; expected '}')" + key + "\n",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: control character "
       "U+000A (LF) must be escaped to \\u000A or \\n"},
      {R"({"ApiKey": ")" + key + R"(" ])",
       "parse error at line 1, column 35: syntax error while parsing object - unexpected ']'; expected '}'"},
  };
  for (const auto& c : cases) {
    auto j = Parse(c.doc);
    ASSERT_FALSE(j) << c.doc;
    EXPECT_EQ(j.error().Message(), c.want);
    EXPECT_EQ(j.error().Message().find("sk_live"), std::string::npos);
    EXPECT_EQ(j.error().Message().find("9f8e"), std::string::npos);
  }
}

TEST(JsonRead, IntegersOutsideTheirRangeFailInsteadOfWrapping) {
  struct {
    const char* json;
    bool ok64, ok32;
    int64_t want;
  } cases[] = {
      {R"({"n":42})", true, true, 42},
      {R"({"n":42.0})", true, true, 42},
      {R"({"n":-9223372036854775808})", true, false, INT64_MIN},
      {R"({"n":9223372036854775807})", true, false, INT64_MAX},
      {R"({"n":9223372036854775808})", false, false, 0},
      // Read as a double, these are exactly -2^63: taking them would wrap them.
      {R"({"n":-9223372036854775809})", false, false, 0},
      {R"({"n":-9223372036854776000})", false, false, 0},
      {R"({"n":-9223372036854775808.0})", false, false, 0},
      {R"({"n":18446744073709551616})", false, false, 0},
      {R"({"n":1e30})", false, false, 0},
      {R"({"n":-1e30})", false, false, 0},
      {R"({"n":3000000000})", true, false, 3000000000},
      {R"({"n":2.5})", false, false, 0},
  };
  for (const auto& c : cases) {
    auto j = Parse(c.json);
    ASSERT_TRUE(j) << c.json;
    int64_t n64 = 0;
    Reader r64(*j, "record");
    r64.Int("n", n64);
    EXPECT_EQ(bool(r64.Done()), c.ok64) << c.json;
    if (c.ok64) {
      EXPECT_EQ(n64, c.want) << c.json;
    }
    int n32 = 0;
    Reader r32(*j, "record");
    r32.Int("n", n32);
    EXPECT_EQ(bool(r32.Done()), c.ok32) << c.json;
    if (!c.ok32) {
      EXPECT_EQ(n32, 0) << c.json << ": a refused value leaves the field alone";
    }
  }
}

TEST(JsonRead, NumbersNoDoubleHoldsAreAnErrorOfTheDocument) {
  struct {
    std::string doc;
    std::string want;
  } cases[] = {
      {R"({"type":"sync_now","x":1e400})", "number out of range: 1e400"},
      {R"([-1E+999])", "number out of range: -1E+999"},
      {R"({"n": 1)" + std::string(400, '0') + ".5}", "number out of range: 1" + std::string(39, '0') + "..."},
  };
  for (const auto& c : cases) {
    auto j = Parse(c.doc);
    ASSERT_FALSE(j) << c.doc;
    EXPECT_EQ(j.error().Message(), c.want);
  }
  // Tiny numbers round to zero like any reader does; they are no error.
  auto tiny = Parse(R"({"n":1e-400})");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(Find(*tiny, "n")->get<double>(), 0.0);
}

TEST(JsonRead, NestingNoRecordHasIsRefusedBeforeAnythingRecursesOverIt) {
  auto deep = Parse(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "JSON nested deeper than 512 levels");
  EXPECT_TRUE(Parse(R"({"a":"[[[[)" + std::string(1000, '{') + R"("})")) << "brackets in text are text";
  EXPECT_TRUE(Parse(std::string(512, '[') + std::string(512, ']')));
}

}  // namespace
}  // namespace tandril::jsonread
