/*
 * Runs OrderState against a real SQLite file, migrated afresh for each test. Rows enter through
 * storeOrderHash, which also takes the payload, or storeOrderState, which leaves the payload
 * alone; recordFullCheck then marks rows that exist. The reads under test go from single-order
 * lookups to queries that pick orders by creation instant and finished state. The fixture shares
 * its database handle with the state object, so a test can also inspect or alter columns directly
 * in SQL.
 */
#include "sync/order_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/schema.h"
#include "store/sqlite_error.h"
#include "support/temp_dir.h"

namespace tandril::sync {
namespace {

namespace fs = std::filesystem;

class OrderStateTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last, after the handle and the state that work on the file
  // inside it.
  tandril::testing::TempDir tmp_;
  void SetUp() override {
    dir = tmp_.Path();
    auto db = store::Open((dir / "sync.db").string());
    ASSERT_TRUE(db) << db.error().Message();
    // The tables must exist before the state object runs its first statement.
    ASSERT_TRUE(store::Migrate(**db));
    handle = *db;
    state = std::make_unique<OrderState>(handle);
  }
  void TearDown() override { (void)handle->Close(); }
  // The text must be valid RFC 3339, because the parse result is dereferenced unchecked. Its
  // offset matters: the stored wall clock is taken from it.
  static orderFacts facts(int pay, int del, bool cancelled, const char* created) {
    return orderFacts{pay, del, cancelled, *ParseRFC3339(created)};
  }
  Context ctx = Context::Background();
  fs::path dir;
  std::shared_ptr<store::Database> handle;
  std::unique_ptr<OrderState> state;
};

TEST_F(OrderStateTest, HashPayloadAndStateWrites) {
  // An unknown order is an error of its own kind, not an empty hash, so a caller can tell "not
  // stored" from a failed read.
  auto missing = state->getOrderHash(ctx, "7");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), store::ErrNoRows()));

  ASSERT_TRUE(state->storeOrderHash(ctx, "7", "h1", facts(0, 0, false, "2024-05-01T10:00:00+02:00"), "{\"id\":1}"));
  EXPECT_EQ(*state->getOrderHash(ctx, "7"), "h1");
  // A state write keeps the payload of the last push.
  ASSERT_TRUE(state->storeOrderState(ctx, "7", "h2", facts(2, 1, false, "2024-05-01T10:00:00+02:00")));
  EXPECT_EQ(*state->getOrderHash(ctx, "7"), "h2");
  auto row = handle->With(ctx, [](store::Conn& c) -> Result<std::string> {
    // No WHERE is needed while order 7 is the sole row. In SQL a NULL operand makes the whole
    // concatenation NULL, so a match also shows that all three columns are filled.
    auto r = c.QueryRow("SELECT jtl_created_at || '|' || jtl_created_unix || '|' || order_status FROM order_hashes");
    if (!r) return std::unexpected(r.error());
    return r->Text(0);
  });
  ASSERT_TRUE(row);
  // 10:00 at +02:00 is 08:00 UTC, which is 1714550400; the text column keeps 10:00 and drops the
  // offset.
  EXPECT_EQ(*row, "2024-05-01 10:00:00|1714550400|2") << "creation time in its own offset, and as an instant";
  EXPECT_EQ(*state->lastPayload(ctx, "7"), "{\"id\":1}");
  // A new row by state write has an empty payload.
  ASSERT_TRUE(state->storeOrderState(ctx, "8", "h8", facts(0, 0, false, "2024-05-02T10:00:00Z")));
  // The second write for order 7 updated its row, so order 8 alone adds one.
  EXPECT_EQ(*state->Count(ctx), 2);
}

