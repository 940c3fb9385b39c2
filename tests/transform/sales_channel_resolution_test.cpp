// Sales-channel ids to channel and platform names: exact ids, family rules,
// fallback names and the one-time report of names that could not be resolved.
#include <gtest/gtest.h>

#include "jtl/orders.h"
#include "logging/log.h"
#include "transform/lookups.h"

namespace tandril::transform {
namespace {

jtl::SalesOrder orderOn(std::string channel, int64_t paymentMethodID = 7) {
  jtl::SalesOrder o;
  o.ID = 1;
  o.SalesChannelID = std::move(channel);
  o.PaymentDetails.PaymentMethodID = paymentMethodID;
  return o;
}

std::shared_ptr<SalesChannelCache> loadedCache(std::vector<jtl::SalesChannel> list) {
  auto c = std::make_shared<SalesChannelCache>();
  c->Replace(std::move(list));
  return c;
}

// One channel of every family, like a Wawi with a shop of each kind.
std::vector<jtl::SalesChannel> everyFamily() {
  return {
      {"1-1-0", 1, "JTL-Wawi"},
      {"2-1-1", 2, "Onlineshop Hauptshop"},
      {"2-1-2", 10, "JTL-BI Auswertung"},
      {"3-5", 3, "XML-Import"},
      {"3-9", 3, "REST-API"},
      {"5-30-0", 5, "eBay"},
      {"5-31-12", 5, "eBay Händlerkonto 12"},
      {"6-50", 6, "Amazon"},
      {"7-51-3", 7, "Amazon DE Konto 3"},
      {"9-7-3-0", 9, "JTL-POS Filiale 3"},
      {"11-1-4-7", 11, "SCX Kaufland"},
  };
}

TEST(SalesChannelParse, IdTexts) {
  struct Case {
    std::string text;
    bool ok;
    int64_t typ, plattform;
    std::vector<int64_t> keys;
  };
  const Case cases[] = {
      {"5-30-0", true, 5, 30, {0}},
      {"6-50", true, 6, 50, {}},
      {"11-1-4-7", true, 11, 1, {4, 7}},
      {"+5-30", true, 5, 30, {}},
      {"7", false},
      {"abc", false},
      {"", false},
      {"5-", false},
      {"5--3", false},
      {"5-3x", false},
      {"5-99999999999999999999", false},
  };
  for (const auto& c : cases) {
    auto id = parseChannelID(c.text);
    ASSERT_EQ(id.has_value(), c.ok) << c.text;
    if (!id) continue;
    EXPECT_EQ(id->typ, c.typ) << c.text;
    EXPECT_EQ(id->plattform, c.plattform) << c.text;
    EXPECT_EQ(id->keys, c.keys) << c.text;
  }
  auto id = parseChannelID("11-1-4");
  EXPECT_EQ(id->key(0), 4);
  EXPECT_EQ(id->key(1), -1);
}

TEST(SalesChannelResolution, ChannelAndPlatformNames) {
  struct Case {
    std::string id;
    std::string channel;
    std::string platform;
  };
  const Case cases[] = {
      {"2-1-1", "Onlineshop Hauptshop", "Online-Shop"},
      {"2-1-2", "JTL-BI Auswertung", "JTL-BI"},   // typ 2 whose channel has Type 10
      {"2-1-9", "Online-Shop 9", "Online-Shop"},  // unlisted shop: family and keys
      {"1-2-0", "JTL-Wawi", "JTL-Wawi"},          // typ 1: the 1-1-0 channel
      {"3-9", "REST-API", "REST-API"},
      {"3-5-4", "XML-Import", "XML-Import"},        // typ 3: "3-" + plattform
      {"3-7", "3-7", ""},                           // no 3-7 channel, no platform
      {"5-30-12", "eBay Händlerkonto 12", "eBay"},  // same first key in another eBay account
      {"5-30-99", "eBay", "eBay"},                  // no key match: 5-30-0
      {"6-50-3", "Amazon DE Konto 3", "Amazon"},    // typ 6 matches typ 7 with key 3
      {"7-51-8", "Amazon", "Amazon"},               // no key match: 6-50
      {"9-7-3", "JTL-POS Filiale 3", "JTL-POS"},    // 9-7-<key>-0
      {"9-7-0", "JTL-POS", "JTL-POS"},              // key 0: not found, no keys to name
      {"11-1-5-7", "SCX Kaufland", "SCX"},          // typ 11 by key(1)
      {"12-1-0", "12-1-0", ""},                     // unknown family
      {"abc", "abc", ""},
      {"", "", ""},
  };
  auto cache = loadedCache(everyFamily());
  for (const auto& c : cases) {
    auto o = orderOn(c.id);
    EXPECT_EQ(channelName(cache.get(), "7", o), c.channel) << c.id;
    EXPECT_EQ(platformName(cache.get(), "7", o), c.platform) << c.id;
  }
}

TEST(SalesChannelResolution, EbayWithoutAnyMatchIsNamedByItsKeyAndReportedOnce) {
  auto cache = loadedCache({{"5-31-13", 5, "eBay Konto 13"}, {"2-1-1", 2, "Shop"}});
  log::Capture cap;
  auto o = orderOn("5-30-12");
  EXPECT_EQ(channelName(cache.get(), "PayPal", o), "eBay 12");
  EXPECT_EQ(channelName(cache.get(), "PayPal", o), "eBay 12");
  auto reports = cap.Find("sales channel sent without its name");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].level, log::Level::Info);
  EXPECT_EQ(reports[0].Text("salesChannelId"), "5-30-12");
  EXPECT_EQ(reports[0].Text("reason"),
            "the Wawi's channel list does not contain it: a deleted shop, or a shop type the API does not list");
}

