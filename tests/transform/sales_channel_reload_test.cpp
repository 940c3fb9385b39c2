// Reloading the sales-channel list before orders are mapped: when it is needed,
// the throttle while no list was ever loaded, and ids the list does not contain.
#include <gtest/gtest.h>

#include "jtl/orders.h"
#include "jtl_sim_client.h"
#include "logging/log.h"
#include "transform/lookups.h"

namespace tandril::transform {
namespace {

using testing::failRoute;
using testing::simClient;
using testing::startSim;

std::vector<jtl::SalesOrder> ordersOn(std::initializer_list<const char*> channels) {
  std::vector<jtl::SalesOrder> out;
  for (const char* c : channels) {
    jtl::SalesOrder o;
    // The size is read before the push, so IDs run from 1. A repeated channel gives a separate
    // order.
    o.ID = int64_t(out.size()) + 1;
    o.SalesChannelID = c;
    out.push_back(o);
  }
  return out;
}

TEST(SalesChannelReload, NeedsReloadRules) {
  const Time t0 = FromUnix(1'700'000'000);
  SalesChannelCache never;
  // A cache that was never loaded wants a load even when no ID is asked for.
  EXPECT_TRUE(never.needsReload({}, t0));
  never.noteAttempt(t0);
  EXPECT_FALSE(never.needsReload({"5-30-0"}, t0.Add(std::chrono::seconds(299))));
  // The throttle lasts 300 seconds and its end is inclusive: 299 still blocks, 300 allows the next
  // attempt.
  EXPECT_TRUE(never.needsReload({"5-30-0"}, t0.Add(std::chrono::seconds(300))));

  SalesChannelCache loaded;
  loaded.Replace({{"5-30-0", 5, "eBay"}, {"2-1-1", 2, "Shop"}});
  loaded.noteAttempt(t0);                                                 // a loaded cache is not throttled
  EXPECT_FALSE(loaded.needsReload({"2-1-1", "5-30-77", "abc", ""}, t0));  // 5-30-77 resolves by family
  // Shops have no family match, so 2-1-1 in the list does not cover 2-1-9.
  EXPECT_TRUE(loaded.needsReload({"2-1-1", "2-1-9"}, t0));
  // Only newly marked IDs come back, once each and in order of first appearance. The listed 2-1-1
  // and the unparsable "abc" are left out.
  EXPECT_EQ(loaded.markUnresolved({"2-1-9", "abc", "2-1-1", "12-1-0", "2-1-9"}),
            (std::vector<std::string>{"2-1-9", "12-1-0"}));
  // Marked IDs no longer ask for a reload; without this, each batch holding a deleted shop would
  // fetch the list again.
  EXPECT_FALSE(loaded.needsReload({"2-1-9", "12-1-0"}, t0));
  EXPECT_TRUE(loaded.markUnresolved({"2-1-9"}).empty());
}

class SalesChannelEnsure : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = startSim();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use client_
    // without checking it.
    ASSERT_TRUE(sim_);
    client_ = std::make_unique<jtl::Client>(simClient(*sim_, ft_));
  }
  // Members are destroyed in reverse order, so the client goes before the clock and the simulator
  // it was built with. Keep it declared last.
  std::unique_ptr<sim::JtlSim> sim_;
  tandril::testing::FakeTime ft_;
  std::unique_ptr<jtl::Client> client_;
};

TEST_F(SalesChannelEnsure, FailedStartLoadIsRetriedOnceThenThrottled) {
  Lookups lk;  // the start-up load failed: no cache at all
  failRoute(*sim_, "v1/salesChannels");
  log::Capture cap;
  lk.EnsureSalesChannels(Context::Background(), client_.get(), ordersOn({"5-30-12"}));
  // A cache is created even though the load failed, because the time of the attempt is kept in it
  // and the throttle needs that.
  ASSERT_TRUE(lk.SalesChannels);
  EXPECT_EQ(lk.SalesChannels->Len(), 0u);
  auto warn = cap.Find("could not reload sales channels, names come from the channel id for now");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, log::Level::Warn);

