// Master-data reads against the simulator and a scripted server: decoding, the
// unversioned fallback, category paging and the error texts of every read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "jtl/errors.h"
#include "jtl/master_data.h"
#include "logging/log.h"
#include "refdata_support.h"
#include "scripted_jtl.h"
#include "sim/jtl_shop.h"

namespace tandril::jtl {
namespace {

using testing::FakeTimeClient;
using ::testing::HasSubstr;
using testing::RequestsOf;
using testing::StartSim;
using ::testing::StartsWith;

// The shop is built once, on first use, and shared by the tests as the source of expected values.
// Comparing it with the simulator's answers works only while both are generated from the same
// parameters, so a change of seed or order count here has to match what StartSim serves.
const sim::Shop& Shop() {
  static const sim::Shop shop(sim::Shop::Params{.seed = 1, .orders = 60});
  return shop;
}

// The three reads return lookup objects rather than lists, which is why the checks go through Len
// and Lookup. Expected names come from the shop's own tables, so nothing here depends on
// particular ids.
TEST(MasterData, MethodAndReasonCachesHoldTheShopsNames) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(sim->BaseURL(), ft);
  const Context ctx = Context::Background();

  auto pay = GetPaymentMethods(ctx, c);
  ASSERT_TRUE(pay) << pay.error().Message();
  EXPECT_EQ((*pay)->Len(), Shop().PaymentMethods().size());
  for (const auto& m : Shop().PaymentMethods()) EXPECT_EQ((*pay)->Lookup(m.id), m.name);

  auto ship = GetShippingMethods(ctx, c);
  ASSERT_TRUE(ship) << ship.error().Message();
  EXPECT_EQ((*ship)->Len(), Shop().ShippingMethods().size());
  for (const auto& m : Shop().ShippingMethods()) EXPECT_EQ((*ship)->Lookup(m.id), m.name);

  auto reasons = GetReturnReasons(ctx, c);
  ASSERT_TRUE(reasons) << reasons.error().Message();
  for (const auto& m : Shop().ReturnReasons()) EXPECT_EQ((*reasons)->Lookup(m.id), m.name);

  // Master-data lists ask for api-version 1.0 on the v1 routes.
  auto reqs = RequestsOf(*sim, "v1/paymentMethods");
  // Exactly one request means that the v1 route answered at once and no second route was tried.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["api-version"], "1.0");
}

// Lists are compared by position, so these reads must keep the server's order as well as the
// values. The size is asserted before each loop because the index runs over both sides.
TEST(MasterData, ListsDecodeEveryField) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(sim->BaseURL(), ft);
  const Context ctx = Context::Background();

  auto groups = ListCustomerGroups(ctx, c);
  ASSERT_TRUE(groups) << groups.error().Message();
  ASSERT_EQ(groups->size(), Shop().CustomerGroups().size());
  for (size_t i = 0; i < groups->size(); ++i) {
    const auto& want = Shop().CustomerGroups()[i];
    EXPECT_EQ((*groups)[i].ID, want.id);
    EXPECT_EQ((*groups)[i].Name, want.name);  // "  Mitarbeiter " keeps its blanks
    EXPECT_EQ((*groups)[i].IsDefault, want.isDefault);
  }

  auto cats = ListCustomerCategories(ctx, c);
  ASSERT_TRUE(cats) << cats.error().Message();
  ASSERT_EQ(cats->size(), Shop().CustomerCategories().size());
  EXPECT_EQ(cats->back().Name, Shop().CustomerCategories().back().name);

  auto tree = ListCategories(ctx, c);
  ASSERT_TRUE(tree) << tree.error().Message();
  ASSERT_EQ(tree->size(), Shop().Categories().size());
  for (size_t i = 0; i < tree->size(); ++i) {
    const auto& want = Shop().Categories()[i];
    const Category& got = (*tree)[i];
    EXPECT_EQ(got.ID, want.id);
    EXPECT_EQ(got.Name, want.name);
    EXPECT_EQ(got.ParentCategoryID, want.parentId);
    EXPECT_EQ(got.Level, want.level);
    EXPECT_EQ(got.SortNumber, want.sortNumber);
  }

