// The master-data caches: look-up rules, in-place replacement, one request per
// id with remembered absences, concurrent use, and customer priming in pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "jtl/customer_cache.h"
#include "jtl/item_cache.h"
#include "jtl/master_data.h"
#include "logging/log.h"
#include "refdata_support.h"
#include "sim/jtl_shop.h"

namespace tandril::jtl {
namespace {

using testing::FakeTimeClient;
using testing::RequestsOf;
using testing::StartSim;
using ::testing::StartsWith;

// The simulated shop's 50 customers have consecutive ids from here, 10001 to 10050, so an offset
// also gives a customer's place in the paged listing.
constexpr int64_t kFirstCustomer = sim::Shop::kFirstCustomerId;

// An unknown payment or shipping id comes back as its decimal text, so a mapped order still shows
// something traceable. An unknown return reason gives empty text instead.
TEST(MethodCaches, UnknownIdsAndTheReturnReasonZero) {
  PaymentMethodCache pay(IDNameMap{{1, "PayPal"}});
  EXPECT_EQ(pay.Lookup(1), "PayPal");
  EXPECT_EQ(pay.Lookup(42), "42");
  EXPECT_EQ(pay.Lookup(0), "0");
  EXPECT_EQ(pay.Lookup(-5), "-5");
  ShippingMethodCache ship;
  EXPECT_EQ(ship.Len(), 0u);
  EXPECT_EQ(ship.Lookup(7), "7");

  // The map holds an entry for 0 on purpose: without it, the empty result for 0 could not be told
  // from an ordinary unknown id.
  ReturnReasonCache reasons(IDNameMap{{0, "never used"}, {3, "Defekt"}});
  EXPECT_EQ(reasons.Lookup(3), "Defekt");
  EXPECT_EQ(reasons.Lookup(4), "");
  EXPECT_EQ(reasons.Lookup(0), "");  // 0 means no reason, whatever the map holds
}

TEST(MethodCaches, ReplaceIsSeenByEveryHolderAndSnapshotIsACopy) {
  auto shared = std::make_shared<PaymentMethodCache>();
  // The const pointer shares the object, so it sees new names only if Replace changes the content
  // in place instead of creating another cache.
  std::shared_ptr<const PaymentMethodCache> mapperView = shared;
  EXPECT_EQ(mapperView->Lookup(2), "2");

  shared->Replace(IDNameMap{{2, "Vorkasse"}, {3, "Rechnung"}});
  EXPECT_EQ(mapperView->Lookup(2), "Vorkasse");
  EXPECT_EQ(mapperView->Len(), 2u);

  IDNameMap snap = shared->Snapshot();
  snap[2] = "changed";
  EXPECT_EQ(mapperView->Lookup(2), "Vorkasse");
}

TEST(MethodCaches, ReadersRunWhileTheContentIsReplaced) {
  ShippingMethodCache cache(IDNameMap{{1, "DHL"}});
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::jthread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // Each replacement map names id 1 either DHL or DPD. A look-up during a swap must give one
        // of the two; the fallback text "1" would show that a reader met a half-filled map.
        const std::string name = cache.Lookup(1);
        if (name != "DHL" && name != "DPD") ++odd;
        (void)cache.Snapshot();
      }
    });
  }
  for (int i = 0; i < 300; ++i) cache.Replace(IDNameMap{{1, i % 2 ? "DHL" : "DPD"}, {i, "x"}});
  // The flag must be set before clear(), which joins the readers: their loops watch this flag and
  // would otherwise run for ever.
  stop = true;
  readers.clear();
  EXPECT_EQ(odd.load(), 0);
}

TEST(CustomerCache, OneRequestPerIdAndRememberedAbsence) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  auto cache = NewCustomerCache(FakeTimeClient(sim->BaseURL(), ft));
  const Context ctx = Context::Background();

  for (int round = 0; round < 2; ++round) {
    auto c = cache->Get(ctx, kFirstCustomer + 4);
    ASSERT_TRUE(c && *c);
    EXPECT_EQ((*c)->ID, kFirstCustomer + 4);
    auto missing = cache->Get(ctx, 999);  // JTL-Wawi answers 404
    ASSERT_TRUE(missing) << missing.error().Message();
    // Absence is a successful result holding nothing, which callers must keep apart from a failed
    // read.
    EXPECT_FALSE(*missing);
    auto none = cache->Get(ctx, 0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  // Two rounds ask for three ids but cost two requests: one for the existing customer, one for
  // 999. Id 0 is answered without a request, and the second round comes from memory.
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 2);
  EXPECT_FALSE(cache->Primed());
}

