// Loading a tenant's master data from JtlSim over HTTP: the steps in order with
// their progress texts, failing steps and their fallbacks, step time limits and
// cancellation.
#include <gtest/gtest.h>

#include <tuple>

#include "jtl/customer_cache.h"
#include "jtl/item_cache.h"
#include "jtl/method_caches.h"
#include "jtl_sim_client.h"
#include "logging/log.h"
#include "transform/category_tree.h"
#include "transform/lookups_load.h"

namespace tandril::transform {
namespace {

using testing::failRoute;
using testing::simClient;
using testing::startSim;

// Keeps every progress call as (activity, done, total), so a test can check both the step texts
// and the customer page counts after the load.
struct ProgressLog {
  std::vector<std::tuple<std::string, int64_t, int64_t>> calls;
  // The callback captures `this`, so the log must stay in place and outlive the load it is handed
  // to. The activity arrives as a view and is copied into a string, because the log is read long
  // after the call has returned.
  LookupProgress fn() {
    return [this](std::string_view activity, int64_t done, int64_t total) {
      calls.emplace_back(std::string(activity), done, total);
    };
  }
  // Returns just the step announcements, in call order. Those come with done and total both 0;
  // customer pages come with real numbers such as (50, 50) and are left out, so the list does not
  // depend on how many pages were read.
  std::vector<std::string> activities() const {
    std::vector<std::string> out;
    for (const auto& [a, done, total] : calls)
      if (done == 0 && total == 0) out.push_back(a);
    return out;
  }
};

// Gives each test its own simulator and fake clock. Faults and request counters therefore start
// fresh in every test, and tests can run in any order.
class LookupsLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = startSim();
    // A fatal failure in SetUp keeps the test body from running, so the tests dereference `sim_`
    // without checking it. The cause has already been reported by startSim.
    ASSERT_TRUE(sim_);
  }
  // Loads with a background context, which never expires or gets cancelled; a test about
  // cancellation has to call LoadLookups itself. Empty `fields` means that no article custom
  // fields are configured, and a null `progress` that nobody listens.
  LoadedLookups load(const std::vector<std::string>& fields = {}, const LookupProgress& progress = nullptr,
                     const LoadLookupsOptions& options = {}) {
    auto client = simClient(*sim_, ft_);
    return LoadLookups(Context::Background(), client, fields, progress, options);
  }

  std::unique_ptr<sim::JtlSim> sim_;
  // Clients point at this clock, and the caches in a load result keep copies of the client.
  // Results are locals of the test bodies, so they are gone before the fixture destroys the clock
  // and the simulator.
  tandril::testing::FakeTime ft_;
};

