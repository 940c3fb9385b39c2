// Refilling method caches that were empty at start, in place, at the start of a cycle.
#include <gtest/gtest.h>

#include "jtl/method_caches.h"
#include "jtl_sim_client.h"
#include "logging/log.h"
#include "transform/lookups.h"

namespace tandril::transform {
namespace {

using testing::failRoute;
using testing::simClient;
using testing::startSim;

// Covers both starting states in one call: a payment cache that exists but is empty, and a
// shipping cache that is absent. The first has to be filled inside the same object, the second has
// to be created.
TEST(LookupsRefresh, EmptyCachesAreRefilledInPlace) {
  auto sim = startSim();
  ASSERT_TRUE(sim);
  tandril::testing::FakeTime ft;
  auto client = simClient(*sim, ft);

  Lookups lk;
  lk.PaymentMethods = std::make_shared<jtl::PaymentMethodCache>();
  // A second owner of the same cache. If the refresh swapped in a new object, this pointer would
  // go on seeing the empty one and keep returning numeric ids.
  auto heldByMapper = lk.PaymentMethods;  // ShippingMethods stays absent
  log::Capture cap;
  lk.RefreshEmptyMethodCaches(Context::Background(), &client);

  EXPECT_EQ(lk.PaymentMethods, heldByMapper);
  EXPECT_EQ(heldByMapper->Lookup(1), "PayPal");
  ASSERT_TRUE(lk.ShippingMethods);
  EXPECT_EQ(lk.ShippingMethods->Lookup(1), "DHL Paket");
  auto recovered = cap.Find("payment method lookup recovered");
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].Text("methods"), "8");
  EXPECT_EQ(cap.Find("shipping method lookup recovered").size(), 1u);

  // Filled caches are not asked for again.
  sim->ResetCounters();
  // The counters were just reset, so 0 on both routes proves that a cache with entries causes no
  // request. This keeps the call cheap enough to repeat in every cycle.
  lk.RefreshEmptyMethodCaches(Context::Background(), &client);
  EXPECT_EQ(sim->Counter("v1/paymentMethods"), 0);
  EXPECT_EQ(sim->Counter("v1/shippingMethods"), 0);
}

// The two lists are independent: payment methods fail and stay empty, while all 6 shipping methods
// arrive. The failure is logged at Debug, lower than the Warn of the first load, because it can
// recur each cycle.
TEST(LookupsRefresh, FailureOfOneListDoesNotStopTheOther) {
  auto sim = startSim();
  ASSERT_TRUE(sim);
  tandril::testing::FakeTime ft;
  auto client = simClient(*sim, ft);
  failRoute(*sim, "v1/paymentMethods");

  Lookups lk;
  lk.PaymentMethods = std::make_shared<jtl::PaymentMethodCache>();
  lk.ShippingMethods = std::make_shared<jtl::ShippingMethodCache>();
  log::Capture cap;
  lk.RefreshEmptyMethodCaches(Context::Background(), &client);

  EXPECT_EQ(lk.PaymentMethods->Len(), 0u);
  EXPECT_EQ(lk.ShippingMethods->Len(), 6u);
  auto still = cap.Find("payment method lookup still unavailable, ids stay numeric");
  ASSERT_EQ(still.size(), 1u);
  EXPECT_EQ(still[0].level, log::Level::Debug);
  EXPECT_NE(still[0].Get("err"), nullptr);
}

// An empty list is treated as no news. The absent shipping cache stays null instead of becoming an
// empty object, and the counter of 1 shows that the list was really asked for.
TEST(LookupsRefresh, EmptyAnswerChangesNothingAndAbsentClientDoesNothing) {
  auto sim = startSim();
  ASSERT_TRUE(sim);
  tandril::testing::FakeTime ft;
  auto client = simClient(*sim, ft);
  sim::Fault empty;
  empty.route = "v1/shippingMethods";
  empty.status = 200;
  empty.body = "[]";
  empty.count = -1;
  sim->AddFault(empty);

  Lookups lk;
  // One entry is enough to count as filled, so the payment list is left alone and only shipping is
  // in play.
  lk.PaymentMethods = std::make_shared<jtl::PaymentMethodCache>(jtl::IDNameMap{{1, "Bar"}});
  lk.RefreshEmptyMethodCaches(Context::Background(), &client);
  EXPECT_FALSE(lk.ShippingMethods);
  EXPECT_EQ(sim->Counter("v1/shippingMethods"), 1);

  sim->ResetCounters();
  // Shipping methods are still absent, so a client would be asked again here. With a null client
  // the call returns without any request.
  lk.RefreshEmptyMethodCaches(Context::Background(), nullptr);
  EXPECT_TRUE(sim->Counters().empty() || sim->Counter("v1/shippingMethods") == 0);
}

}  // namespace
}  // namespace tandril::transform