TEST(CustomerCache, AFailedReadIsNotRemembered) {
  auto sim = StartSim();
  // The fault fires once, so the second Get can succeed only by asking again. The counter of 2
  // also shows that the 401 was not retried within the first Get.
  sim->AddFault({.route = "v1/customers/{id}", .status = 401, .count = 1});
  tandril::testing::FakeTime ft;
  auto cache = NewCustomerCache(FakeTimeClient(sim->BaseURL(), ft));
  auto first = cache->Get(Context::Background(), kFirstCustomer);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(), "get customer 10001: HTTP 401");
  auto second = cache->Get(Context::Background(), kFirstCustomer);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 2);
}

TEST(CustomerCache, ConcurrentGetsAgreeAndFillTheCache) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  auto cache = NewCustomerCache(FakeTimeClient(sim->BaseURL(), ft));
  const Context ctx = Context::Background();
  std::atomic<int> wrong{0};
  {
    // The block's end joins the threads, so the counters below are final.
    std::vector<std::jthread> tasks;
    for (int t = 0; t < 6; ++t) {
      tasks.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          // Each thread starts one id further along the same ten, so the threads overlap on ids
          // while the cache is still filling.
          const int64_t id = kFirstCustomer + (i + t) % 10;
          auto c = cache->Get(ctx, id);
          if (!c || !*c || (*c)->ID != id) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  const int64_t after = sim->Counter("v1/customers/{id}");
  // Ten distinct ids need at least ten requests. The count may be higher, as the test allows
  // threads that miss the same id together to each ask for it.
  EXPECT_GE(after, 10);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(cache->Get(ctx, kFirstCustomer + i));
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), after);  // everything came from the cache
}

TEST(CustomerCache, PrimePageSizes) {
  struct Case {
    int asked;
    const char* sent;
  };
  // Sizes from 1 to 1000 are sent as asked; 0, negative and larger ones become 1000. The string is
  // what must appear in the query of the first page request.
  for (const auto& tc :
       {Case{0, "1000"}, Case{5000, "1000"}, Case{-1, "1000"}, Case{250, "250"}, Case{1000, "1000"}, Case{1, "1"}}) {
    SCOPED_TRACE(tc.asked);
    auto sim = StartSim();
    tandril::testing::FakeTime ft;
    auto cache = NewCustomerCache(FakeTimeClient(sim->BaseURL(), ft));
    log::Capture quiet;
    ASSERT_TRUE(cache->Prime(Context::Background(), tc.asked));
    auto reqs = RequestsOf(*sim, "v1/customers");
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].query, std::string("pageNumber=1&pageSize=") + tc.sent);
    EXPECT_EQ(reqs[0].headers["api-version"], "1.0");
  }
}

TEST(CustomerCache, PrimeReadsEveryPageAndServesGetsFromMemory) {
  auto sim = StartSim();  // 50 customers
  tandril::testing::FakeTime ft;
  auto cache = NewCustomerCache(FakeTimeClient(sim->BaseURL(), ft));
  log::Capture logs;
  std::vector<std::pair<int64_t, int64_t>> pages;
  auto st = cache->Prime(Context::Background(), 20,
                         [&](int64_t loaded, int64_t total) { pages.emplace_back(loaded, total); });
  ASSERT_TRUE(st) << st.error().Message();
  // The callback gets the running count, not the page's own: 20, 40, then 50, as the last page
  // holds ten. The second number is the shop's total.
  EXPECT_EQ(pages, (std::vector<std::pair<int64_t, int64_t>>{{20, 50}, {40, 50}, {50, 50}}));
  EXPECT_TRUE(cache->Primed());
  auto recs = logs.Find("customer cache primed");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Text("customers"), "50");

  for (int64_t id = kFirstCustomer; id < kFirstCustomer + 50; ++id) ASSERT_TRUE(cache->Get(Context::Background(), id));
  // All 50 look-ups were served from the primed pages, without a single-customer request.
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 0);
}