  auto makers = ListManufacturers(ctx, c);
  ASSERT_TRUE(makers) << makers.error().Message();
  ASSERT_EQ(makers->size(), Shop().Manufacturers().size());
  // The umlaut checks that UTF-8 text passes through the read unchanged.
  EXPECT_EQ((*makers)[1].Name, "Alpenglück");

  auto pgroups = ListProductGroups(ctx, c);
  ASSERT_TRUE(pgroups) << pgroups.error().Message();
  ASSERT_EQ(pgroups->size(), Shop().ProductGroups().size());

  auto channels = ListSalesChannels(ctx, c);
  ASSERT_TRUE(channels) << channels.error().Message();
  ASSERT_EQ(channels->size(), Shop().SalesChannels().size());
  for (size_t i = 0; i < channels->size(); ++i) {
    EXPECT_EQ((*channels)[i].ID, Shop().SalesChannels()[i].id);
    EXPECT_EQ((*channels)[i].Type, Shop().SalesChannels()[i].type);
    EXPECT_EQ((*channels)[i].Name, Shop().SalesChannels()[i].name);
  }

  // The definition without a name is left out; names are kept as JTL spells them.
  auto defs = ListItemCustomFieldDefinitions(ctx, c);
  ASSERT_TRUE(defs) << defs.error().Message();
  // Entries 1 and 6 differ just in case and blanks, and both stay: the map is keyed by id, and
  // names are not compared with each other. The ids jump from 3 to 5.
  EXPECT_EQ(*defs, (IDNameMap{{1, "Material"}, {2, "Farbe"}, {3, "Saison"}, {5, "Pflegehinweis"}, {6, " MATERIAL "}}));
}

// Both 404 and 405 must be taken as "this route does not exist here" and lead to a second request
// without the v1 prefix. The caller sees an ordinary success, so the switch shows only in the
// requests and in the log.
TEST(MasterData, OlderBuildsAreReadOnTheUnversionedRoutes) {
  for (int status : {404, 405}) {
    SCOPED_TRACE(status);
    auto sim = StartSim();
    sim->SetSwitches({.unversionedOnly = true, .unversionedStatus = status});
    tandril::testing::FakeTime ft;
    Client c = FakeTimeClient(sim->BaseURL(), ft);
    // The capture is set up before the first read so that the messages of both reads fall into it.
    log::Capture logs;

    auto pay = GetPaymentMethods(Context::Background(), c);
    ASSERT_TRUE(pay) << pay.error().Message();
    EXPECT_EQ((*pay)->Lookup(1), "PayPal");  // the old build wraps the list in "items"
    auto groups = ListCustomerGroups(Context::Background(), c);
    ASSERT_TRUE(groups) << groups.error().Message();
    EXPECT_EQ(groups->size(), Shop().CustomerGroups().size());

    auto fallback = RequestsOf(*sim, "paymentMethods");
    ASSERT_EQ(fallback.size(), 1u);
    // The fallback changes the header along with the path: the v1 route is asked with version 1.0,
    // the unversioned one with 2.0.
    EXPECT_EQ(fallback[0].headers["api-version"], "2.0");
    auto recs = logs.Find("JTL served the unversioned master-data route; this WaWi build has no v1 form");
    // Two reads were made, payment methods and customer groups, and each logs its own fallback, so
    // there are two records. The first belongs to the payment methods.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].Text("path"), "v1/paymentMethods");
    EXPECT_EQ(recs[0].Text("used"), "paymentMethods");
  }
}