// The reference run without faults. It pins the order of the steps, the values each one leaves in
// Lookups and the log records, so that the failure tests below need to check only what differs.
TEST_F(LookupsLoad, EveryStepSucceeds) {
  log::Capture cap;
  ProgressLog progress;
  auto got = load({}, progress.fn());
  EXPECT_FALSE(got.err) << got.err->Message();
  EXPECT_EQ(OperatorMessage(got.err), "");
  ASSERT_TRUE(got.lookups);
  const Lookups& lk = *got.lookups;

  // Some steps announce themselves twice, the second time with the number of entries loaded;
  // others, such as return reasons and manufacturers, do so once. Customers come last because
  // priming them depends on the groups and categories read just before.
  EXPECT_EQ(
      progress.activities(),
      (std::vector<std::string>{"Loading payment methods", "Loading payment methods (8)", "Loading shipping methods",
                                "Loading shipping methods (6)", "Loading sales channels", "Loading sales channels (13)",
                                "Loading return reasons", "Loading categories", "Loading categories (33)",
                                "Loading manufacturers", "Loading product groups", "Loading customer groups",
                                "Loading customer categories", "Loading customers"}));
  // Customer pages report what was loaded of the total.
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_tuple(std::string("Loading customers"), int64_t(50), int64_t(50)));

  EXPECT_EQ(lk.PaymentMethods->Lookup(1), "PayPal");
  EXPECT_EQ(lk.ShippingMethods->Lookup(2), "DPD Classic");
  EXPECT_EQ(lk.ReturnReasons->Lookup(2), "Defekt");
  EXPECT_EQ(lk.SalesChannels->Len(), 13u);
  ASSERT_TRUE(lk.Categories);
  EXPECT_EQ(lk.Categories->Len(), 33u);
  EXPECT_EQ(lk.Manufacturers.at(2), "Alpenglück");
  // Names are kept exactly as JTL delivers them, outer blanks included. Trimming is not the
  // loader's job, so a reader of this map has to expect them.
  EXPECT_EQ(lk.ProductGroups.at(3), "  Haushalt  ");
  EXPECT_EQ(lk.CustomerGroups.at(2), "Händler");
  EXPECT_EQ(lk.CustomerCategories.at(3), "B2B");
  ASSERT_TRUE(lk.Customers);
  EXPECT_TRUE(lk.Customers->Primed());
  EXPECT_FALSE(lk.CustomFieldTags.has_value());
  // These three are settings rather than master data. The loader leaves them empty, and they have
  // to be filled in on the returned Lookups by other means.
  EXPECT_TRUE(lk.IDPrefix.empty() && lk.EmailHashSalt.empty() && lk.GATxIDSource.empty());

  // No custom fields configured: articles are read without theirs.
  ASSERT_TRUE(lk.Items);
  // Articles are read on demand through the cache, so the load alone would not show whether custom
  // fields are requested. This first Get makes the article request, and both custom-field routes
  // must still stand at 0 after it.
  auto item = lk.Items->Get(Context::Background(), 2000);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(sim_->Counter("v1/items/{id}/customfields"), 0);
  EXPECT_EQ(sim_->Counter("v1/items/customfields"), 0);

  auto loaded = cap.Find("payment methods loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].Text("methods"), "8");
  auto tree = cap.Find("category tree loaded");
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].Text("categories"), "33");
  auto channels = cap.Find("sales channels loaded");
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].Text("channels"), "13");
  // Besides the summary record with the count, each channel gets a record of its own, 13 in all.
  // The eighth is checked in full to show that id, type and name belong to the same channel.
  auto each = cap.Find("sales channel");
  ASSERT_EQ(each.size(), 13u);
  EXPECT_EQ(each[7].Text("id"), "5-31-12");
  EXPECT_EQ(each[7].Text("type"), "5");
  EXPECT_EQ(each[7].Text("name"), "eBay Händlerkonto 12");
}

TEST_F(LookupsLoad, ConfiguredCustomFieldsAreResolvedAndFetched) {
  log::Capture cap;
  ProgressLog progress;
  // Configured names are matched without regard to case or outer blanks: " material" finds
  // Material and "FARBE " finds Farbe. "Gibt es nicht" matches no definition, and the blank entry
  // adds no tag.
  auto got = load({" material", "FARBE ", "Gibt es nicht", "   "}, progress.fn());
  ASSERT_FALSE(got.err) << got.err->Message();
  const Lookups& lk = *got.lookups;
  ASSERT_TRUE(lk.CustomFieldTags.has_value());
  // "Material" and " MATERIAL " normalise alike; one of them is named as JTL spells it.
  ASSERT_EQ(lk.CustomFieldTags->size(), 2u);
  EXPECT_EQ(lk.CustomFieldTags->begin()->second, "Material");
  EXPECT_EQ(lk.CustomFieldTags->at(2), "Farbe");
  EXPECT_NE(std::find(progress.activities().begin(), progress.activities().end(), "Loading custom fields"),
            progress.activities().end());

  // An unknown name costs a warning, not the step: `err` stays empty and the fields that were
  // found are still used. The record gives the missing names and the number of definitions JTL
  // offered, here 5.
  auto missing = cap.Find("some configured product-tag custom fields do not exist in JTL");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].level, log::Level::Warn);
  EXPECT_NE(missing[0].Text("missing").find("Gibt es nicht"), std::string::npos);
  EXPECT_EQ(missing[0].Text("available"), "5");
  EXPECT_EQ(cap.Find("article custom fields will be sent as product tags").size(), 1u);

  auto item = lk.Items->Get(Context::Background(), 2000);
  ASSERT_TRUE(item && *item);
  // With tags configured, reading one article costs one extra request for its custom fields.
  // Compare EveryStepSucceeds, where the same Get makes none.
  EXPECT_EQ(sim_->Counter("v1/items/{id}/customfields"), 1);
  EXPECT_EQ((*item)->CustomFields.at(2), "rot");
}