TEST(CustomerCache, PrimeWalksOnWithoutNextPageNumbers) {
  auto o = testing::SmallShop();
  // The replies carry no next page number here, so Prime has to count on by itself. Fifty
  // customers in pages of 20 make 20 + 20 + 10, three requests, and it must also notice the end
  // without asking for a fourth.
  o.nextPage = sim::NextPageMode::kAbsent;
  auto sim = StartSim(o);
  tandril::testing::FakeTime ft;
  auto cache = NewCustomerCache(FakeTimeClient(sim->BaseURL(), ft));
  log::Capture quiet;
  ASSERT_TRUE(cache->Prime(Context::Background(), 20));
  EXPECT_EQ(RequestsOf(*sim, "v1/customers").size(), 3u);
}

TEST(CustomerCache, PrimeFailingMidwayKeepsThePagesRead) {
  auto sim = StartSim();
  // Skip 1 lets the first page through, then the single fault hits page 2.
  sim->AddFault({.route = "v1/customers", .status = 401, .count = 1, .skip = 1});
  tandril::testing::FakeTime ft;
  auto cache = NewCustomerCache(FakeTimeClient(sim->BaseURL(), ft));
  int calls = 0;
  auto st = cache->Prime(Context::Background(), 20, [&](int64_t, int64_t) { ++calls; });
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("prime customers page 2: HTTP 401: "));
  EXPECT_EQ(calls, 1);
  // Twenty customers are in memory, but a run that broke off does not count as primed.
  EXPECT_FALSE(cache->Primed());

  // The first page's customers are cached; one of the third page is not.
  ASSERT_TRUE(cache->Get(Context::Background(), kFirstCustomer + 19));
  // Offset 19 is the last customer of the first page of 20, so it needs no request. Offset 45
  // belongs to the third page, offsets 40 to 49, which was not reached, and costs one.
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 0);
  ASSERT_TRUE(cache->Get(Context::Background(), kFirstCustomer + 45));
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 1);
}

TEST(CustomerCache, PrimeStopsWhenCancelled) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  auto cache = NewCustomerCache(FakeTimeClient(sim->BaseURL(), ft));
  auto [ctx, cancel] = WithCancel(Context::Background());
  int pages = 0;
  auto st = cache->Prime(ctx, 20, [&, c = cancel](int64_t, int64_t) {
    // Cancels from inside the progress callback, after page 1 is stored and before page 2 is asked
    // for. One listing request in total shows that the context is honoured between pages.
    if (++pages == 1) c();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled()));
  EXPECT_EQ(RequestsOf(*sim, "v1/customers").size(), 1u);
}

TEST(CustomerCache, PrimeFallsBackToTheUnversionedRoute) {
  auto sim = StartSim();
  // The simulator now serves the routes without the v1 prefix, so priming must fall back to
  // "customers" with api-version 2.0, keeping the same query.
  sim->SetSwitches({.unversionedOnly = true});
  tandril::testing::FakeTime ft;
  auto cache = NewCustomerCache(FakeTimeClient(sim->BaseURL(), ft));
  log::Capture quiet;
  auto st = cache->Prime(Context::Background(), 0);
  ASSERT_TRUE(st) << st.error().Message();
  auto reqs = RequestsOf(*sim, "customers");
  // One request is enough, since a page of 1000 holds all 50 customers.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "pageNumber=1&pageSize=1000");
  EXPECT_EQ(reqs[0].headers["api-version"], "2.0");
}