// The walk goes 1, 2, 5. Page 1 has a next page but no number, so the client adds one; page 2
// names 5, so pages 3 and 4 are skipped; page 5 says there is no next page and ends it.
TEST(MasterData, CategoryPagesAreWalkedUntilTheLastOne) {
  // Without "nextPageNumber" the walk counts on; with it, it jumps there.
  testing::ScriptedJtl srv([](const testing::Hit& h, httplib::Response& res) {
    // Id and name both carry the page number, so the collected list shows which pages were read
    // and in what order. extra is spliced in as raw JSON and therefore brings its own leading
    // comma.
    auto page = [](int n, bool next, const std::string& extra) {
      return "{\"pageNumber\":" + std::to_string(n) + ",\"hasNextPage\":" + (next ? "true" : "false") + extra +
             ",\"items\":[{\"Id\":" + std::to_string(n) + ",\"Name\":\"C" + std::to_string(n) + "\"}]}";
    };
    if (h.target == "v1/categories?pageNumber=1&pageSize=1000") return testing::Reply(res, 200, page(1, true, ""));
    if (h.target == "v1/categories?pageNumber=2&pageSize=1000")
      return testing::Reply(res, 200, page(2, true, ",\"nextPageNumber\":5"));
    if (h.target == "v1/categories?pageNumber=5&pageSize=1000")
      return testing::Reply(res, 200, page(5, false, ",\"nextPageNumber\":null"));
    // Any other target gets a 400, so a wrong page number or page size makes the read fail instead
    // of going unnoticed.
    testing::Reply(res, 400, "{}");
  });
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(srv.BaseURL(), ft);
  auto cats = ListCategories(Context::Background(), c);
  ASSERT_TRUE(cats) << cats.error().Message();
  ASSERT_EQ(cats->size(), 3u);
  EXPECT_EQ((*cats)[2].ID, 5);
  EXPECT_EQ((*cats)[2].Name, "C5");
  EXPECT_EQ(srv.Hits().size(), 3u);
}

// The server hands out at most 4 entries a page and gives no next number. A walk that took a page
// shorter than requested as the last one would stop too early; it has to follow hasNextPage and
// count up.
TEST(MasterData, CategoryWalkOnTheSimulatorWithSmallPagesAndNoNextNumber) {
  auto o = testing::SmallShop();
  o.maxPageSize = 4;
  o.nextPage = sim::NextPageMode::kAbsent;
  auto sim = StartSim(o);
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(sim->BaseURL(), ft);
  auto cats = ListCategories(Context::Background(), c);
  ASSERT_TRUE(cats) << cats.error().Message();
  EXPECT_EQ(cats->size(), Shop().Categories().size());
  // Adding 3 before dividing by 4 rounds up: 8 categories need 11 / 4 = 2 pages, 9 need 12 / 4 =
  // 3. One request more or less would mean a repeated or a missing page.
  EXPECT_EQ(RequestsOf(*sim, "v1/categories").size(), (Shop().Categories().size() + 3) / 4);
}

TEST(MasterData, AFailingCategoryPageDiscardsThePagesBefore) {
  // Pages of at most 4, so that there is a second page to fail.
  auto o = testing::SmallShop();
  o.maxPageSize = 4;
  auto small = StartSim(o);
  tandril::testing::FakeTime ft;
  // skip lets the first request through and count limits the fault to one, so exactly the second
  // page fails. The call must then return the error alone, not the four categories it already has.
  small->AddFault({.route = "v1/categories", .status = 401, .count = 1, .skip = 1});
  Client c = FakeTimeClient(small->BaseURL(), ft);
  auto cats = ListCategories(Context::Background(), c);
  ASSERT_FALSE(cats);
  EXPECT_EQ(cats.error().Message(), "list categories: HTTP 401");
}

// Every read's texts for an unexpected status, an undecodable body and HTTP 402.
struct ErrorCase {
  const char* name;
  // Also compared with the path the server saw last, which proves that the read asked for the
  // route it is listed under.
  const char* route;  // answered by the scripted server
  // Gives the error of the read, or nothing if it succeeded. The reads return different types, and
  // this common form lets one loop run them all.
  std::function<std::optional<Error>(const Client&)> call;
  const char* otherStatus;  // text for a 401 answer
  const char* decodePrefix;
  // The flag does not follow the wording of the other texts: customer and item have the short
  // "HTTP 401" form, yet they report the licence error like the master-data lists.
  bool licenceSentinel;  // 402 gives ErrJTLLicenseRequired (else "... HTTP 402")
};

// Drops the value and keeps just the error, which makes a Result of any type fit the table's
// std::function.
template <typename T>
std::optional<Error> errOf(const Result<T>& r) {
  return r ? std::nullopt : std::optional<Error>(r.error());
}