// Runs one load per case and compares the recorded steps and the operator text. A failed step
// never ends the load: `lookups` is there in each case, and the steps are listed in load order,
// not in the order the faults were set.
TEST_F(LookupsLoad, FailingStepsLeaveFallbacksAndNameTheirSteps) {
  struct Case {
    std::vector<std::string> routes;
    std::vector<std::string> steps;
    std::string operatorMessage;
  };
  // A single failure is described by its own consequence ("without product categories"), several
  // by the general "without those fields". The third case also shows that customers are still
  // primed when groups fail but categories load, since "customers" is not among its failed steps.
  const Case cases[] = {
      {{"v1/categories"},
       {"categories"},
       "JTL-Wawi stopped responding while loading categories. Continuing without product categories."},
      {{"v1/paymentMethods", "v1/customers"},
       {"payment methods", "customers"},
       "JTL-Wawi stopped responding while loading payment methods, customers. Continuing without those fields."},
      {{"v1/shippingMethods", "v1/manufacturers", "v1/productGroups", "v1/items/customfields", "v1/customerGroups"},
       {"shipping methods", "manufacturers", "product groups", "custom fields", "customer groups"},
       "JTL-Wawi stopped responding while loading shipping methods, manufacturers, product groups, custom fields, "
       "customer groups. Continuing without those fields."},
      // Never failure entries: sales channels are reloaded later, the others degrade quietly.
      {{"v1/salesChannels", "v1/returnReasons", "v1/customerCategories"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routes.front());
    // failRoute sets faults that do not run out, so without this the routes of earlier cases would
    // go on failing and add their steps to the next one.
    sim_->ClearFaults();
    for (const auto& r : c.routes) failRoute(*sim_, r);
    // A field name is configured so that the custom-fields step has something to resolve; the
    // third case expects that step among the failures.
    auto got = load({"Farbe"});
    ASSERT_TRUE(got.lookups);
    EXPECT_EQ(OperatorMessage(got.err), c.operatorMessage);
    if (c.steps.empty()) {
      EXPECT_FALSE(got.err);
      continue;
    }
    ASSERT_TRUE(got.err);
    const auto* steps = As<LookupStepError>(*got.err);
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ(steps->Steps(), c.steps);
    // rfind with position 0 tests for a prefix. Only the first step's name is pinned; the
    // transport's own error text follows it and is left open.
    EXPECT_EQ(got.err->Message().rfind("master data incomplete: " + c.steps.front() + ": ", 0), 0u)
        << got.err->Message();
  }
}

// Shows what each failed step leaves behind. The method, reason and channel caches exist but are
// empty, so callers can use them without a null check, whereas the category tree is null and has
// to be tested before use.
TEST_F(LookupsLoad, FallbacksOfFailedSteps) {
  for (auto r : {"v1/paymentMethods", "v1/shippingMethods", "v1/salesChannels", "v1/returnReasons", "v1/categories",
                 "v1/manufacturers", "v1/items/customfields"})
    failRoute(*sim_, r);
  log::Capture cap;
  auto got = load({"Farbe"});
  const Lookups& lk = *got.lookups;
  ASSERT_TRUE(lk.PaymentMethods && lk.ShippingMethods && lk.ReturnReasons && lk.SalesChannels);
  EXPECT_EQ(lk.PaymentMethods->Len(), 0u);
  // An empty method cache answers with the id in decimal, here "1", while an empty return reason
  // cache answers with "", which lets the refund text fall back to the comment.
  EXPECT_EQ(lk.PaymentMethods->Lookup(1), "1");
  EXPECT_EQ(lk.ShippingMethods->Len(), 0u);
  EXPECT_EQ(lk.ReturnReasons->Lookup(2), "");
  EXPECT_EQ(lk.SalesChannels->Len(), 0u);
  EXPECT_FALSE(lk.Categories);
  EXPECT_TRUE(lk.Manufacturers.empty());
  EXPECT_FALSE(lk.CustomFieldTags.has_value());
  // Product groups had no fault and come after categories and manufacturers, so their 5 entries
  // show that earlier failures do not spoil later steps.
  EXPECT_EQ(lk.ProductGroups.size(), 5u);

  // One record per failed step, each with the cause under "err". Return reasons are logged at
  // Debug because refunds still have their comment to show; the rest lose something visible and
  // warn.
  const std::pair<const char*, log::Level> records[] = {
      {"failed to load payment methods; every order will carry the numeric id instead", log::Level::Warn},
      {"failed to load shipping methods; every order will carry the numeric id instead", log::Level::Warn},
      {"could not load sales channels, will retry before orders are sent", log::Level::Warn},
      {"could not load return reasons, refund reasons fall back to the comment", log::Level::Debug},
      {"could not load the category tree, product categories will be empty", log::Level::Warn},
      {"could not load manufacturers, product brands will be empty", log::Level::Warn},
      {"could not load article custom-field definitions, none will be tagged", log::Level::Warn},
  };
  for (const auto& [msg, level] : records) {
    auto found = cap.Find(msg);
    ASSERT_EQ(found.size(), 1u) << msg;
    EXPECT_EQ(found[0].level, level) << msg;
    EXPECT_NE(found[0].Get("err"), nullptr) << msg;
  }
}

// A successful but empty answer is not a failed step, so `err` stays empty. It is still worth a
// warning, since orders then carry numeric ids just as after a failure, and the usual "loaded"
// record is left out.
TEST_F(LookupsLoad, EmptyMethodListsWarn) {
  sim::Fault empty;
  empty.route = "v1/paymentMethods";
  empty.status = 200;
  empty.body = "[]";
  empty.count = -1;
  sim_->AddFault(empty);
  log::Capture cap;
  auto got = load();
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.lookups->PaymentMethods->Len(), 0u);
  EXPECT_EQ(cap.Find("payment method lookup is empty; every order will carry the numeric id instead").size(), 1u);
  EXPECT_TRUE(cap.Find("payment methods loaded").empty());
}

