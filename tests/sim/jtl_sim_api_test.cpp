// The read side of the JTL-Wawi simulator over real HTTP: authentication, paging,
// createdSince, determinism, the shape of the generated shop, master data.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <set>

#include "core/time.h"
#include "jtl_sim_test_util.h"
#include "sim/jtl_shop.h"

namespace tandril::sim {
namespace {

using namespace testing;

// Callers pass the part after kApi without a leading slash, with the query already escaped.
std::string Path(const std::string& rest) { return std::string(kApi) + rest; }

TEST(JtlSimAuth, BothFormsAndRefusals) {
  JtlSimOptions o;
  o.orders = 3;
  // The key and the token are both configured, so the cases can also show that neither is accepted
  // under the other's scheme.
  o.apiKey = "onprem-key";
  o.cloudToken = "cloud-token";
  o.tenantId = "tenant-7";
  auto sim = StartSim(o);
  ASSERT_TRUE(sim);
  struct Case {
    const char* name;
    httplib::Headers headers;
    int want;
  } cases[] = {
      {"on-premise key", {{"Authorization", "Wawi onprem-key"}, {"x-appid", "a"}, {"x-appversion", "1"}}, 200},
      {"wrong key", {{"Authorization", "Wawi other-key"}}, 401},
      {"no header", {}, 401},
      {"key in bearer form", {{"Authorization", "Bearer onprem-key"}, {"X-Tenant-ID", "tenant-7"}}, 401},
      {"cloud token and tenant", {{"Authorization", "Bearer cloud-token"}, {"X-Tenant-ID", "tenant-7"}}, 200},
      {"cloud token, wrong tenant", {{"Authorization", "Bearer cloud-token"}, {"X-Tenant-ID", "tenant-8"}}, 401},
      {"cloud token, no tenant", {{"Authorization", "Bearer cloud-token"}}, 401},
      {"cloud token in wawi form", {{"Authorization", "Wawi cloud-token"}}, 401},
  };
  // Each case asks a paged route and a master data route, so a route that skipped the check would
  // show. A new client per case keeps headers from carrying over.
  for (const auto& c : cases) {
    Http h(sim->Port());
    h.headers = c.headers;
    EXPECT_EQ(h.Get(Path("v1/salesOrders?pageNumber=1&pageSize=1")).status, c.want) << c.name;
    EXPECT_EQ(h.Get(Path("v1/paymentMethods")).status, c.want) << c.name;
  }
}

// The packaged HTTP server listens with a backlog of 5, which drops bursts of new
// connections; the simulator widens it.
TEST(JtlSimServer, ListenBacklogIsWide) {
  auto sim = StartSim({.orders = 1});
  ASSERT_TRUE(sim);
  int found = 0;
  // The simulator runs inside the test process, so its listening socket is among our own
  // descriptors. Numbers that are not open, or are not sockets, fail getsockname and are skipped.
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    // Connections accepted by the server share its local port; SO_ACCEPTCONN is what tells the
    // listening socket from them. sin_port is in network byte order, hence ntohs.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
        ntohs(addr.sin_port) != sim->Port() || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 ||
        !listening)
      continue;
    tcp_info info{};
    socklen_t infoLen = sizeof info;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLen), 0);
    // Linux silently caps a backlog at net.core.somaxconn, so a host with that set below 128 fails
    // here whatever the simulator asks for.
    EXPECT_GE(info.tcpi_sacked, 128u);  // a listening socket reports its backlog here
    ++found;
  }
  // Without this count the test would pass when the scan matched no socket at all.
  EXPECT_EQ(found, 1);
}

TEST(JtlSimAuth, CloudWithoutTenantIdTakesAnyTenantHeader) {
  JtlSimOptions o;
  o.orders = 1;
  o.cloudToken = "t";
  auto sim = StartSim(o);
  ASSERT_TRUE(sim);
  Http h(sim->Port());
  // No X-Tenant-ID is sent: with tenantId unset, the token alone is enough. The scheme still
  // matters, as the second request shows.
  h.headers = {{"Authorization", "Bearer t"}};
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 200);
  h.headers = {{"Authorization", "Wawi t"}};
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).status, 401);
}

