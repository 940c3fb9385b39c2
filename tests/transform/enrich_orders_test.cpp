// Enrichment of a batch against JtlSim over HTTP: articles and customers read
// through the caches, lines matched by their mapped ids, failed reads degrading
// one line or order, cancellation ending the batch.
#include <gtest/gtest.h>

#include <set>

#include "jtl/customer_cache.h"
#include "jtl/item_cache.h"
#include "jtl_sim_client.h"
#include "logging/log.h"
#include "transform/enrich.h"
#include "transform/lookups_load.h"

namespace tandril::transform {
namespace {

using testing::simClient;
using testing::startSim;

jtl::SalesOrderLineItem jtlLine(int64_t id, int64_t orderID, int64_t itemID) {
  jtl::SalesOrderLineItem l;
  l.ID = id;
  l.SalesOrderID = orderID;
  l.ItemID = itemID;
  return l;
}

veltra::LineItemV2 mappedLine(std::string id) {
  veltra::LineItemV2 l;
  l.ID = std::move(id);
  return l;
}

class EnrichOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = startSim();
    ASSERT_TRUE(sim_);
    client_ = std::make_unique<jtl::Client>(simClient(*sim_, ft_));
    auto loaded = LoadLookups(Context::Background(), *client_, {});
    ASSERT_FALSE(loaded.err) << loaded.err->Message();
    lookups_ = loaded.lookups;
    lookups_->IDPrefix = "s1-";

    // Order 1 of customer 10001: articles 2000 and 2007, a line without article,
    // and a shipping line the mapper made up. Order 2 has no customer.
    jtl::SalesOrder a;
    a.ID = 1;
    a.CustomerID = 10001;
    jtl::SalesOrder b;
    b.ID = 2;
    jtlOrders_ = {a, b};
    lineItems_[1] = {jtlLine(11, 1, 2000), jtlLine(12, 1, 0), jtlLine(13, 1, 2007)};
    veltra::OrderV2 va;
    va.LineItems = std::vector{mappedLine("s1-11"), mappedLine("s1-12"), mappedLine("s1-13"), mappedLine("s1-8-ship")};
    orders_ = {va, veltra::OrderV2{}};
  }

  // The group and category names of a cached customer, as the shop defines them.
  std::vector<std::string> expectedCustomerTags(int64_t customerID) {
    auto customer = lookups_->Customers->Get(Context::Background(), customerID);
    EXPECT_TRUE(customer && *customer);
    if (!customer || !*customer) return {};
    std::set<std::string> tags;
    for (auto [names, id] : {std::pair{&lookups_->CustomerGroups, (*customer)->CustomerGroupID},
                             std::pair{&lookups_->CustomerCategories, (*customer)->CustomerCategoryID}})
      if (auto it = names->find(id); it != names->end()) tags.insert(it->second);
    EXPECT_FALSE(tags.empty()) << "customer " << customerID << " has no segment in the generated shop";
    return {tags.begin(), tags.end()};
  }

  std::unique_ptr<sim::JtlSim> sim_;
  tandril::testing::FakeTime ft_;
  std::unique_ptr<jtl::Client> client_;
  std::shared_ptr<Lookups> lookups_;
  std::vector<jtl::SalesOrder> jtlOrders_;
  jtl::LineItemsByOrder lineItems_;
  std::vector<veltra::OrderV2> orders_;
};