  // The fault is lifted so that a request would succeed, and the counters are cleared of the
  // failed call. A count of 0 then proves that no request was made.
  sim_->ClearFaults();
  sim_->ResetCounters();
  lk.EnsureSalesChannels(Context::Background(), client_.get(), ordersOn({"2-1-9", "9-7-3"}));
  EXPECT_EQ(sim_->Counter("v1/salesChannels"), 0);  // within 300 s of the failed attempt
  EXPECT_EQ(lk.SalesChannels->Len(), 0u);
}

TEST_F(SalesChannelEnsure, UnloadedCacheLoadsForTheFirstBatch) {
  Lookups lk;
  lk.SalesChannels = std::make_shared<SalesChannelCache>();
  log::Capture cap;
  lk.EnsureSalesChannels(Context::Background(), client_.get(), ordersOn({"5-30-12", "2-1-1"}));
  EXPECT_EQ(lk.SalesChannels->Len(), 13u);
  auto reloaded = cap.Find("sales channels reloaded for an order's channel");
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].Text("channels"), "13");
  // One record is written per channel. Find compares the whole message here; matching by substring
  // would also count the reload record and give more than 13.
  EXPECT_EQ(cap.Find("sales channel").size(), 13u);
  jtl::SalesOrder o = ordersOn({"5-30-12"})[0];
  // The name comes from the loaded list; the fallback built from the ID would be "eBay 12".
  EXPECT_EQ(channelName(lk.SalesChannels.get(), "PayPal", o), "eBay Händlerkonto 12");
}

TEST_F(SalesChannelEnsure, UnknownIdReloadsOnceAndIsThenRemembered) {
  Lookups lk;
  lk.SalesChannels = std::make_shared<SalesChannelCache>();
  // Replace makes this a loaded cache, so the throttle doesn't apply and an unknown shop can
  // trigger a reload at once.
  lk.SalesChannels->Replace({{"2-1-1", 2, "Shop"}});  // an old list
  log::Capture cap;

  // 9-7-3 resolves in the fresh list; 2-1-9 and 12-1-0 are in no list.
  lk.EnsureSalesChannels(Context::Background(), client_.get(),
                         ordersOn({"2-1-1", "2-1-9", "9-7-3", "12-1-0", "2-1-9"}));
  // The batch is checked as a whole: several unknown IDs, one of them repeated, cost a single
  // request.
  EXPECT_EQ(sim_->Counter("v1/salesChannels"), 1);
  auto missing = cap.Find("channel ids the Wawi's channel list does not contain");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].Text("salesChannelIds").find("2-1-9"), std::string::npos);
  EXPECT_NE(missing[0].Text("salesChannelIds").find("12-1-0"), std::string::npos);
  EXPECT_EQ(missing[0].Text("salesChannelIds").find("9-7-3"), std::string::npos);

  // The same ids again: no reload. A new unknown id: one more.
  lk.EnsureSalesChannels(Context::Background(), client_.get(), ordersOn({"2-1-9", "12-1-0", "abc", ""}));
  // The counter runs on through the test, so 1 means no further request. The two shops are
  // remembered, and "abc" and the empty ID can't be looked up in any list.
  EXPECT_EQ(sim_->Counter("v1/salesChannels"), 1);
  lk.EnsureSalesChannels(Context::Background(), client_.get(), ordersOn({"5-31-13"}));
  EXPECT_EQ(sim_->Counter("v1/salesChannels"), 1);  // resolves by family to 5-30-0
  lk.EnsureSalesChannels(Context::Background(), client_.get(), ordersOn({"2-1-8"}));
  EXPECT_EQ(sim_->Counter("v1/salesChannels"), 2);
}

TEST_F(SalesChannelEnsure, NothingToDoWithoutOrdersOrClient) {
  Lookups lk;
  lk.EnsureSalesChannels(Context::Background(), client_.get(), {});
  lk.EnsureSalesChannels(Context::Background(), nullptr, ordersOn({"2-1-9"}));
  // Both calls return before a cache is created, so an empty batch or a missing client leaves no
  // attempt behind that could delay a later load.
  EXPECT_FALSE(lk.SalesChannels);
  EXPECT_EQ(sim_->Counter("v1/salesChannels"), 0);
}

}  // namespace
}  // namespace tandril::transform