TEST(JtlSimAuth, ControlApiNeedsNoKeyAndUnknownRoutesAre404) {
  auto sim = StartSim({.orders = 1});
  ASSERT_TRUE(sim);
  Http plain(sim->Port());
  EXPECT_EQ(plain.Get("/_sim/health").status, 200);
  auto api = ApiClient(*sim);
  EXPECT_EQ(api.Get(Path("v1/nothingHere")).status, 404);
  EXPECT_EQ(api.Get("/elsewhere").status, 404);
  // A known route with the wrong method gives 405, not the 404 of an unknown route.
  EXPECT_EQ(api.Post(Path("v1/salesOrders")).status, 405);
}

// Walks v1/salesOrders page by page the way a client does.
std::vector<Json> WalkOrders(Http& h, const std::string& query, int pageSize, std::vector<Json>* pages = nullptr) {
  std::vector<Json> items;
  // The bound ends the walk if hasNextPage never turns false, where an open loop would hang the
  // test.
  for (int page = 1; page < 1000; ++page) {
    // query is pasted directly before pageNumber, so it must be empty or end with "&".
    auto r = h.Get(Path(fmt::format("v1/salesOrders?{}pageNumber={}&pageSize={}", query, page, pageSize)));
    EXPECT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    if (pages) pages->push_back(j);
    for (auto& it : j["items"]) items.push_back(it);
    // The walk relies on hasNextPage because nextPageNumber can be null or absent, depending on
    // the simulator's switches.
    if (!j["hasNextPage"].get<bool>()) break;
  }
  return items;
}

TEST(JtlSimPaging, WalkCoversEveryOrderOnceInCreationOrder) {
  auto sim = StartSim({.orders = 250});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  std::vector<Json> pages;
  // 250 orders at 100 a page make three pages of 100, 100 and 50.
  auto items = WalkOrders(h, "", 100, &pages);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]["nextPageNumber"], 2);
  EXPECT_EQ(pages[1]["nextPageNumber"], 3);
  EXPECT_TRUE(pages[2]["nextPageNumber"].is_null());
  EXPECT_FALSE(pages[0]["hasPreviousPage"].get<bool>());
  EXPECT_TRUE(pages[2]["hasPreviousPage"].get<bool>());
  for (const auto& p : pages) {
    EXPECT_EQ(p["totalItems"], 250);
    EXPECT_EQ(p["totalPages"], 3);
    EXPECT_EQ(p["pageSize"], 100);
  }
  EXPECT_EQ(pages[2]["items"].size(), 50u);

  ASSERT_EQ(items.size(), 250u);
  std::vector<int64_t> ids;
  Time last{};
  for (const auto& o : items) {
    ids.push_back(o["id"].get<int64_t>());
    auto t = ParseRFC3339(o["salesOrderDate"].get<std::string>());
    ASSERT_TRUE(t) << o["salesOrderDate"];
    // Equal times are allowed: two orders may fall on the same moment, but the list must never
    // step back.
    EXPECT_GE(*t, last);
    last = *t;
  }
  // Compares content and sequence at once. The set below then rules out an id that is repeated in
  // both lists.
  EXPECT_EQ(ids, sim->OrderIds());
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 250u);

  // The first and the last order are created at the ends of the date span.
  EXPECT_EQ(ParseRFC3339(items.front()["salesOrderDate"].get<std::string>())->Unix(),
            FromCivil(2024, 1, 1, 0, 0, 0, 0, 0).Unix());
  // Both sides are compared as Unix seconds, so the offset used in the order's text does not
  // matter.
  EXPECT_EQ(ParseRFC3339(items.back()["salesOrderDate"].get<std::string>())->Unix(),
            FromCivil(2024, 12, 31, 23, 59, 59, 0, 0).Unix());

  // A page past the end is answered as an empty list, not as an error.
  auto beyond = h.Get(Path("v1/salesOrders?pageNumber=9&pageSize=100")).json();
  EXPECT_EQ(beyond["items"].size(), 0u);
  EXPECT_FALSE(beyond["hasNextPage"].get<bool>());
}

