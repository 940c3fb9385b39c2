/*
 * Checks the two floor helpers on fixed Unix times: picking the later of two optional times, and
 * dropping payloads created before a floor while logging how many were dropped.
 */
#include "sync/floor.h"

#include <gtest/gtest.h>

#include "logging/log.h"

namespace tandril::sync {
namespace {

TEST(Floor, LaterOf) {
  const Time a = FromUnix(100), b = FromUnix(200);
  // The same instant as a under another offset; Identical tells the two apart, so the last row
  // shows that a tie returns the first argument.
  const Time aOther = FromUnix(100).In(3600);
  struct Case {
    std::optional<Time> x, y, want;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {a, std::nullopt, a},
      {std::nullopt, b, b},
      {a, b, b},
      {b, a, b},
      {a, aOther, a},
  };
  for (const auto& c : cases) {
    auto got = laterOf(c.x, c.y);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_TRUE(got->Identical(*c.want));
    }
  }
}

TEST(Floor, KeepsPayloadsFromTheFloorOn) {
  auto mk = [](std::string id, int64_t created) {
    veltra::OrderV2 o;
    o.ID = std::move(id);
    o.CreatedAt = created;
    return o;
  };
  std::vector<veltra::OrderV2> in = {mk("a", 99), mk("b", 100), mk("c", 50), mk("d", 101)};
  {
    log::Capture cap;
    auto kept = keepPayloadsFromFloor(in, std::nullopt);
    EXPECT_EQ(kept.size(), 4u);
    EXPECT_TRUE(cap.Records().empty());
  }
  log::Capture cap;
  // The floor's fraction of a second does not matter: payloads carry whole seconds.
  auto kept = keepPayloadsFromFloor(in, FromUnix(100, 500000000).In(7200));
  // The floor counts as second 100: 99 and 50 go, 100 stays on the boundary, and the input order
  // is kept.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].ID, "b");
  EXPECT_EQ(kept[1].ID, "d");
  auto rec = cap.Find("payloads before the earliest order date not sent to Veltra");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].level, log::Level::Info);
  EXPECT_EQ(rec[0].Text("skipped"), "2");
  EXPECT_EQ(rec[0].Text("earliestOrderDate"), "1970-01-01");
}

}  // namespace
}  // namespace tandril::sync