TEST_F(OrderStateTest, Tier1StateOfListedIdsOnly) {
  ASSERT_TRUE(state->storeOrderHash(ctx, "1", "a", facts(0, 0, false, "2024-05-01T10:00:00Z"), "{}"));
  ASSERT_TRUE(state->storeOrderHash(ctx, "2", "b", facts(0, 0, false, "2024-05-01T10:00:00Z"), "{}"));
  ASSERT_TRUE(state->storeOrderHash(ctx, "3", "c", facts(0, 0, false, "2024-05-01T10:00:00Z"), "{}"));
  auto checked = *ParseRFC3339("2024-06-01T12:30:00+02:00");
  ASSERT_TRUE(state->recordFullCheck(ctx, "2", "t2", checked));
  ASSERT_TRUE(state->recordFullCheck(ctx, "99", "t99", checked)) << "a missing row is not created";

  auto st = state->loadTier1State(ctx, {"1", "2", "99"});
  ASSERT_TRUE(st) << st.error().Message();
  // Three ids were asked for, but 99 has no row and is left out of the map.
  ASSERT_EQ(st->size(), 2u);
  EXPECT_TRUE(st->at("1").rowExists);
  EXPECT_EQ(st->at("1").tier1, "");
  EXPECT_FALSE(st->at("1").hasLastFull);
  EXPECT_EQ(st->at("2").tier1, "t2");
  ASSERT_TRUE(st->at("2").hasLastFull);
  EXPECT_EQ(st->at("2").lastFullAt, checked);
  EXPECT_EQ(st->count("3"), 0u);
  // An empty id list has to give an empty result, not the state of all rows.
  EXPECT_TRUE(state->loadTier1State(ctx, {})->empty());
  EXPECT_EQ(*state->Count(ctx), 3);
}

TEST_F(OrderStateTest, RecheckCandidatesSkipFinishedAndOld) {
  // An order is finished when cancelled, or when payment is 2 and delivery is 1 together. One of
  // the two alone, as in "paid" and "shipped", keeps it a candidate.
  struct Row {
    const char* id;
    int pay, del;
    bool cancelled;
    const char* created;
  } rows[] = {
      {"open", 0, 0, false, "2024-05-10T00:00:00Z"},     {"paid", 2, 0, false, "2024-05-10T00:00:00Z"},
      {"done", 2, 1, false, "2024-05-10T00:00:00Z"},     {"shipped", 0, 1, false, "2024-05-10T00:00:00Z"},
      {"cancelled", 0, 0, true, "2024-05-10T00:00:00Z"}, {"old", 0, 0, false, "2024-04-01T00:00:00Z"},
  };
  for (const auto& r : rows)
    ASSERT_TRUE(state->storeOrderHash(ctx, r.id, "h", facts(r.pay, r.del, r.cancelled, r.created), "{}"));
  auto ids = state->getRecheckCandidates(ctx, *ParseRFC3339("2024-05-01T00:00:00Z"));
  ASSERT_TRUE(ids);
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::string>{"open", "paid", "shipped"}));
}

// The window's start is an instant; orders are inside by their creation
// instant, whatever offset the shop's clock writes them in.
TEST_F(OrderStateTest, WindowComparesInstantsNotWallClocks) {
  struct Row {
    const char* id;
    const char* created;
  } rows[] = {
      {"before-east", "2024-05-01T01:30:00+02:00"},  // 23:30 UTC the day before: its wall clock is after the start
      {"after-west", "2024-04-30T20:00:00-05:00"},   // 01:00 UTC: its wall clock is before the start
      {"at-start", "2024-05-01T00:00:00Z"},
      {"before-utc", "2024-04-30T23:59:59Z"},
  };
  for (const auto& r : rows) ASSERT_TRUE(state->storeOrderHash(ctx, r.id, "h", facts(0, 0, false, r.created), "{}"));
  const Time start = *ParseRFC3339("2024-05-01T00:00:00Z");
  const std::vector<std::string> inside{"after-west", "at-start"};
  auto since = state->storedSince(ctx, start);
  ASSERT_TRUE(since);
  std::sort(since->begin(), since->end());
  EXPECT_EQ(*since, inside);
  auto candidates = state->getRecheckCandidates(ctx, start);
  ASSERT_TRUE(candidates);
  std::sort(candidates->begin(), candidates->end());
  EXPECT_EQ(*candidates, inside);

  // A row of an older version without its instant falls back to the wall clock.
  ASSERT_TRUE(handle->With(ctx, [](store::Conn& c) -> Status {
    // Without the instant, 01:30 on 1 May is compared as written and lies after the 00:00 start,
    // so the row left out above now counts as inside.
    auto r = c.Exec("UPDATE order_hashes SET jtl_created_unix = NULL WHERE order_id = 'before-east'");
    if (!r) return std::unexpected(r.error());
    return {};
  }));
  since = state->storedSince(ctx, start);
  ASSERT_TRUE(since);
  std::sort(since->begin(), since->end());
  EXPECT_EQ(*since, (std::vector<std::string>{"after-west", "at-start", "before-east"}));
}

}  // namespace
}  // namespace tandril::sync