// With neither groups nor categories there is nothing to derive customer tags from, so the
// customer list is not requested at all. The cache still exists, unprimed, and only "customer
// groups" counts as failed: categories degrade quietly and the skipped priming is no failure of
// its own.
TEST_F(LookupsLoad, NoCustomerSegmentsMeansNoPriming) {
  failRoute(*sim_, "v1/customerGroups");
  failRoute(*sim_, "v1/customerCategories");
  ProgressLog progress;
  auto got = load({}, progress.fn());
  ASSERT_TRUE(got.err);
  EXPECT_EQ(As<LookupStepError>(*got.err)->Steps(), std::vector<std::string>{"customer groups"});
  ASSERT_TRUE(got.lookups->Customers);
  EXPECT_FALSE(got.lookups->Customers->Primed());
  EXPECT_EQ(sim_->Counter("v1/customers"), 0);
  EXPECT_EQ(progress.activities().back(), "Loading customer categories");
}

// The limit applies to each step by itself. Manufacturers use up their 2 seconds against a delay
// of 60, yet product groups and customers after them start with a full limit of their own and
// succeed.
TEST_F(LookupsLoad, SlowStepRunsIntoItsTimeLimit) {
  sim::Fault slow;
  slow.route = "v1/manufacturers";
  slow.status = 0;
  slow.count = -1;
  slow.latency = std::chrono::seconds(60);
  sim_->AddFault(slow);
  LoadLookupsOptions options;
  // Long enough for the other steps on a busy machine, far below the delay.
  options.stepTimeout = std::chrono::seconds(2);
  auto got = load({}, nullptr, options);
  ASSERT_TRUE(got.err);
  EXPECT_EQ(As<LookupStepError>(*got.err)->Steps(), std::vector<std::string>{"manufacturers"});
  // The deadline error is found through the step error, so a caller can tell a timeout from a
  // refusal without parsing text.
  EXPECT_TRUE(Is(*got.err, ErrDeadlineExceeded())) << got.err->Message();
  // The steps after it ran normally.
  EXPECT_EQ(got.lookups->ProductGroups.size(), 5u);
  EXPECT_TRUE(got.lookups->Customers->Primed());
}

// Every step is still attempted and recorded. Sales channels, return reasons and customer
// categories are missing from the list because they never count as failures, and customers
// because, with groups and categories both failed, priming is skipped.
TEST_F(LookupsLoad, CancelledContextFailsEveryStepWithoutSkippingAny) {
  auto client = simClient(*sim_, ft_);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto got = LoadLookups(ctx, client, {"Farbe"});
  ASSERT_TRUE(got.err);
  EXPECT_TRUE(Is(*got.err, ErrCanceled()));
  EXPECT_EQ(As<LookupStepError>(*got.err)->Steps(),
            (std::vector<std::string>{"payment methods", "shipping methods", "categories", "manufacturers",
                                      "product groups", "custom fields", "customer groups"}));
  // Even a load in which nothing succeeded hands back usable cache objects, so callers need no
  // separate path for it.
  ASSERT_TRUE(got.lookups->Items && got.lookups->Customers && got.lookups->SalesChannels);
}

}  // namespace
}  // namespace tandril::transform