// The table shows two styles of message. The first five reads quote the answer's body after the
// status and call undecodable JSON an unexpected shape; the others stop at the status and use a
// "decode ..." prefix. A new read needs a row here with the style it follows.
std::vector<ErrorCase> ErrorCases() {
  // The lambdas copy this context with [=]. They are called after the function has returned, when
  // a reference to it would dangle.
  const Context ctx = Context::Background();
  return {
      {"payment methods", "v1/paymentMethods", [=](const Client& c) { return errOf(GetPaymentMethods(ctx, c)); },
       "get payment methods: HTTP 401: {\"title\": \"no\"}", "get payment methods: unexpected JSON shape: ", true},
      {"shipping methods", "v1/shippingMethods", [=](const Client& c) { return errOf(GetShippingMethods(ctx, c)); },
       "get shipping methods: HTTP 401: {\"title\": \"no\"}", "get shipping methods: unexpected JSON shape: ", true},
      {"return reasons", "v1/returnReasons", [=](const Client& c) { return errOf(GetReturnReasons(ctx, c)); },
       "get return reasons: HTTP 401: {\"title\": \"no\"}", "get return reasons: unexpected JSON shape: ", true},
      {"customer groups", "v1/customerGroups", [=](const Client& c) { return errOf(ListCustomerGroups(ctx, c)); },
       "list customer groups: HTTP 401: {\"title\": \"no\"}", "list customer groups: unexpected JSON shape: ", true},
      {"customer categories", "v1/customerCategories",
       [=](const Client& c) { return errOf(ListCustomerCategories(ctx, c)); },
       "list customer categories: HTTP 401: {\"title\": \"no\"}",
       "list customer categories: unexpected JSON shape: ", true},
      {"categories", "v1/categories", [=](const Client& c) { return errOf(ListCategories(ctx, c)); },
       "list categories: HTTP 401", "decode categories: ", false},
      {"manufacturers", "v1/manufacturers", [=](const Client& c) { return errOf(ListManufacturers(ctx, c)); },
       "list manufacturers: HTTP 401", "decode manufacturers: ", false},
      {"product groups", "v1/productGroups", [=](const Client& c) { return errOf(ListProductGroups(ctx, c)); },
       "list product groups: HTTP 401", "decode product groups: ", false},
      {"sales channels", "v1/salesChannels", [=](const Client& c) { return errOf(ListSalesChannels(ctx, c)); },
       "list sales channels: HTTP 401", "decode sales channels: ", false},
      {"custom field definitions", "v1/items/customfields",
       [=](const Client& c) { return errOf(ListItemCustomFieldDefinitions(ctx, c)); },
       "list item custom fields: HTTP 401", "decode item custom fields: ", false},
      {"customer", "v1/customers/7", [=](const Client& c) { return errOf(GetCustomer(ctx, c, 7)); },
       "get customer 7: HTTP 401", "decode customer 7: ", true},
      {"item", "v1/items/7", [=](const Client& c) { return errOf(GetItem(ctx, c, 7)); }, "get item 7: HTTP 401",
       "decode item 7: ", true},
      {"item custom fields", "v1/items/7/customfields",
       [=](const Client& c) { return errOf(GetItemCustomFields(ctx, c, 7)); }, "get item 7 custom fields: HTTP 401",
       "decode item 7 custom fields: ", false},
  };
}

TEST(MasterData, ErrorTextsOfEveryRead) {
  // 401 stands for "any other status" because 404 and 405 have meanings of their own: they send a
  // master-data list to its unversioned route, and for a single customer or item 404 means that it
  // is absent.
  int status = 401;
  std::string body;
  // The handler holds status and body by reference, so each assignment in the loop sets the next
  // answer of the same server. The values are changed between calls, not while a read is running.
  testing::ScriptedJtl srv([&](const testing::Hit&, httplib::Response& res) { testing::Reply(res, status, body); });
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(srv.BaseURL(), ft);
  for (const auto& tc : ErrorCases()) {
    SCOPED_TRACE(tc.name);
    status = 401;
    // The line break and the blanks after it come back as one blank in the texts that quote the
    // body: {"title": "no"}.
    body = "{\"title\":\n  \"no\"}";
    auto err = tc.call(c);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), tc.otherStatus);
    EXPECT_EQ(srv.Hits().back().path, tc.route);

    status = 200;
    // One body that no read can decode. List reads meet a string or a number where another type
    // belongs, whichever id key they look for, and the reads of a single customer or item find an
    // array where they need an object.
    body = "[{\"Id\": \"not a number\", \"id\": \"x\", \"Name\": 5, \"CustomFieldId\": \"x\"}]";
    err = tc.call(c);
    ASSERT_TRUE(err);
    EXPECT_THAT(err->Message(), StartsWith(tc.decodePrefix));

    status = 402;
    body = "{}";
    err = tc.call(c);
    ASSERT_TRUE(err);
    // The comparison checks both directions: reads with the flag must give the sentinel, and the
    // others must not, so that a caller testing for it gets a dependable answer. The others have
    // to show the status in their text instead.
    EXPECT_EQ(Is(*err, ErrJTLLicenseRequired()), tc.licenceSentinel) << err->Message();
    if (!tc.licenceSentinel) {
      EXPECT_THAT(err->Message(), HasSubstr("HTTP 402"));
    }
  }
}