TEST_F(EnrichOrdersTest, LinesAndCustomerAreEnriched) {
  sim_->ResetCounters();
  ASSERT_TRUE(EnrichOrders(Context::Background(), orders_, jtlOrders_, lineItems_, lookups_.get()));
  const auto& lines = *orders_[0].LineItems;

  // Article 2000 sits in Hemden three levels deep, in a nameless category three
  // levels deep with a larger id, in a loop, an orphan and an unknown inlined path.
  EXPECT_EQ(lines[0].ProductCollection, "Bekleidung > Herren > Hemden");
  EXPECT_EQ(lines[0].ProductTags, (std::vector<std::string>{"Bekleidung", "Elektronik", "Geschenke", "Hemden", "Herren",
                                                            "Outlet", "Restposten", "Schleife A", "Schleife B",
                                                            "Textil", "Verwaist", "Zubehör", "Zubehör Sonder"}));
  EXPECT_EQ(lines[0].ProductBrand, "Nordwind");
  EXPECT_EQ(lines[0].ProductShippingWeightInGrams, 250);

  EXPECT_EQ(lines[1], mappedLine("s1-12"));
  EXPECT_EQ(lines[2].ProductCollection, "Elektronik > Audio > Kopfhörer");
  EXPECT_EQ(lines[2].ProductBrand, "Alpenglück");
  EXPECT_EQ(lines[2].ProductShippingWeightInGrams, 500);
  EXPECT_EQ(lines[3], mappedLine("s1-8-ship"));

  // The customers were primed at load: no single reads, and none for id 0.
  EXPECT_EQ(orders_[0].Customer.Tags, expectedCustomerTags(10001));
  EXPECT_TRUE(orders_[1].Customer.Tags.empty());
  EXPECT_EQ(sim_->Counter("v1/customers/{id}"), 0);
  EXPECT_EQ(sim_->Counter("v1/items/{id}"), 2);

  // A second batch with the same articles reads nothing again.
  std::vector<veltra::OrderV2> again = {veltra::OrderV2{}, veltra::OrderV2{}};
  again[0].LineItems = std::vector{mappedLine("s1-11")};
  ASSERT_TRUE(EnrichOrders(Context::Background(), again, jtlOrders_, lineItems_, lookups_.get()));
  EXPECT_EQ((*again[0].LineItems)[0].ProductBrand, "Nordwind");
  EXPECT_EQ(sim_->Counter("v1/items/{id}"), 2);
}

TEST_F(EnrichOrdersTest, FailedReadsDegradeOnlyTheirLineOrOrder) {
  lookups_->Customers = jtl::NewCustomerCache(*client_);  // not primed: customers are read one by one
  for (auto [route, match] : {std::pair{"v1/items/{id}", "items/2007"}, std::pair{"v1/customers/{id}", "10001"}}) {
    sim::Fault f;
    f.route = route;
    f.match = match;
    f.status = 500;
    f.count = -1;
    sim_->AddFault(f);
  }
  log::Capture cap;
  ASSERT_TRUE(EnrichOrders(Context::Background(), orders_, jtlOrders_, lineItems_, lookups_.get()));
  const auto& lines = *orders_[0].LineItems;
  EXPECT_EQ(lines[0].ProductBrand, "Nordwind");
  EXPECT_EQ(lines[2], mappedLine("s1-13"));
  EXPECT_TRUE(orders_[0].Customer.Tags.empty());

  auto item = cap.Find("could not read item metadata, mapping without it");
  ASSERT_EQ(item.size(), 1u);
  EXPECT_EQ(item[0].level, log::Level::Warn);
  EXPECT_EQ(item[0].Text("item_id"), "2007");
  EXPECT_NE(item[0].Get("err"), nullptr);
  auto customer = cap.Find("could not read customer segmentation, mapping without it");
  ASSERT_EQ(customer.size(), 1u);
  EXPECT_EQ(customer[0].Text("customer_id"), "10001");

  // A failed read is not remembered: the next batch tries again and succeeds.
  sim_->ClearFaults();
  ASSERT_TRUE(EnrichOrders(Context::Background(), orders_, jtlOrders_, lineItems_, lookups_.get()));
  EXPECT_EQ((*orders_[0].LineItems)[2].ProductBrand, "Alpenglück");
  EXPECT_EQ(orders_[0].Customer.Tags, expectedCustomerTags(10001));
}

TEST_F(EnrichOrdersTest, CancelledContextAbandonsTheBatch) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  log::Capture cap;
  auto st = EnrichOrders(ctx, orders_, jtlOrders_, lineItems_, lookups_.get());
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled()));
  EXPECT_TRUE(cap.Find("could not read item metadata, mapping without it").empty());
}

TEST_F(EnrichOrdersTest, MismatchedListsOrAbsentLookupsChangeNothing) {
  const auto before = orders_;
  log::Capture cap;
  std::vector<jtl::SalesOrder> one = {jtlOrders_[0]};
  ASSERT_TRUE(EnrichOrders(Context::Background(), orders_, one, lineItems_, lookups_.get()));
  EXPECT_EQ(orders_, before);
  auto mismatch = cap.Find("cannot enrich: order counts do not match");
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].level, log::Level::Error);
  EXPECT_EQ(mismatch[0].Text("veltra_orders"), "2");
  EXPECT_EQ(mismatch[0].Text("jtl_orders"), "1");

  ASSERT_TRUE(EnrichOrders(Context::Background(), orders_, jtlOrders_, lineItems_, nullptr));
  Lookups bare;
  ASSERT_TRUE(EnrichOrders(Context::Background(), orders_, jtlOrders_, lineItems_, &bare));
  EXPECT_EQ(orders_, before);
}

}  // namespace
}  // namespace tandril::transform