TEST(JtlSimPaging, NextPageNumberModes) {
  auto sim = StartSim({.orders = 5, .nextPage = NextPageMode::kAbsent});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  Json page = h.Get(Path("v1/salesOrders?pageNumber=1&pageSize=2")).json();
  // In this mode hasNextPage is the only sign that more follows: 5 orders at 2 a page leave three.
  EXPECT_TRUE(page["hasNextPage"].get<bool>());
  EXPECT_FALSE(page.contains("nextPageNumber"));

  // sw is a local copy, so nothing changes until SetSwitches hands it back. The running server
  // then uses it without a restart.
  auto sw = sim->Switches();
  sw.nextPage = NextPageMode::kNull;
  sim->SetSwitches(sw);
  page = h.Get(Path("v1/salesOrders?pageNumber=1&pageSize=2")).json();
  ASSERT_TRUE(page.contains("nextPageNumber"));
  EXPECT_TRUE(page["nextPageNumber"].is_null());
  EXPECT_TRUE(page["hasNextPage"].get<bool>());

  // The same switch through the control API.
  Http ctl(sim->Port());
  EXPECT_EQ(ctl.Post("/_sim/switches", Json{{"nextPageNumber", "number"}}).status, 200);
  page = h.Get(Path("v1/returns?pageNumber=1&pageSize=1")).json();
  EXPECT_EQ(ctl.Get("/_sim/switches").json()["nextPageNumber"], "number");
  // A word that is no known mode is refused.
  EXPECT_EQ(ctl.Post("/_sim/switches", Json{{"nextPageNumber", "sometimes"}}).status, 400);
}

TEST(JtlSimPaging, PageArgumentsAndCap) {
  auto sim = StartSim({.orders = 30, .maxPageSize = 10});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  // A page size above the cap is reduced, not refused, and the answer reports the size really
  // used. 30 orders at 10 a page give three pages.
  Json page = h.Get(Path("v1/salesOrders?pageNumber=1&pageSize=1000")).json();
  EXPECT_EQ(page["pageSize"], 10);
  EXPECT_EQ(page["items"].size(), 10u);
  EXPECT_EQ(page["totalPages"], 3);
  // Unlike a size that is too large, values that are zero, negative or unreadable are refused and
  // not adjusted.
  for (const char* bad : {"pageNumber=0", "pageNumber=x", "pageSize=0", "pageSize=-4", "createdSince=yesterday"}) {
    EXPECT_EQ(h.Get(Path(std::string("v1/salesOrders?") + bad)).status, 400) << bad;
  }
  // Without arguments: page 1 of the default size.
  page = h.Get(Path("v1/salesOrders")).json();
  EXPECT_EQ(page["pageNumber"], 1);
  EXPECT_EQ(page["items"].size(), 10u);
}

TEST(JtlSimPaging, CreatedSinceIsInclusiveAndHonoursOffsets) {
  auto sim = StartSim({.orders = 300});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  // The page size exceeds the 300 orders, so this reference list comes from a single page.
  auto all = WalkOrders(h, "", 1000);
  ASSERT_EQ(all.size(), 300u);

  // Covers both ends and two places between. At 0 the filter must keep the whole list; at 299 it
  // must still keep the newest order, which an exclusive comparison would drop.
  for (size_t k : {size_t(0), size_t(17), size_t(150), size_t(299)}) {
    auto t = ParseRFC3339(all[k]["salesOrderDate"].get<std::string>());
    ASSERT_TRUE(t);
    // The order's own time, sent in UTC and in +02:00 (escaped as a client does).
    for (const Time& since : {t->UTC(), t->In(7200)}) {
      const std::string text = FormatRFC3339(since);
      // The "+" of +02:00 must be escaped, since a bare one in a query is read as a space. The
      // trailing "&" is what WalkOrders needs before its own arguments.
      const std::string query = "createdSince=" + httplib::detail::encode_query_param(text) + "&";
      // At 70 a page the full list takes five pages, so the filter has to hold across pages and
      // not just on the first.
      auto got = WalkOrders(h, query, 70);
      // Every order created at or after the time, in list order.
      size_t first = k;
      // Orders may share a second, and an inclusive filter returns all of them. If orders 16 and
      // 17 had the same time, k = 17 would move first back to 16 and 284 orders would be expected.
      while (first > 0 && ParseRFC3339(all[first - 1]["salesOrderDate"].get<std::string>())->Unix() == t->Unix())
        --first;
      ASSERT_EQ(got.size(), all.size() - first) << text;
      EXPECT_EQ(got.front()["id"], all[first]["id"]) << text;
      EXPECT_EQ(got.back()["id"], all.back()["id"]);
    }
  }
  // After the newest order: nothing.
  auto after = h.Get(Path("v1/salesOrders?createdSince=2025-01-01T00%3A00%3A00Z")).json();
  EXPECT_EQ(after["totalItems"], 0);
  // An empty result has zero pages, not one empty page.
  EXPECT_EQ(after["totalPages"], 0);
  EXPECT_FALSE(after["hasNextPage"].get<bool>());
}