TEST(ItemCache, OneRequestPerArticleAndRememberedAbsence) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  auto cache = NewItemCache(FakeTimeClient(sim->BaseURL(), ft));
  log::Capture logs;
  const Context ctx = Context::Background();
  for (int round = 0; round < 3; ++round) {
    auto item = cache->Get(ctx, 2007);
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->ID, 2007);
    EXPECT_TRUE((*item)->CustomFields.empty());  // not wanted
    // The simulated articles used here sit seven apart, 2000, 2007, 2014 and so on, so 2001 falls
    // into a gap.
    auto missing = cache->Get(ctx, 2001);
    ASSERT_TRUE(missing) << missing.error().Message();
    EXPECT_FALSE(*missing);
    auto none = cache->Get(ctx, 0);
    ASSERT_TRUE(none && !*none);
  }
  // Three rounds cost two requests, one for the article and one for the gap; id 0 costs none.
  EXPECT_EQ(sim->Counter("v1/items/{id}"), 2);
  EXPECT_EQ(sim->Counter("v1/items/{id}/customfields"), 0);
  auto recs = logs.Find("item not found in JTL, mapping without its metadata");
  // The record is written when the absence is learned, not when it is served from memory, so three
  // rounds leave one record.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, log::Level::Debug);
  EXPECT_EQ(recs[0].Text("item_id"), "2001");
}

TEST(ItemCache, CustomFieldsWhenWanted) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  auto cache = NewItemCache(FakeTimeClient(sim->BaseURL(), ft));
  cache->WantCustomFields(true);
  auto item = cache->Get(Context::Background(), 2000);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->CustomFields.at(1), "Leinen");
  EXPECT_EQ((*item)->CustomFields.at(6), "Wolle");
  ASSERT_TRUE(cache->Get(Context::Background(), 2000));
  ASSERT_TRUE(cache->Get(Context::Background(), 2001));  // absent: no custom-field request
  // Article 2000 was read once and 2001 once; the repeated Get of 2000 added nothing.
  EXPECT_EQ(sim->Counter("v1/items/{id}"), 2);
  EXPECT_EQ(sim->Counter("v1/items/{id}/customfields"), 1);
}

TEST(ItemCache, UnreadableCustomFieldsLeaveTheArticleWithoutThem) {
  auto sim = StartSim();
  // The 403 is armed for one request only. A second read of the fields would succeed, so the
  // counter staying at 1 below proves that none was made.
  sim->AddFault({.route = "v1/items/{id}/customfields", .status = 403, .count = 1});
  tandril::testing::FakeTime ft;
  auto cache = NewItemCache(FakeTimeClient(sim->BaseURL(), ft));
  cache->WantCustomFields(true);
  log::Capture logs;
  auto item = cache->Get(Context::Background(), 2000);
  // A failed custom-field read does not fail the Get: the article comes back without fields and a
  // warning is logged.
  ASSERT_TRUE(item && *item) << (item ? "absent" : item.error().Message());
  EXPECT_TRUE((*item)->CustomFields.empty());
  auto recs = logs.Find("could not read item custom fields, mapping without them");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, log::Level::Warn);
  EXPECT_EQ(recs[0].Text("item_id"), "2000");
  EXPECT_EQ(recs[0].Text("err"), "get item 2000 custom fields: HTTP 403");

  ASSERT_TRUE(cache->Get(Context::Background(), 2000));  // cached as it is, not read again
  // Unlike a failed article read, this outcome sticks: the article stays cached without its
  // fields, and the next Get asks for neither again.
  EXPECT_EQ(sim->Counter("v1/items/{id}"), 1);
  EXPECT_EQ(sim->Counter("v1/items/{id}/customfields"), 1);
}

TEST(ItemCache, AFailedArticleReadIsNotRemembered) {
  auto sim = StartSim();
  sim->AddFault({.route = "v1/items/{id}", .status = 402, .count = 1});
  tandril::testing::FakeTime ft;
  auto cache = NewItemCache(FakeTimeClient(sim->BaseURL(), ft));
  auto item = cache->Get(Context::Background(), 2007);
  ASSERT_FALSE(item);
  // Status 402 arrives as the licence error, and the failure is not cached: the next Get sends the
  // second request and succeeds.
  EXPECT_TRUE(Is(item.error(), ErrJTLLicenseRequired()));
  item = cache->Get(Context::Background(), 2007);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(sim->Counter("v1/items/{id}"), 2);
}