// When no answer arrives there is no status to report, yet the message must still say which read
// failed and, for single reads, for which id.
TEST(MasterData, SendFailuresCarryTheReadsPrefix) {
  std::string deadURL;
  {
    // The inner scope starts a server just to obtain an address and destroys it again. The URL
    // then points at a port that no longer answers, so sending itself fails.
    testing::ScriptedJtl gone([](const testing::Hit&, httplib::Response&) {});
    deadURL = gone.BaseURL();
  }  // nothing listens there any more
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(deadURL, ft);
  const Context ctx = Context::Background();
  struct Case {
    std::optional<Error> err;
    const char* prefix;
  };
  // All six reads run while this list is being built; the loop only looks at the stored errors.
  for (const auto& [err, prefix] : {
           Case{errOf(ListManufacturers(ctx, c)), "list manufacturers: "},
           Case{errOf(ListCategories(ctx, c)), "list categories: "},
           Case{errOf(GetCustomer(ctx, c, 3)), "get customer 3: "},
           Case{errOf(GetItem(ctx, c, 4)), "get item 4: "},
           Case{errOf(GetItemCustomFields(ctx, c, 5)), "get item 5 custom fields: "},
           Case{errOf(GetPaymentMethods(ctx, c)), "get payment methods: "},
       }) {
    ASSERT_TRUE(err) << prefix;
    // The rest of the text comes from the transport and may differ between systems, so only the
    // prefix is compared.
    EXPECT_THAT(err->Message(), StartsWith(prefix));
  }
}

// A 404 is a success that holds nothing. The outer check asks whether the read worked, the inner
// one whether the record exists; a caller that looks at the first alone would dereference an empty
// value.
TEST(MasterData, SingleReadsAnswer404WithAbsence) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(sim->BaseURL(), ft);
  const Context ctx = Context::Background();
  auto cust = GetCustomer(ctx, c, 1);
  ASSERT_TRUE(cust) << cust.error().Message();
  EXPECT_FALSE(*cust);
  auto item = GetItem(ctx, c, 2001);
  ASSERT_TRUE(item) << item.error().Message();
  EXPECT_FALSE(*item);
  auto fields = GetItemCustomFields(ctx, c, 2001);
  ASSERT_TRUE(fields) << fields.error().Message();
  // Absence differs from an item without values, which gives an empty map. The test of rendered
  // values relies on that difference.
  EXPECT_FALSE(*fields);
}