TEST(JtlSimShop, SameSeedSameBytesOtherSeedOtherShop) {
  // All three shops run at the same time, so they must not share generator state either.
  auto a = StartSim({.seed = 42, .orders = 120});
  auto b = StartSim({.seed = 42, .orders = 120});
  auto c = StartSim({.seed = 43, .orders = 120});
  ASSERT_TRUE(a && b && c);
  auto ha = ApiClient(*a), hb = ApiClient(*b), hc = ApiClient(*c);
  const std::vector<std::string> paths = {
      "v1/salesOrders?pageNumber=1&pageSize=120",
      "v1/returns?pageNumber=1&pageSize=50",
      "v1/accountingData",
      "v1/customers?pageNumber=2&pageSize=20",
      "v1/categories?pageNumber=1&pageSize=1000",
      "v1/items/2000",
      "v1/items/2000/customfields",
  };
  // Bodies are compared as raw text, so key order and number format count as well as values.
  // Anything tied to the port or the current time would break the match.
  for (const auto& p : paths) {
    auto ra = ha.Get(Path(p)), rb = hb.Get(Path(p));
    EXPECT_EQ(ra.status, 200) << p;
    EXPECT_EQ(ra.body, rb.body) << p;
  }
  for (int64_t id : a->OrderIds()) {
    // ASSERT stops at the first order that differs; with EXPECT a changed generator could report
    // all 120.
    ASSERT_EQ(ha.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", id))).body,
              hb.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", id))).body);
  }
  // Only the order page is required to differ between seeds; nothing is claimed here about the
  // other routes.
  EXPECT_NE(ha.Get(Path(paths[0])).body, hc.Get(Path(paths[0])).body);
}

TEST(JtlSimShop, EveryHundredOrdersShowEveryTrait) {
  auto sim = StartSim({.seed = 7, .orders = 100});
  ASSERT_TRUE(sim);
  // The names come from the simulator, so a newly added trait is checked here without an edit
  // unless it joins the skip list.
  for (auto trait : TraitNames()) {
    if (trait == "withoutChannel" || trait == "open" || trait == "finished" || trait == "unpaid" ||
        trait == "notShipped" || trait == "shipped" || trait == "paid" || trait == "delivered" ||
        trait == "partiallyPaid" || trait == "partiallyShipped" || trait == "cancelled")
      continue;  // states: checked below
    // Presence is all that matters, so one match is enough.
    EXPECT_FALSE(sim->FindOrders(std::string(trait), 1).empty()) << trait;
  }
  for (const char* state : {"paid", "partiallyPaid", "shipped", "partiallyShipped", "cancelled", "delivered",
                            "withoutChannel", "open", "finished"}) {
    EXPECT_FALSE(sim->FindOrders(state, 1).empty()) << state;
  }

  // Line-item types of every kind the mapping tells apart.
  auto h = ApiClient(*sim);
  std::set<int> types;
  std::set<double> rates;
  std::set<std::string> currencies, channels;
  bool fractional = false, derived = false, lineDiscount = false;
  // Line items are not part of the order list, so this makes one more request per order, 100 in
  // all. The sets and flags gather over the whole shop; no single order has to show everything.
  for (const auto& o : WalkOrders(h, "", 100)) {
    currencies.insert(o["salesOrderPaymentDetails"]["currencyIso"].get<std::string>());
    channels.insert(o["salesChannelId"].get<std::string>());
    for (const auto& l : h.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", o["id"].get<int64_t>()))).json()) {
      types.insert(l["type"].get<int>());
      rates.insert(l["taxRate"].get<double>());
      double q = l["quantity"].get<double>();
      // A quantity such as 1.5 differs from its floor and sets the flag, which then stays set.
      fractional |= q != std::floor(q);
      // The line carries a net price but a gross of zero, so a reader has to work the gross out.
      derived |= l["salesPriceGross"].get<double>() == 0 && l["salesPriceNet"].get<double>() > 0;
      lineDiscount |= l["discount"].get<double>() > 0;
    }
  }
  for (int t : {0, 1, 2, 3, 4, 6, 7, 9, 17, 18}) EXPECT_TRUE(types.contains(t)) << "type " << t;
  // At least one line must have a type outside the list above, so that a reader's handling of
  // other types is exercised too.
  EXPECT_TRUE(std::any_of(types.begin(), types.end(), [](int t) {
    return t == 5 || t == 8 || t == 10 || (t >= 12 && t <= 16) || t == 21 || t < 0;
  }));
  EXPECT_GE(rates.size(), 4u);
  EXPECT_GE(currencies.size(), 2u);
  EXPECT_TRUE(fractional && derived && lineDiscount);
  // Every channel family, ids the channel list lacks, and ids that are no channel ids.
  for (const char* id : {"1-1-0", "2-1-1", "3-9", "4-1-1", "5-30-12", "6-50", "7-51-3", "8-140-1", "9-7-0", "11-1-4-9",
                         "12-1-0", "abc", ""})
    EXPECT_TRUE(channels.contains(id)) << id;
}

TEST(JtlSimShop, SingleOrderAndLineItems) {
  auto sim = StartSim({.orders = 60});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  // Ids are taken from the simulator and not written as constants; 1 serves as the unknown id
  // further down.
  const int64_t id = sim->OrderIds()[5];
  auto one = h.Get(Path(fmt::format("v1/salesOrders/{}", id)));
  ASSERT_EQ(one.status, 200);
  Json o = one.json();
  EXPECT_EQ(o["id"], id);
  // The body equals OrderJSON byte for byte, so other tests can read an order in-process and trust
  // that it is what a client gets.
  EXPECT_EQ(one.body, *sim->OrderJSON(id));
  for (const char* key :
       {"number", "externalNumber", "customerId", "billingAddress", "shipmentaddress", "salesOrderDate",
        "salesOrderPaymentDetails", "salesOrderShippingDetail", "isCancelled", "salesChannelId"})
    EXPECT_TRUE(o.contains(key)) << key;
  auto lines = h.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", id))).json();
  ASSERT_TRUE(lines.is_array());
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    EXPECT_EQ(l["salesOrderId"], id);
    // Key case matters in JSON: "sKU" here and "shipmentaddress" above must stay spelled exactly
    // like this.
    EXPECT_TRUE(l.contains("sKU"));
  }
  EXPECT_EQ(h.Get(Path("v1/salesOrders/1")).status, 404);
  EXPECT_EQ(h.Get(Path("v1/salesOrders/1/lineitems")).status, 404);
  // An id that is not a number is treated as an unknown order, not as a bad argument, so it gives
  // 404 and not 400.
  EXPECT_EQ(h.Get(Path("v1/salesOrders/abc")).status, 404);
}