TEST(SalesChannelResolution, NotLoadedCacheReportsThatTheListIsMissing) {
  SalesChannelCache cache;
  log::Capture cap;
  EXPECT_EQ(channelName(&cache, "PayPal", orderOn("11-1-4-7", 7)), "PayPal");
  EXPECT_EQ(channelName(&cache, "7", orderOn("11-1-4-7", 7)), "SCX 4-7");
  EXPECT_EQ(channelName(&cache, "7", orderOn("1-1-0", 7)), "JTL-Wawi");
  auto reports = cap.Find("sales channel sent without its name");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Text("reason"), "the Wawi's channel list could not be loaded yet");
}

TEST(SalesChannelResolution, ScxUsesTheResolvedPaymentMethod) {
  auto cache = loadedCache(everyFamily());
  // Listed SCX channel: its own name wins over the gateway, the platform names it.
  EXPECT_EQ(channelName(cache.get(), "Kaufland Payment", orderOn("11-1-4-7", 9)), "SCX Kaufland");
  EXPECT_EQ(platformName(cache.get(), "Kaufland Payment", orderOn("11-1-4-7", 9)), "SCX - Kaufland Payment");

  // Unlisted SCX channel with a named payment method: the gateway is the channel.
  EXPECT_EQ(channelName(cache.get(), "Kaufland Payment", orderOn("11-1-6-8", 9)), "Kaufland Payment");
  EXPECT_EQ(platformName(cache.get(), "Kaufland Payment", orderOn("11-1-6-8", 9)), "SCX - Kaufland Payment");

  // The payment method stayed numeric (gateway = its id): fallback name, plain platform.
  EXPECT_EQ(channelName(cache.get(), "9", orderOn("11-1-6-8", 9)), "SCX 6-8");
  EXPECT_EQ(platformName(cache.get(), "9", orderOn("11-1-6-8", 9)), "SCX");
  // An empty gateway is no name either.
  EXPECT_EQ(platformName(cache.get(), "", orderOn("11-1-6-8", 9)), "SCX");
}

TEST(SalesChannelResolution, AbsentCacheStillNamesByFamilyWithoutReporting) {
  log::Capture cap;
  EXPECT_EQ(channelName(nullptr, "7", orderOn("5-30-12")), "eBay 12");
  EXPECT_EQ(platformName(nullptr, "7", orderOn("2-1-2")), "Online-Shop");
  EXPECT_EQ(channelName(nullptr, "7", orderOn("")), "");
  EXPECT_TRUE(cap.Find("sales channel sent without its name").empty());
}

TEST(SalesChannelCache, ReplaceKeepsTheLastDuplicateAndCountsDistinctIds) {
  auto cache = loadedCache({{"2-1-1", 2, "Alt"}, {"3-9", 3, "REST"}, {"2-1-1", 2, "Neu"}});
  EXPECT_EQ(cache->Len(), 2u);
  EXPECT_EQ(cache->resolvedName("2-1-1"), "Neu");
  EXPECT_EQ(cache->Platform("8-140-1"), "Unicorn");
  EXPECT_EQ(cache->Platform("8-141-1"), "");
  EXPECT_EQ(cache->Platform("4-1-1"), "JTL-Fulfillment-Network");
}

}  // namespace
}  // namespace tandril::transform