TEST(MasterData, CustomerAndItemDecodeFromTheSimulator) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(sim->BaseURL(), ft);
  const Context ctx = Context::Background();

  // Taken from the shop's first customer id, so the customer stays valid if the numbering starts
  // elsewhere.
  const int64_t custID = sim::Shop::kFirstCustomerId + 3;
  auto want = Shop().FindCustomer(custID);
  ASSERT_TRUE(want);
  auto cust = GetCustomer(ctx, c, custID);
  // Two conditions in one: the first rules out an error, the second a 404. The fields are read
  // through both levels, hence (*cust)->.
  ASSERT_TRUE(cust && *cust);
  EXPECT_EQ((*cust)->ID, custID);
  EXPECT_EQ((*cust)->Number, want->number);
  EXPECT_EQ((*cust)->CustomerGroupID, want->groupId);
  EXPECT_EQ((*cust)->CustomerCategoryID, want->categoryId);

  // Article k = 30 has components and two categories.
  const sim::Article& a = Shop().Articles()[30];
  auto item = GetItem(ctx, c, a.id);
  // The message has to choose as well, because error() may be called only on a failed result. If
  // the read worked but found nothing, it prints "absent".
  ASSERT_TRUE(item && *item) << (item ? "absent" : item.error().Message());
  const Item& got = **item;
  EXPECT_EQ(got.ID, a.id);
  EXPECT_EQ(got.SKU, a.sku);
  EXPECT_EQ(got.Name, a.name);
  EXPECT_EQ(got.ManufacturerID, a.manufacturerId);
  EXPECT_EQ(got.ProductGroupID, a.productGroupId);
  ASSERT_EQ(got.Categories.size(), a.categories.size());
  // The counts are asserted before an element is indexed, here and for the components below, so a
  // short answer ends the test instead of reading past the end.
  EXPECT_EQ(got.Categories[0].CategoryID, a.categories[0].id);
  EXPECT_EQ(got.Categories[0].Name, a.categories[0].name);
  EXPECT_DOUBLE_EQ(got.Weights.ShippingWeight, a.shippingWeight);
  EXPECT_DOUBLE_EQ(got.Weights.ItemWeight, a.itemWeight);
  EXPECT_EQ(got.ParentItemID, a.parentItemId);
  EXPECT_EQ(got.Identifiers.GTIN, a.gtin);
  ASSERT_EQ(got.Components.size(), a.components.size());
  EXPECT_EQ(got.Components[1].ItemID, a.components[1].itemId);
  EXPECT_DOUBLE_EQ(got.Components[1].Quantity, a.components[1].quantity);
  // Reading the item does not bring its custom field values along here; GetItemCustomFields is the
  // call that asks for them.
  EXPECT_TRUE(got.CustomFields.empty());
}

// Each expected map is derived from what the shop stores, by looking up the raw JSON text in the
// table. Strings lose their outer blanks, 2024.0 becomes 2024, and lists and objects stay as
// compact JSON. Null and the empty string give no entry at all.
TEST(MasterData, ItemCustomFieldValuesAreRenderedAndEmptyOnesDropped) {
  auto sim = StartSim();
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(sim->BaseURL(), ft);
  // The values the simulated shop stores, as JSON text, and their tag text; an
  // empty text means the entry is left out.
  const std::map<std::string, std::string> rendered{
      {"\"  Leinen  \"", "Leinen"},
      {"\"Baumwolle\"", "Baumwolle"},
      {"\"rot\"", "rot"},
      {"\"blau\"", "blau"},
      {"\"  grün \"", "grün"},
      {"\"schwarz\"", "schwarz"},
      {"\"\"", ""},
      {"null", ""},
      {"0.125", "0.125"},
      {"2024.0", "2024"},
      {"true", "true"},
      {"[\"30°\",\"schonend\"]", "[\"30°\",\"schonend\"]"},
      {"{\"temp\":30}", "{\"temp\":30}"},
      {"\"Wolle\"", "Wolle"},
      {"\"Sommer\"", "Sommer"},
  };
  int withFields = 0;
  for (size_t k = 0; k < 30; ++k) {
    const sim::Article& a = Shop().Articles()[k];
    SCOPED_TRACE(a.id);
    CustomFieldValues want;
    for (const auto& v : a.customFields) {
      auto it = rendered.find(v.json);
      // A value missing from the table stops the test with its text. Without this check, find
      // would give end() and the next line would dereference it.
      ASSERT_NE(it, rendered.end()) << "the shop stores a value this test does not know: " << v.json;
      if (!it->second.empty()) want[v.id] = it->second;
    }
    // Adds 1 when the article has at least one value left after rendering, since the bool converts
    // to 0 or 1.
    withFields += !want.empty();
    auto got = GetItemCustomFields(Context::Background(), c, a.id);
    ASSERT_TRUE(got) << got.error().Message();
    // The article exists, so a map is required even if all its values were dropped.
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, want);
  }
  // Keeps the loop from passing on empty maps alone: more than five of the thirty articles must
  // have real values.
  EXPECT_GT(withFields, 5);
}

