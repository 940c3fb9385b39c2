/*
 * Checks how AddReturn files a return in the refund map, which is keyed by order ID. A return that
 * names its order is filed whole; otherwise its lines are grouped by their own orders and each
 * group becomes a separate entry. Lines with no order at all are dropped and reported in a single
 * warning. The filed helper flattens the map to line IDs so that grouping can be compared
 * directly.
 */
#include "transform/return_orders.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "logging/log.h"
#include "transform/refund_lines.h"

namespace tandril::transform {
namespace {

using testing::returnLine;

jtl::ReturnLineItem lineOf(int64_t id, int64_t orderID) {
  auto l = returnLine(id, "SKU-" + std::to_string(id), 1, true);
  // An order ID of 0 means the line names no order.
  l.SalesOrderID = orderID;
  return l;
}

jtl::Return returnOf(int64_t id, int64_t orderID) {
  jtl::Return r;
  r.ID = id;
  r.SalesOrderID = orderID;
  r.ReturnDate = testing::mayFirst(7200);
  return r;
}

// order id -> the ids of the lines filed under it, one list per entry.
std::map<int64_t, std::vector<std::vector<int64_t>>> filed(const RefundMap& m) {
  std::map<int64_t, std::vector<std::vector<int64_t>>> out;
  for (const auto& [order, entries] : m)
    for (const auto& e : entries) {
      // For a split return this means the part's SalesOrderID was filled in from its lines, as the
      // original had 0. EXPECT is needed here because ASSERT returns without a value, which
      // doesn't compile in a function that returns a map.
      EXPECT_EQ(e.Return.SalesOrderID, order) << "an entry names the order it is filed under";
      EXPECT_EQ(e.Return.ID, 9) << "every part keeps the return's id";
      EXPECT_EQ(e.Return.ReturnDate, testing::mayFirst(7200)) << "and its date";
      std::vector<int64_t> ids;
      for (const auto& l : e.Items) ids.push_back(l.ID);
      // Each entry keeps its own list, so two entries wrongly joined into one would show up as a
      // difference.
      out[order].push_back(ids);
    }
  return out;
}

TEST(AddReturn, FilesAReturnUnderItsOrderOrItsLinesUnderTheirs) {
  using Filed = std::map<int64_t, std::vector<std::vector<int64_t>>>;
  struct Case {
    const char* name;
    int64_t returnOrder;
    std::vector<jtl::ReturnLineItem> lines;
    Filed want;
    // Lines count as skipped only if the return has no order either: the first case has two lines
    // with order 0 and skips none.
    int64_t skipped;
  };
  const std::vector<Case> cases{
      {"names its order, lines name none", 100, {lineOf(1, 0), lineOf(2, 0)}, {{100, {{1, 2}}}}, 0},
      // The return's own order wins over what its lines say.
      {"names its order, lines name another", 100, {lineOf(1, 200)}, {{100, {{1}}}}, 0},
      {"spans two orders", 0, {lineOf(1, 200), lineOf(2, 100), lineOf(3, 200)}, {{200, {{1, 3}}}, {100, {{2}}}}, 0},
      {"spans one order", 0, {lineOf(1, 300), lineOf(2, 300)}, {{300, {{1, 2}}}}, 0},
      {"lines without any order", 0, {lineOf(1, 300), lineOf(2, 0), lineOf(3, 0)}, {{300, {{1}}}}, 2},
      {"names nothing at all", 0, {lineOf(1, 0)}, {}, 1},
      {"no lines", 0, {}, {}, 0},
  };
  for (const auto& c : cases) {
    log::Capture cap;
    RefundMap m;
    AddReturn(m, returnOf(9, c.returnOrder), c.lines);
    EXPECT_EQ(filed(m), c.want) << c.name;
    auto warns = cap.Find("return lines without an order skipped");
    if (c.skipped == 0) {
      EXPECT_TRUE(warns.empty()) << c.name;
    } else {
      // The warning is given once per call with the number of lines, so two skipped lines make one
      // record with "2".
      ASSERT_EQ(warns.size(), 1u) << c.name;
      EXPECT_EQ(warns[0].level, log::Level::Warn);
      EXPECT_EQ(warns[0].Text("return_id"), "9");
      EXPECT_EQ(warns[0].Text("lines"), std::to_string(c.skipped)) << c.name;
    }
  }
}

TEST(AddReturn, APartJoinsTheEntriesTheOrderAlreadyHas) {
  RefundMap m;
  AddReturn(m, returnOf(9, 100), {lineOf(1, 0)});
  AddReturn(m, returnOf(9, 0), {lineOf(2, 100), lineOf(3, 200)});
  ASSERT_EQ(m[100].size(), 2u);
  ASSERT_EQ(m[200].size(), 1u);
  // Each order refunds exactly its own lines of the spanning return.
  auto refunds = mapRefunds(m[200], nullptr);
  ASSERT_EQ(refunds.size(), 1u);
  // The ID is the bare line number because these lines have no source.
  EXPECT_EQ(refunds[0].ID, "3");
  EXPECT_EQ(refunds[0].LineItemID, "SKU-3");
}

}  // namespace
}  // namespace tandril::transform