TEST(JtlSimMasterData, VersionedUnversionedAndOlderBuilds) {
  auto sim = StartSim({.orders = 1});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  for (const char* route :
       {"paymentMethods", "shippingMethods", "returnReasons", "customerGroups", "customerCategories"}) {
    auto v1 = h.Get(Path(std::string("v1/") + route));
    auto plain = h.Get(Path(route));
    ASSERT_EQ(v1.status, 200) << route;
    ASSERT_EQ(plain.status, 200) << route;
    // The v1 form answers a bare list, the unversioned one an "items" envelope.
    EXPECT_TRUE(v1.json().is_array()) << route;
    // Both forms must carry the same records; only the wrapping differs.
    EXPECT_EQ(plain.json()["items"], v1.json()) << route;
  }
  auto sw = sim->Switches();
  // With this switch the v1 form disappears wherever an unversioned form exists, so a client has
  // to fall back to the plain route.
  sw.unversionedOnly = true;
  sim->SetSwitches(sw);
  EXPECT_EQ(h.Get(Path("v1/paymentMethods")).status, 404);
  EXPECT_EQ(h.Get(Path("v1/customers?pageNumber=1&pageSize=5")).status, 404);
  EXPECT_EQ(h.Get(Path("paymentMethods")).status, 200);
  EXPECT_EQ(h.Get(Path("customers?pageNumber=1&pageSize=5")).json()["items"].size(), 5u);
  // Routes without an unversioned form stay.
  EXPECT_EQ(h.Get(Path("v1/salesChannels")).status, 200);
  // sw still has unversionedOnly set, so this second call changes only the status that the missing
  // v1 routes give.
  sw.unversionedStatus = 405;
  sim->SetSwitches(sw);
  EXPECT_EQ(h.Get(Path("v1/shippingMethods")).status, 405);
}