// One server answers each request with the current text of body, so each block below sets the body
// first and then makes its read.
TEST(MasterData, KeysMatchInAnyCaseAndWrongTypesFailTheAnswer) {
  std::string body;
  testing::ScriptedJtl srv([&](const testing::Hit&, httplib::Response& res) { testing::Reply(res, 200, body); });
  tandril::testing::FakeTime ft;
  Client c = FakeTimeClient(srv.BaseURL(), ft);
  const Context ctx = Context::Background();

  body = R"([{"ID": 3, "NAME": "Lieferant", "ignored": [1, 2]}, {"id": 3, "name": "Later"}, null])";
  auto makers = ListManufacturers(ctx, c);
  ASSERT_TRUE(makers) << makers.error().Message();
  // All three entries count. Two share the id 3 and both are kept, because this read returns a
  // list; the custom field definitions below go into a map, where an id has one place.
  ASSERT_EQ(makers->size(), 3u);
  EXPECT_EQ((*makers)[0].ID, 3);
  EXPECT_EQ((*makers)[0].Name, "Lieferant");
  EXPECT_EQ((*makers)[2].ID, 0);  // a null entry stays zero

  // A later definition with the same id wins.
  body = R"([{"customfieldid": 9, "name": "A"}, {"CustomFieldId": 9, "Name": "B"}])";
  auto defs = ListItemCustomFieldDefinitions(ctx, c);
  ASSERT_TRUE(defs) << defs.error().Message();
  EXPECT_EQ(*defs, (IDNameMap{{9, "B"}}));

  body = R"({"Id": 5, "Weights": {"ItemWeight": 0.4, "shippingweight": 1.5}, "Categories": null})";
  // Categories is null here and must read as an empty list, not as a failure.
  auto item = GetItem(ctx, c, 5);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->Weights.ItemWeight, 0);  // only JTL's own spelling "ItemWeigth" is read
  EXPECT_EQ((*item)->Weights.ShippingWeight, 1.5);
  // Capitals are fine as long as the letters match, so this spelling is read while the one in the
  // body before it was passed over.
  body = R"({"Id": 5, "Weights": {"ITEMWEIGTH": 0.4}})";
  item = GetItem(ctx, c, 5);
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->Weights.ItemWeight, 0.4);

  // A wrong type deep in a nested list fails the whole item. The caller gets no item with its
  // categories missing, which could pass for a complete one.
  body = R"({"Id": 5, "Categories": [{"CategoryId": "7"}]})";
  item = GetItem(ctx, c, 5);
  ASSERT_FALSE(item);
  EXPECT_THAT(item.error().Message(), StartsWith("decode item 5: "));

  body = R"([{"Id": 1, "Name": 7}])";
  auto channels = ListSalesChannels(ctx, c);
  ASSERT_FALSE(channels);
  EXPECT_THAT(channels.error().Message(), StartsWith("decode sales channels: "));

  body = R"({"items": [{"Id": 1, "Name": "X"}]})";  // only the master-data path takes the envelope
  channels = ListSalesChannels(ctx, c);
  ASSERT_FALSE(channels);
}

// Numbers come out as plain decimals, without exponent, trailing ".0" or negative zero: 1e21 is
// written with all its digits and 1.5e-7 as 0.00000015. The largest unsigned 64-bit value must
// keep each digit; going through a double would turn ...1615 into ...1616.
TEST(RenderCustomFieldValue, TextOfEachKindOfValue) {
  struct Case {
    const char* json;
    const char* want;
  };
  // In the string case \\t is C++ source for the JSON escape \t, so the parsed value ends in a
  // blank and a real tab, and both are trimmed. A string of blanks ends up empty, the same result
  // as null. Blanks inside a list or object disappear because it is written out afresh.
  for (const auto& tc : {
           Case{"null", ""},
           Case{"true", "true"},
           Case{"false", "false"},
           Case{"12.0", "12"},
           Case{"-3", "-3"},
           Case{"0.125", "0.125"},
           Case{"2.5", "2.5"},
           Case{"-0.0", "0"},
           Case{"1e21", "1000000000000000000000"},
           Case{"1.5e-7", "0.00000015"},
           Case{"0.1", "0.1"},
           Case{"18446744073709551615", "18446744073709551615"},
           Case{"\"  red \\t\"", "red"},
           Case{"\"   \"", ""},
           Case{"[\"30°\", 1]", "[\"30°\",1]"},
           Case{"{\"temp\": 30}", "{\"temp\":30}"},
       }) {
    SCOPED_TRACE(tc.json);
    // The value is parsed first, so the function works on a JSON value and not on the text: 12.0
    // arrives as a floating-point number and -3 as an integer, and both must print without a
    // fraction.
    EXPECT_EQ(renderCustomFieldValue(nlohmann::json::parse(tc.json)), tc.want);
  }
}

}  // namespace
}  // namespace tandril::jtl
