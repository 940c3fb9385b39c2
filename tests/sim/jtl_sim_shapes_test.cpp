// The two dialects of the JTL-Wawi simulator: the same shop in the shapes the
// client was written against and in those of the vendor's published API.
#include <fmt/format.h>

#include <functional>
#include <set>

#include "jtl_sim_test_util.h"
#include "sim/jtl_shop.h"

namespace tandril::sim {
namespace {

using namespace testing;

// Compares the default and the vendor shape of the simulator's answers. Tests that need both start
// two simulators with the same number of orders, which generate the same shop, so ids and order
// can be compared directly between them. The checks cover key spelling, paging fields, wrapped
// against bare lists, zero in place of null, and how returns sharing a parcel are merged.
// LowerKeys collects the keys that break the vendor's spelling.
std::string Path(const std::string& rest) { return std::string(kApi) + rest; }

// The default of 300 orders is for tests that do not depend on the size; those that count pages or
// documents pass their own.
std::unique_ptr<JtlSim> StartShapes(Shapes shapes, int64_t orders = 300) {
  JtlSimOptions o;
  o.orders = orders;
  o.shapes = shapes;
  return StartSim(o);
}

// Every key of every object inside `j` that does not start with a capital letter.
std::set<std::string> LowerKeys(const Json& j) {
  std::set<std::string> out;
  // A lambda cannot refer to itself by name when declared with auto, so the recursion goes through
  // std::function, captured by reference.
  std::function<void(const Json&)> walk = [&](const Json& v) {
    if (v.is_object()) {
      for (const auto& [k, e] : v.items()) {
        // Only A to Z count as capitals, so keys that are empty or start with a digit or
        // underscore are reported too.
        if (k.empty() || !(k[0] >= 'A' && k[0] <= 'Z')) out.insert(k);
        walk(e);
      }
    } else if (v.is_array()) {
      for (const auto& e : v) walk(e);
    }
  };
  walk(j);
  return out;
}

TEST(JtlSimShapes, VendorAnswersArePascalCaseThroughout) {
  auto sim = StartShapes(Shapes::kVendor);
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  // Needs a shop with at least eight orders and one return, which the default size provides.
  const int64_t id = sim->OrderIds()[7];
  const int64_t returnId = sim->ReturnIds()[0];
  for (const std::string& route : {
           std::string("v1/salesOrders?pageNumber=1&pageSize=20"),
           fmt::format("v1/salesOrders/{}", id),
           fmt::format("v1/salesOrders/{}/lineitems", id),
           std::string("v1/returns?pageNumber=1&pageSize=5"),
           fmt::format("v1/returns/{}/lineitems", returnId),
           std::string("v1/accountingData"),
           std::string("v1/paymentMethods"),
           std::string("shippingMethods"),
           std::string("v1/returnReasons"),
           std::string("v1/customers?pageNumber=1&pageSize=3"),
           std::string("v1/categories?pageNumber=1&pageSize=3"),
       }) {
    auto r = h.Get(Path(route));
    ASSERT_EQ(r.status, 200) << route;
    // Comparing with an empty set, and not just testing for emptiness, makes a failure print the
    // offending keys.
    EXPECT_EQ(LowerKeys(r.json()), std::set<std::string>{}) << route;
  }
  Json order = h.Get(Path(fmt::format("v1/salesOrders/{}", id))).json();
  EXPECT_TRUE(order.contains("ShipmentAddress") && order.contains("CustomerVatId")) << order.dump();
  // The spelling is checked by name here, since capitals alone would also let a key like "SKU"
  // through.
  EXPECT_TRUE(h.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", id))).json()[0].contains("Sku"));
}

TEST(JtlSimShapes, VendorPagingNamesANumberOnEveryPage) {
  auto sim = StartShapes(Shapes::kVendor, 25);
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  struct Case {
    int page;
    bool hasNext;
    int next;
  };
  // 25 orders at 10 a page make 3 pages. The last page names itself as the next one, and page 4,
  // beyond the end, names 3 as well. A reader must therefore stop on HasNextPage, as
  // NextPageNumber is never null in these cases.
  for (auto c : {Case{1, true, 2}, Case{2, true, 3}, Case{3, false, 3}, Case{4, false, 3}}) {
    Json p = h.Get(Path(fmt::format("v1/salesOrders?pageNumber={}&pageSize=10", c.page))).json();
    EXPECT_EQ(p["TotalPages"], 3);
    EXPECT_EQ(p["HasNextPage"], c.hasNext) << c.page;
    ASSERT_TRUE(p["NextPageNumber"].is_number_integer()) << c.page;
    EXPECT_EQ(p["NextPageNumber"], c.next) << c.page;
  }
  // The nextPageNumber switch of the older shape does not apply.
  auto sw = sim->Switches();
  sw.nextPage = NextPageMode::kAbsent;
  sim->SetSwitches(sw);
  EXPECT_EQ(h.Get(Path("v1/salesOrders?pageNumber=1&pageSize=10")).json()["NextPageNumber"], 2);
}

TEST(JtlSimShapes, MasterListsAreBareAndReasonsCarryTranslations) {
  auto def = StartShapes(Shapes::kDefault, 10);
  auto ven = StartShapes(Shapes::kVendor, 10);
  ASSERT_TRUE(def && ven);
  auto hd = ApiClient(*def);
  auto hv = ApiClient(*ven);
  for (const char* route :
       {"paymentMethods", "shippingMethods", "returnReasons", "customerGroups", "customerCategories"}) {
    EXPECT_TRUE(hd.Get(Path(route)).json().is_object()) << "older builds wrap " << route;
    EXPECT_TRUE(hv.Get(Path(route)).json().is_array()) << route;
    EXPECT_TRUE(hv.Get(Path(std::string("v1/") + route)).json().is_array()) << route;
  }
  Json reasons = hv.Get(Path("v1/returnReasons")).json();
  // A shop built directly with the same order count serves as the reference. Reasons are matched
  // by position, so the simulator must list them in the shop's order.
  const Shop shop(Shop::Params{.orders = 10});
  ASSERT_EQ(reasons.size(), shop.ReturnReasons().size());
  std::set<std::string> codes;
  for (size_t k = 0; k < reasons.size(); ++k) {
    EXPECT_FALSE(reasons[k].contains("Name")) << "no flat name";
    EXPECT_EQ(reasons[k]["Id"], shop.ReturnReasons()[k].id);
    bool named = false;
    for (const auto& t : reasons[k]["Translations"]) {
      codes.insert(t["LanguageIso"].get<std::string>());
      // One matching translation is enough; the others may carry different names, so the flag is
      // gathered over the loop.
      named |= t["Name"] == shop.ReturnReasons()[k].name;
    }
    EXPECT_TRUE(named) << "the shop's name is one of the translations of " << reasons[k].dump();
  }
  // German under each of its codes, and a reason with none.
  EXPECT_TRUE(codes.contains("de") && codes.contains("ger") && codes.contains("DEU")) << Json(codes).dump();
}

TEST(JtlSimShapes, VendorAccountingDataIsPagedWithZeroIds) {
  auto def = StartShapes(Shapes::kDefault, 1000);
  auto ven = StartShapes(Shapes::kVendor, 1000);
  ASSERT_TRUE(def && ven);
  // The default shape returns all documents in one answer, which serves as the reference for the
  // paged walk below.
  Json all = ApiClient(*def).Get(Path("v1/accountingData")).json();
  const size_t total = all["items"].size();
  ASSERT_GT(total, 100u) << "a shop of this size has more than one page of documents";

  auto hv = ApiClient(*ven);
  // Asked without paging parameters to see the default page size.
  Json first = hv.Get(Path("v1/accountingData")).json();
  EXPECT_EQ(first["PageSize"], 100) << "100 a page unless asked";
  EXPECT_EQ(first["TotalItems"], total);
  EXPECT_TRUE(first["HasNextPage"].get<bool>());
  Json walked = Json::array();
  // Zeros are expected somewhere in the walk but not in each document, hence flags set with |= and
  // tested after the loop.
  bool zeroOrder = false, zeroItem = false;
  // The loop has no upper bound of its own and ends when HasNextPage is false.
  for (int page = 1;; ++page) {
    Json p = hv.Get(Path(fmt::format("v1/accountingData?pageNumber={}&pageSize=100", page))).json();
    for (const auto& d : p["Items"]) {
      ASSERT_TRUE(d["SalesOrderId"].is_number_integer()) << d.dump();
      // The vendor shape writes 0 where there is no order, so the field is still an integer. A
      // reader must not take 0 for a real order id.
      zeroOrder |= d["SalesOrderId"] == 0;
      for (const auto& l : d["AccountDataLineItems"]) {
        ASSERT_TRUE(l["ItemId"].is_number_integer()) << l.dump();
        zeroItem |= l["ItemId"] == 0;
      }
      walked.push_back(d["DocumentId"]);
    }
    if (!p["HasNextPage"].get<bool>()) break;
  }
  EXPECT_TRUE(zeroOrder && zeroItem);
  Json ids = Json::array();
  for (const auto& d : all["items"]) ids.push_back(d["DocumentId"]);
  // Equal arrays rule out gaps, repeats and reordering at the page borders.
  EXPECT_EQ(walked, ids) << "the same documents in the same order";
}

TEST(JtlSimShapes, AParcelSpanningOrdersIsOneVendorReturnWithoutOrder) {
  auto def = StartShapes(Shapes::kDefault, 300);
  auto ven = StartShapes(Shapes::kVendor, 300);
  ASSERT_TRUE(def && ven);
  // Looked up in one shop and used in both, which works because both generate the same orders.
  const auto plain = def->FindOrders("plain", 3);
  ASSERT_EQ(plain.size(), 3u);
  struct Made {
    int64_t a, b, c;
  };
  auto make = [&](JtlSim& sim) -> Made {
    auto a = sim.AddReturn(plain[0], {});
    EXPECT_TRUE(a);
    // parcelOf ties this return of a second order to the first return, so the parcel spans two
    // orders.
    auto b = sim.AddReturn(plain[1], {.parcelOf = *a});
    EXPECT_TRUE(b);
    // A parcel of one order's returns keeps its order id.
    auto c = sim.AddReturn(plain[2], {});
    EXPECT_TRUE(c);
    EXPECT_TRUE(sim.AddReturn(plain[2], {.parcelOf = *c}));
    return {*a, *b, *c};
  };
  const Made d = make(*def), v = make(*ven);
  // Equal ids show that both simulators number new returns alike, so results can be compared
  // between them.
  ASSERT_EQ(d.a, v.a);

  auto hd = ApiClient(*def);
  Json dl = hd.Get(Path("v1/returns?pageNumber=1&pageSize=1000")).json();
  auto hv = ApiClient(*ven);
  Json vl = hv.Get(Path("v1/returns?pageNumber=1&pageSize=1000")).json();
  // Four returns were added as two pairs. The vendor shape shows each pair as one, so its total is
  // 2 lower.
  EXPECT_EQ(vl["TotalItems"].get<int64_t>(), dl["totalItems"].get<int64_t>() - 2) << "each parcel is one return";

  std::map<int64_t, Json> byId;
  for (const auto& r : vl["Items"]) byId[r["Id"].get<int64_t>()] = r;
  ASSERT_TRUE(byId.contains(v.a));
  EXPECT_FALSE(byId.contains(v.b));
  // The merged return keeps the id of the first one. With two orders behind it no single order id
  // fits, so it is 0; the parcel made from one order keeps its id.
  EXPECT_EQ(byId[v.a]["SalesOrderId"], 0);
  EXPECT_EQ(byId[v.c]["SalesOrderId"], plain[2]);

  Json lines = hv.Get(Path(fmt::format("v1/returns/{}/lineitems", v.a))).json();
  Json linesA = hd.Get(Path(fmt::format("v1/returns/{}/lineitems", d.a))).json();
  Json linesB = hd.Get(Path(fmt::format("v1/returns/{}/lineitems", d.b))).json();
  ASSERT_FALSE(linesA.empty() || linesB.empty());
  ASSERT_EQ(lines.size(), linesA.size() + linesB.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& want = i < linesA.size() ? linesA[i] : linesB[i - linesA.size()];
    EXPECT_EQ(lines[i]["Id"], want["id"]);
    EXPECT_EQ(lines[i]["SalesOrderId"], i < linesA.size() ? plain[0] : plain[1]);
  }
  EXPECT_EQ(hv.Get(Path(fmt::format("v1/returns/{}/lineitems", v.b))).status, 404) << "not listed, not served";
  // The older shape lists each return of the parcel under its own order, as before.
  EXPECT_FALSE(linesA[0].contains("salesOrderId"));
}

TEST(JtlSimShapes, AParcelNeedsAnEarlierReturnAtTheSameTime) {
  auto sim = StartShapes(Shapes::kVendor, 100);
  ASSERT_TRUE(sim);
  const auto ids = sim->OrderIds();
  auto missing = sim->AddReturn(ids[0], {.parcelOf = 1});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "no return 1 to share a parcel with");
  // A fixed date, so that the next return, one day later, is certain to differ and be refused.
  auto first = sim->AddReturn(ids[0], {.date = ParseRFC3339("2024-06-01T10:00:00Z").value()});
  ASSERT_TRUE(first);
  auto other = sim->AddReturn(ids[1], {.date = ParseRFC3339("2024-06-02T10:00:00Z").value(), .parcelOf = *first});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), fmt::format("return {} was handed back at another time", *first));
  // Over the control API as well.
  auto r = Http(sim->Port()).Post(fmt::format("/_sim/orders/{}/returns", ids[1]), Json{{"parcelOf", *first}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Http(sim->Port()).Get("/_sim/info").json()["shapes"], "vendor");
}

}  // namespace
}  // namespace tandril::sim