TEST(ItemCache, ConcurrentGetsAgree) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  auto cache = NewItemCache(FakeTimeClient(sim->BaseURL(), ft));
  cache->WantCustomFields(true);
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> tasks;
    for (int t = 0; t < 6; ++t) {
      tasks.emplace_back([&, t] {
        for (int k = 0; k < 8; ++k) {
          // Eight articles, 2000 to 2049 in steps of seven, with each thread starting at a
          // different one so that their reads overlap.
          const int64_t id = 2000 + 7 * ((k + t) % 8);
          auto item = cache->Get(Context::Background(), id);
          if (!item || !*item || (*item)->ID != id) ++wrong;
          // Article 2000 has five custom fields. Fewer would mean that a thread was handed the
          // article before its fields were filled in.
          if (item && *item && id == 2000 && (*item)->CustomFields.size() != 5) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  const int64_t reads = sim->Counter("v1/items/{id}");
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(cache->Get(Context::Background(), 2000 + 7 * k));
  // The total read count is left open, as threads may miss together; what matters is that asking
  // for all eight again adds nothing.
  EXPECT_EQ(sim->Counter("v1/items/{id}"), reads);
}

// A bounded cache drops what was not asked for longest: a remembered absence
// goes too, and the id is asked for again; what is in use stays.
TEST(BoundedCaches, EvictedIdsAreAskedForAgainUsedOnesStay) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  const Context ctx = Context::Background();
  // Both caches are limited to four entries, and a remembered absence takes up a place like a
  // found record.
  CustomerCache customers(FakeTimeClient(sim->BaseURL(), ft), 4);
  ItemCache items(FakeTimeClient(sim->BaseURL(), ft), 4);
  auto customer = [&](int64_t id) {
    auto c = customers.Get(ctx, id);
    // Only an error fails the helper, so it serves for absent ids too.
    EXPECT_TRUE(c) << c.error().Message();
  };
  auto item = [&](int64_t id) {
    auto i = items.Get(ctx, id);
    EXPECT_TRUE(i) << i.error().Message();
  };

  customer(999);  // absent
  customer(999);
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 1);
  customer(kFirstCustomer);
  // Traced: 999, the first customer and offsets 1 and 2 fill the four places. Offset 3 pushes out
  // 999, the one unused for longest, and offset 4 pushes out offset 1. The first customer is asked
  // for in each round and so stays.
  for (int i = 1; i <= 4; ++i) {
    customer(kFirstCustomer + i);
    customer(kFirstCustomer);  // kept in use
  }
  // One request for 999, one for the first customer and four for the offsets; the repeated Gets
  // were hits.
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 6);
  customer(999);
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 7) << "the absence was dropped, so JTL-Wawi is asked again";
  customer(kFirstCustomer);
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 7) << "the customer in use stayed";

  item(2001);  // absent
  for (int k = 0; k < 4; ++k) item(2000 + 7 * k);
  const int64_t before = sim->Counter("v1/items/{id}");
  // The absence plus four articles make five entries for four places, so 2001, the oldest, is gone
  // and the next Get costs a request.
  EXPECT_EQ(before, 5);
  item(2001);
  EXPECT_EQ(sim->Counter("v1/items/{id}"), before + 1);
}

TEST(BoundedCaches, PrimingStopsAtTheLimit) {
  auto sim = StartSim();  // 50 customers
  tandril::testing::FakeTime ft;
  CustomerCache cache(FakeTimeClient(sim->BaseURL(), ft), 30);
  std::vector<std::pair<int64_t, int64_t>> pages;
  auto st =
      cache.Prime(Context::Background(), 20, [&](int64_t loaded, int64_t total) { pages.emplace_back(loaded, total); });
  ASSERT_TRUE(st) << st.error().Message();
  // The limit is 30: after 20 there is room, after 40 the cache is over it, so the third page is
  // not read.
  EXPECT_EQ(pages, (std::vector<std::pair<int64_t, int64_t>>{{20, 50}, {40, 50}}));
  // Primed means that the run ended without error, not that each customer is in memory: offsets 40
  // to 49 were not loaded, and a Get for one of them still goes to JTL-Wawi.
  EXPECT_TRUE(cache.Primed());
  ASSERT_TRUE(cache.Get(Context::Background(), kFirstCustomer + 45));
  EXPECT_EQ(sim->Counter("v1/customers/{id}"), 1);
}

}  // namespace
}  // namespace tandril::jtl