TEST(JtlSimMasterData, RecordsTheLookupsNeed) {
  auto sim = StartSim({.orders = 300});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);

  auto channels = h.Get(Path("v1/salesChannels")).json();
  std::set<int> families;
  // stoi stops at the first "-", so "11-1-4-9" counts as family 11. An id without leading digits
  // would throw, so the channel list must hold none.
  for (const auto& c : channels) families.insert(std::stoi(c["Id"].get<std::string>()));
  // Family 12 is not listed although orders can carry "12-1-0", which leaves a lookup without a
  // match.
  EXPECT_EQ(families, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11}));
  // Type 10 occurs although no id starts with 10, so the type cannot be derived from the id.
  EXPECT_TRUE(std::any_of(channels.begin(), channels.end(), [](const Json& c) { return c["Type"] == 10; }));

  // Categories: a parent chain that loops, paging over the list.
  auto cats = h.Get(Path("v1/categories?pageNumber=1&pageSize=1000")).json();
  std::map<int64_t, int64_t> parent;
  for (const auto& c : cats["items"]) parent[c["Id"].get<int64_t>()] = c["ParentCategoryId"].get<int64_t>();
  // Two steps up from category 20 lead back to it, so code that climbs parents has to stop by
  // itself. If 20 were missing, operator[] would yield 0 and the check would fail.
  EXPECT_EQ(parent[parent[20]], 20);
  Json p1 = h.Get(Path("v1/categories?pageNumber=1&pageSize=10")).json();
  EXPECT_EQ(p1["items"].size(), 10u);
  EXPECT_EQ(p1["totalItems"], cats["totalItems"]);

  // Customers: paged, one by one, 404 for unknown ids; groups and categories.
  Json custPage = h.Get(Path("v1/customers?pageNumber=1&pageSize=1000")).json();
  ASSERT_GE(custPage["totalItems"].get<int64_t>(), 100);
  const int64_t cid = custPage["items"][3]["Id"];
  // The single record must equal the one in the list, field for field.
  EXPECT_EQ(h.Get(Path(fmt::format("v1/customers/{}", cid))).json(), custPage["items"][3]);
  EXPECT_EQ(h.Get(Path("v1/customers/1")).status, 404);
  std::set<int64_t> groups;
  for (const auto& c : custPage["items"]) groups.insert(c["CustomerGroupId"].get<int64_t>());
  EXPECT_GE(groups.size(), 4u);
  // Orders with this trait name a customer that the customer route does not know, so a reader must
  // cope with a 404 in the middle of its work.
  auto missing = sim->FindOrders("missingCustomer", 1);
  ASSERT_FALSE(missing.empty());
  Json mo = Json::parse(*sim->OrderJSON(missing[0]));
  EXPECT_EQ(h.Get(Path(fmt::format("v1/customers/{}", mo["customerId"].get<int64_t>()))).status, 404);

  // Articles: categories, weights under the key "ItemWeigth", custom fields of every JSON type.
  Json item = h.Get(Path("v1/items/2000")).json();
  EXPECT_EQ(item["Id"], 2000);
  EXPECT_TRUE(item["Weights"].contains("ItemWeigth"));
  EXPECT_FALSE(item["Categories"].empty());
  EXPECT_EQ(h.Get(Path("v1/items/999001")).status, 404);
  EXPECT_EQ(h.Get(Path("v1/items/999001/customfields")).status, 404);
  std::set<std::string> valueKinds;
  // Samples 150 articles from 2000 to 3043 in steps of 7. Each must answer with a list, even one
  // with no fields, and together they must cover every JSON type below.
  for (int k = 0; k < 150; ++k) {
    auto fields = h.Get(Path(fmt::format("v1/items/{}/customfields", 2000 + 7 * k))).json();
    ASSERT_TRUE(fields.is_array());
    // type_name says "number" for integers and fractions alike, so six names cover all the values.
    for (const auto& f : fields) valueKinds.insert(f["Value"].type_name());
  }
  for (const char* kind : {"string", "number", "boolean", "null", "array", "object"})
    EXPECT_TRUE(valueKinds.contains(kind)) << kind;
  auto defs = h.Get(Path("v1/items/customfields")).json();
  EXPECT_TRUE(std::any_of(defs.begin(), defs.end(), [](const Json& d) { return d["Name"] == ""; }));
}

TEST(JtlSimRefunds, ReturnsAndAccountingDocuments) {
  auto sim = StartSim({.orders = 200});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  Json page = h.Get(Path("v1/returns?pageNumber=1&pageSize=1000")).json();
  // The minimum also makes items[4] below a valid index.
  ASSERT_GE(page["totalItems"].get<int64_t>(), 8);
  bool credited = false, uncredited = false;
  std::string lastDate;
  for (const auto& r : page["items"]) {
    // Returns are listed oldest first, with ties allowed. The first one has no predecessor and is
    // compared with a default Time.
    EXPECT_GE(ParseRFC3339(r["returnDate"].get<std::string>())->utc,
              lastDate.empty() ? Time{}.utc : ParseRFC3339(lastDate)->utc);
    lastDate = r["returnDate"];
    auto lines = h.Get(Path(fmt::format("v1/returns/{}/lineitems", r["id"].get<int64_t>())));
    ASSERT_EQ(lines.status, 200);
    // The conditional picks one of the two flags and sets it, so both become true only if both
    // kinds of line occur.
    for (const auto& l : lines.json()) (l["credit"].get<bool>() ? credited : uncredited) = true;
  }
  EXPECT_TRUE(credited && uncredited);
  EXPECT_EQ(h.Get(Path("v1/returns/1/lineitems")).status, 404);

  // createdSince on returns works on the return date.
  const std::string mid = page["items"][4]["returnDate"];
  Json since = h.Get(Path("v1/returns?createdSince=" + httplib::detail::encode_query_param(mid))).json();
  // The four returns before items[4] must drop out, so 8 returns would leave at most 4. This holds
  // as long as items 3 and 4 do not share a return date, since the filter is inclusive.
  EXPECT_LE(since["totalItems"].get<int64_t>(), page["totalItems"].get<int64_t>() - 4);

  // One page with every document; types 0 to 5; documents without an order.
  Json docs = h.Get(Path("v1/accountingData")).json();
  EXPECT_EQ(docs["totalPages"], 1);
  EXPECT_EQ(docs["items"].size(), docs["totalItems"].get<size_t>());
  std::set<int> types;
  bool withoutOrder = false, lineWithoutArticle = false, cancelledCredit = false;
  for (const auto& d : docs["items"]) {
    types.insert(d["Type"].get<int>());
    // d is const, and operator[] on a const Json needs the key to exist. A document without an
    // order must therefore carry SalesOrderId as null and not leave it out; ItemId below works the
    // same way.
    withoutOrder |= d["SalesOrderId"].is_null();
    cancelledCredit |= d["Type"] == 1 && d["IsCancelled"].get<bool>();
    for (const auto& l : d["AccountDataLineItems"]) lineWithoutArticle |= l["ItemId"].is_null();
  }
  // Set equality works both ways: no type may be missing and no other may appear.
  EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(withoutOrder && lineWithoutArticle && cancelledCredit);
}

TEST(JtlSimShop, LargeShopPagesFromTheEnd) {
  JtlSimOptions o;
  o.orders = 100000;
  auto sim = StartSim(o);
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  Json first = h.Get(Path("v1/salesOrders?pageNumber=1&pageSize=1")).json();
  EXPECT_EQ(first["totalItems"], 100000);
  EXPECT_EQ(first["totalPages"], 100000);
  // Page 100 at 1000 a page holds orders 99001 to 100000, so it is exactly full and also the last.
  Json last = h.Get(Path("v1/salesOrders?pageNumber=100&pageSize=1000")).json();
  ASSERT_EQ(last["items"].size(), 1000u);
  EXPECT_FALSE(last["hasNextPage"].get<bool>());
  EXPECT_EQ(last["items"].back()["id"], sim->OrderIds().back());
  Json recent = h.Get(Path("v1/salesOrders?createdSince=2024-12-31T00%3A00%3A00Z&pageSize=1000")).json();
  // 100000 orders over the 366 days of 2024 are about 273 a day. The bounds leave room for an
  // uneven spread but would catch a filter that is off by a day.
  EXPECT_GT(recent["totalItems"].get<int64_t>(), 200);
  EXPECT_LT(recent["totalItems"].get<int64_t>(), 350);
}

}  // namespace
}  // namespace tandril::sim
