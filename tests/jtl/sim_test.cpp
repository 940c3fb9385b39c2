// The client against the JTL-Wawi simulator: whole walks over a generated shop,
// both authentication forms, switches and faults.
#include <gtest/gtest.h>

#include <set>

#include "http/curl_transport.h"
#include "jtl/customer_cache.h"
#include "jtl/json_decode.h"
#include "jtl/master_data.h"
#include "jtl/page_walk.h"
#include "logging/log.h"
#include "scripted_jtl.h"
#include "sim/jtl_sim.h"

namespace tandril::jtl {
namespace {

using tandril::testing::FakeTime;

// Starts a simulator and hands over its ownership. A failed start is recorded as a non-fatal
// failure and yields null, so callers check the pointer before they use it. The error text is read
// only when the expectation fails, as gtest evaluates the streamed part in that case alone.
std::unique_ptr<sim::JtlSim> startSim(sim::JtlSimOptions o) {
  auto s = sim::JtlSim::Start(std::move(o));
  EXPECT_TRUE(s) << s.error().Message();
  return s ? std::move(*s) : nullptr;
}

// The fixed seed is what lets two simulators started with the same number of orders be compared
// record by record. The API key has to match the one OnPremise() puts into the client's
// configuration, or requests would be refused as in the wrong-key case further down.
sim::JtlSimOptions shop(int64_t orders) {
  sim::JtlSimOptions o;
  o.orders = orders;
  o.seed = 7;
  o.apiKey = "the-key";
  return o;
}

// Keeps the order and any duplicates, so a comparison with the simulator's list checks the
// sequence and not just the set of orders.
std::vector<int64_t> idsOf(const std::vector<SalesOrder>& os) {
  std::vector<int64_t> out;
  for (const auto& o : os) out.push_back(o.ID);
  return out;
}

// One simulator and one client on a fake clock. The client holds pointers to ft for its clock and
// its sleeper, so ft is declared first and is destroyed last.
class SimTest : public ::testing::Test {
 protected:
  void start(sim::JtlSimOptions o) {
    sim = startSim(std::move(o));
    ASSERT_TRUE(sim);
    client.emplace(testing::TestClient(testing::OnPremise(sim->BaseURL()), ft));
  }
  // Drops the client, and with it its open connections, while the simulator still runs, so that
  // stopping the server has no connection to wait for.
  void TearDown() override { client.reset(); }
  FakeTime ft;
  std::unique_ptr<sim::JtlSim> sim;
  std::optional<Client> client;
};

// Walks 250 orders at 100 a page, which makes pages of 100, 100 and 50. ListAllOrders gathers them
// into one vector, IterateOrderPages hands over one page at a time, and both must give the
// simulator's own order of ids.
TEST_F(SimTest, WalksEveryOrderByBothPagingRules) {
  start(shop(250));
  std::vector<SalesOrder> all;
  ASSERT_TRUE(client->ListAllOrders(Context::Background(), std::nullopt, 100, all));
  EXPECT_EQ(idsOf(all), sim->OrderIds());

  std::vector<int64_t> walked;
  std::vector<int> pages;
  ASSERT_TRUE(client->IterateOrderPages(Context::Background(), std::nullopt, 100, 1, [&](const OrderPage& p) {
    pages.push_back(p.Page);
    EXPECT_EQ(p.TotalItems, 250);
    EXPECT_EQ(p.TotalPages, 3);
    for (const auto& o : p.Orders) walked.push_back(o.ID);
    return Status{};
  }));
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(walked, sim->OrderIds());

  // Creation times keep the shop's offset and select the tail of the list.
  const Time since = all[150].SalesOrderDate;
  // With an offset of zero the query below would not show that a local time survives the trip out
  // and back, so the generated shop has to have one.
  EXPECT_NE(since.offsetSeconds, 0);
  std::vector<SalesOrder> tail;
  ASSERT_TRUE(client->ListAllOrders(Context::Background(), since, 1000, tail));
  // The simulator derives the expected tail from the same instant, so the test needs no count of
  // its own and leaves it to the simulator whether an order created exactly then belongs to it.
  EXPECT_EQ(idsOf(tail), sim->OrderIds(since));

  // Discovery reads the size of the list without loading it: 250 items on 250 pages means that it
  // asks for pages of a single order.
  auto size = client->DiscoverOrders(Context::Background(), std::nullopt);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->TotalItems, 250);
  EXPECT_EQ(size->TotalPages, 250);
  auto count = client->CountOrders(Context::Background());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 250);
}

// The two walks differ once the server leaves the next page number out or sends it as null.
// ListAllOrders goes where that number points and ends after the first page, while
// IterateOrderPages counts on by itself and reads 50 + 50 + 20 = 120 orders.
TEST_F(SimTest, WithoutNextPageNumberFollowNextStopsButCountOnGoesOn) {
  for (auto mode : {sim::NextPageMode::kAbsent, sim::NextPageMode::kNull}) {
    auto o = shop(120);
    o.nextPage = mode;
    start(o);
    std::vector<SalesOrder> all;
    // The short walk still reports success. A caller of ListAllOrders can't tell from the status
    // that 70 of the 120 orders were not read.
    ASSERT_TRUE(client->ListAllOrders(Context::Background(), std::nullopt, 50, all));
    EXPECT_EQ(all.size(), 50u) << sim::NextPageModeName(mode);
    size_t walked = 0;
    ASSERT_TRUE(client->IterateOrderPages(Context::Background(), std::nullopt, 50, 0, [&](const OrderPage& p) {
      walked += p.Orders.size();
      return Status{};
    }));
    EXPECT_EQ(walked, 120u) << sim::NextPageModeName(mode);
    // The next round's start() replaces the simulator before it replaces the client. Without this
    // reset the old server would be stopped while the old client still held connections to it.
    client.reset();
  }
}

TEST_F(SimTest, LineItemsOfManyOrdersMatchTheShop) {
  start(shop(300));
  auto ids = sim->OrderIds();
  LineItemsByOrder got;
  // Atomic, so that the count stays right when the callback runs on several fetching threads at
  // once. It has to be called once per order, 300 times here.
  std::atomic<int> progress{0};
  ASSERT_TRUE(client->GetLineItemsConcurrentProgress(
      Context::Background(), ids, 10, [&](int, int) { ++progress; }, got));
  EXPECT_EQ(progress, 300);
  ASSERT_EQ(got.size(), ids.size());
  // Samples the first, the 78th and the last order. The expected lines come from the simulator's
  // own JSON through the same decoder, so this checks that each answer is filed under the right
  // order id, not how a field is decoded.
  for (int64_t id : {ids.front(), ids[77], ids.back()}) {
    std::vector<SalesOrderLineItem> want;
    ASSERT_TRUE(DecodeBody(*sim->LineItemsJSON(id), want));
    ASSERT_EQ(got.at(id).size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got.at(id)[i].ID, want[i].ID);
      EXPECT_EQ(got.at(id)[i].SKU, want[i].SKU);
    }
  }
}

// Uses a shop large enough to contain returns and at least one refund document, both of which the
// test insists on before or while it looks into them.
TEST_F(SimTest, OrdersReturnsAndDocuments) {
  start(shop(400));
  auto ids = sim->OrderIds();
  auto order = client->GetOrder(Context::Background(), ids[3]);
  ASSERT_TRUE(order) << order.error().Message();
  EXPECT_EQ(order->ID, ids[3]);

  std::vector<Return> returns;
  ASSERT_TRUE(client->ListAllReturns(Context::Background(), std::nullopt, 50, returns));
  std::vector<int64_t> returnIds;
  for (const auto& r : returns) returnIds.push_back(r.ID);
  EXPECT_EQ(returnIds, sim->ReturnIds());
  ASSERT_FALSE(returns.empty());
  auto lines = client->GetReturnLineItems(Context::Background(), returns[0].ID);
  ASSERT_TRUE(lines) << lines.error().Message();
  EXPECT_FALSE(lines->empty());

  auto docs = client->ListAllAccountingData(Context::Background(), 1000);
  ASSERT_TRUE(docs) << docs.error().Message();
  EXPECT_TRUE(std::ranges::any_of(*docs, [](const AccountingDocument& d) { return d.IsRefund(); }));

  // A deleted order is reported in two ways. GetOrder turns the 404 into the ErrOrderNotFound
  // value that callers can test for with Is(), whereas GetLineItems gives an error whose text
  // names the order and the HTTP status.
  ASSERT_TRUE(sim->Delete(ids[5]));
  auto gone = client->GetOrder(Context::Background(), ids[5]);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Is(gone.error(), ErrOrderNotFound()));
  auto goneLines = client->GetLineItems(Context::Background(), ids[5]);
  ASSERT_FALSE(goneLines);
  EXPECT_EQ(goneLines.error().Message(), fmt::format("get line items for order {}: HTTP 404", ids[5]));
}

// What the readers make of one dialect, as text to compare with the other's.
struct Reading {
  // One text per record, in the order the client returned it, so comparing two vectors checks the
  // sequence as well. A mismatch then prints as readable text.
  std::vector<std::string> orders, lines, returns, documents, names;
};

// Reads the shop through the client's public readers and flattens the results. Failures are
// non-fatal, so a broken reader leaves its part of the Reading short and the others are still
// filled. The page sizes force real paging: 300 orders at 90 a page take four pages.
Reading readShop(const Client& c, const std::vector<int64_t>& lineOrders) {
  const Context ctx = Context::Background();
  Reading r;
  std::vector<SalesOrder> orders;
  EXPECT_TRUE(c.ListAllOrders(ctx, std::nullopt, 90, orders));
  for (const auto& o : orders)
    r.orders.push_back(fmt::format(
        "{} {} {} {} {} {} {} {} {} {} {}", o.ID, o.Number, o.ExternalNumber, o.ShipmentAddress.City,
        o.BillingAddress.EmailAddress, FormatRFC3339Nano(o.SalesOrderDate), o.PaymentDetails.PaymentMethodID,
        o.PaymentDetails.PaymentStatus, o.ShippingDetail.DeliveryCompleteStatus,
        o.ShippingDetail.ShippingDate ? FormatRFC3339(*o.ShippingDetail.ShippingDate) : "-", o.SalesChannelID));
  for (int64_t id : lineOrders) {
    auto lines = c.GetLineItems(ctx, id);
    EXPECT_TRUE(lines);
    if (!lines) continue;
    for (const auto& l : *lines)
      r.lines.push_back(
          fmt::format("{} {} {} {} {} {} {}", l.ID, l.ItemID, l.SKU, l.Type, l.Quantity, l.SalesPriceGross, l.TaxRate));
  }
  std::vector<Return> returns;
  EXPECT_TRUE(c.ListAllReturns(ctx, std::nullopt, 40, returns));
  // Return lines are fetched per return. When the return itself has order id 0 the line's order id
  // is used, so a parcel holding lines of two orders is filed under both, whichever dialect
  // described it.
  for (const auto& ret : returns) {
    auto lines = c.GetReturnLineItems(ctx, ret.ID);
    EXPECT_TRUE(lines);
    if (!lines) continue;
    // Filed by order as the refund fetch does: the return's own, else the line's.
    for (const auto& l : *lines)
      r.returns.push_back(fmt::format("{} {} {} {} {} {} {}", ret.SalesOrderID != 0 ? ret.SalesOrderID : l.SalesOrderID,
                                      l.ID, l.SKU, l.Quantity, l.Credit, l.ReturnReasonID,
                                      FormatRFC3339(ret.ReturnDate)));
  }
  auto docs = c.ListAllAccountingData(ctx, 30);
  EXPECT_TRUE(docs) << docs.error().Message();
  if (docs) {
    for (const auto& d : *docs) {
      // An absent order id is written as "none" rather than 0, so that a dialect which turned a
      // missing value into zero would show up as a difference.
      std::string text = fmt::format("{} {} {} {}", d.DocumentID, d.Type, d.DocumentNumber,
                                     d.SalesOrderID ? std::to_string(*d.SalesOrderID) : "none");
      for (const auto& l : d.LineItems)
        text += fmt::format(" [{} {} {}]", l.ItemID ? std::to_string(*l.ItemID) : "none", l.SortOrder, l.Quantity);
      r.documents.push_back(text);
    }
  }
  auto reasons = GetReturnReasons(ctx, c);
  auto payments = GetPaymentMethods(ctx, c);
  auto shipping = GetShippingMethods(ctx, c);
  EXPECT_TRUE(reasons && payments && shipping);
  // The ids from 0 to 10 are looked up whether or not a list knows them, so what Lookup gives for
  // an unknown id has to agree between the dialects too.
  if (reasons && payments && shipping)
    for (int64_t id = 0; id <= 10; ++id)
      r.names.push_back(
          fmt::format("{} {} {} {}", id, (*reasons)->Lookup(id), (*payments)->Lookup(id), (*shipping)->Lookup(id)));
  return r;
}

// Runs two simulators one after the other with the same seed, the same order count and the same
// added returns. Only the shape of the JSON differs, so any difference between the two readings
// comes from how the client decodes a dialect.
TEST(SimShapes, TheClientReadsTheSameShopFromBothDialects) {
  Reading read[2];
  for (int k = 0; k < 2; ++k) {
    auto o = shop(300);
    o.shapes = k == 0 ? sim::Shapes::kDefault : sim::Shapes::kVendor;
    auto sim = startSim(o);
    ASSERT_TRUE(sim);
    // A parcel of two orders' returns, and one of a single order's.
    auto ids = sim->OrderIds();
    auto first = sim->AddReturn(ids[40], {});
    ASSERT_TRUE(first);
    // The second return names the first one's id as its parcel, which is why the first must be
    // added, and checked, beforehand.
    ASSERT_TRUE(sim->AddReturn(ids[41], {.parcelOf = *first}));
    auto single = sim->AddReturn(ids[42], {});
    ASSERT_TRUE(single);
    ASSERT_TRUE(sim->AddReturn(ids[42], {.parcelOf = *single}));
    FakeTime ft;
    auto client = testing::TestClient(testing::OnPremise(sim->BaseURL()), ft);
    read[k] = readShop(client, {ids[0], ids[9], ids[40], ids[41]});
    // readShop asks for 30 documents a page and the shop has more than 30, so a server that pages
    // this list has to be asked more than once.
    if (k == 1) {
      EXPECT_GT(sim->Counter("v1/accountingData"), 1) << "the documents came in pages";
    }
  }
  // These size checks come first because two empty readings would be equal too. More than 30
  // documents also means that one page of 30 cannot hold them.
  EXPECT_EQ(read[0].orders.size(), 300u);
  EXPECT_FALSE(read[0].lines.empty());
  EXPECT_GT(read[0].returns.size(), 10u);
  EXPECT_GT(read[0].documents.size(), 30u);
  EXPECT_EQ(read[0].orders, read[1].orders);
  EXPECT_EQ(read[0].lines, read[1].lines);
  EXPECT_EQ(read[0].returns, read[1].returns);
  EXPECT_EQ(read[0].documents, read[1].documents);
  EXPECT_EQ(read[0].names, read[1].names);
}

// A server whose paging never ends, in either dialect: a next page that names
// page 1 again, or one more page every time. Every walk stops with an error
// naming its list, after a bounded number of requests.
TEST(SimPaging, EveryWalkEndsWhenThePagingDoesNot) {
  // Describes one walk: the route that gets the fault and whose requests are counted, the name the
  // error must start with, and the call itself. The order list appears twice, once for each of its
  // two walks.
  struct Walk {
    const char* route;
    const char* list;
    std::function<Status(const Client&)> run;
  };
  const auto bg = Context::Background();
  // Drops the value of a result and keeps its error, so that readers with different result types
  // fit the one signature in Walk.
  auto status = [](const auto& r) { return r ? Status{} : Status(std::unexpected(r.error())); };
  const Walk walks[] = {
      {"v1/salesOrders", "list orders",
       [&](const Client& c) {
         std::vector<SalesOrder> all;
         return c.ListAllOrders(bg, std::nullopt, 100, all);
       }},
      {"v1/salesOrders", "list orders",
       [&](const Client& c) {
         return c.IterateOrderPages(bg, std::nullopt, 100, 1, [](const OrderPage&) { return Status{}; });
       }},
      {"v1/returns", "list returns",
       [&](const Client& c) {
         std::vector<Return> all;
         return c.ListAllReturns(bg, std::nullopt, 100, all);
       }},
      {"v1/customers", "prime customers", [&](const Client& c) { return NewCustomerCache(c)->Prime(bg, 100, {}); }},
      {"v1/categories", "list categories", [&](const Client& c) { return status(ListCategories(bg, c)); }},
      {"v1/accountingData", "list accounting data",
       [&](const Client& c) { return status(c.ListAllAccountingData(bg, 100)); }},
  };
  for (auto shapes : {sim::Shapes::kDefault, sim::Shapes::kVendor}) {
    auto o = shop(250);
    o.shapes = shapes;
    auto sim = startSim(o);
    ASSERT_TRUE(sim);
    FakeTime ft;
    auto client = testing::TestClient(testing::OnPremise(sim->BaseURL()), ft);
    for (const auto& w : walks) {
      for (auto kind : {sim::FaultKind::kStuckPage, sim::FaultKind::kEndlessPages}) {
        SCOPED_TRACE(fmt::format("{} {} {}", sim::ShapesName(shapes), w.list,
                                 kind == sim::FaultKind::kStuckPage ? "stuck" : "endless"));
        // Faults stay with the simulator, which serves the whole table, so the previous round's
        // fault is removed before this round's is set.
        sim->ClearFaults();
        sim->AddFault({.route = w.route, .kind = kind, .count = -1});
        // The counter runs on across the rounds of one simulator, and the orders route is used by
        // two walks, so the bound is checked on the difference.
        const int64_t before = sim->Counter(w.route);
        auto st = w.run(client);
        ASSERT_FALSE(st);
        // A stuck page is caught at once, on page 1. For endless pages the text is compared only
        // up to the page number, because where a walk gives up depends on how many pages its list
        // announced.
        const std::string want = kind == sim::FaultKind::kStuckPage
                                     ? fmt::format("{}: page 1 names page 1 as the next one", w.list)
                                     : fmt::format("{}: the pages go on past page ", w.list);
        EXPECT_TRUE(st.error().Message().starts_with(want)) << st.error().Message();
        // At most three pages of orders or returns were announced, one of the others.
        EXPECT_LE(sim->Counter(w.route) - before, 3 + PageWalkMargin(3));
      }
    }
  }
}

// Builds eight ids from six returns: the repeat of ids[1] goes to the end, and the unknown id goes
// in at index 3, which moves the later ones up by one. Results come back by position, so got[i]
// always answers ids[i], repeats included.
TEST_F(SimTest, ReturnLinesInParallelKeepEachReturnsOwnOutcome) {
  start(shop(400));
  auto ids = sim->ReturnIds();
  ASSERT_GE(ids.size(), 6u);
  ids.resize(6);
  ids.push_back(ids[1]);                // asked twice: read twice, same answer
  ids.insert(ids.begin() + 3, 799999);  // unknown to the shop: 404
  // The fault is tied to ids[4] as the list stands after the insertion. It is used up by the first
  // round, the one with concurrency 4, so the rounds with 0 and -1 read that return normally.
  sim::Fault broken;
  broken.route = "v1/returns/{id}/lineitems";
  broken.kind = sim::FaultKind::kMalformed;
  broken.match = fmt::format("/{}/", ids[4]);
  sim->AddFault(broken);

  // Zero and a negative concurrency must still read the whole list, not return early or wait for
  // workers that don't exist.
  for (int concurrency : {4, 0, -1}) {
    SCOPED_TRACE(concurrency);
    // The comparison at the end of a round reads returns directly and raises the same counters, so
    // each round starts from zero.
    sim->ResetCounters();
    auto got = client->GetReturnLineItemsConcurrent(Context::Background(), ids, concurrency);
    ASSERT_EQ(got.size(), ids.size());
    EXPECT_EQ(sim->CounterFor("v1/returns/{id}/lineitems", ids[1]), 2) << "asked twice, read twice";
    // Eight ids make exactly eight requests, which also shows that neither the 404 nor the
    // malformed answer is asked for again.
    EXPECT_EQ(sim->Counter("v1/returns/{id}/lineitems"), static_cast<int64_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i]);
      if (ids[i] == 799999) {
        ASSERT_FALSE(got[i]);
        EXPECT_EQ(got[i].error().Message(), "get return line items 799999: HTTP 404");
      } else if (i == 4 && concurrency == 4) {
        ASSERT_FALSE(got[i]) << "the broken answer is that return's failure only";
        EXPECT_TRUE(got[i].error().Message().starts_with(fmt::format("decode return line items {}: ", ids[i])));
      } else {
        ASSERT_TRUE(got[i]) << got[i].error().Message();
        auto direct = client->GetReturnLineItems(Context::Background(), ids[i]);
        ASSERT_TRUE(direct);
        ASSERT_EQ(got[i]->size(), direct->size());
        for (size_t k = 0; k < direct->size(); ++k) EXPECT_EQ((*got[i])[k].ID, (*direct)[k].ID);
      }
    }
  }
  EXPECT_TRUE(client->GetReturnLineItemsConcurrent(Context::Background(), {}, 4).empty());

  // With a context that is already cancelled the result keeps its length, one error for each id,
  // so callers can still index it by position.
  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();
  sim->ResetCounters();
  auto none = client->GetReturnLineItemsConcurrent(cancelled, ids, 4);
  ASSERT_EQ(none.size(), ids.size());
  for (const auto& r : none) EXPECT_FALSE(r);
  EXPECT_EQ(sim->Counter("v1/returns/{id}/lineitems"), 0) << "a finished context sends nothing";
}

// The same simulator accepts both forms. In the cloud form the configuration's APIKey carries the
// token and TenantID has to be set along with it.
TEST_F(SimTest, AuthenticationFormsAndLicence) {
  auto o = shop(10);
  o.cloudToken = "cloud-token";
  o.tenantId = "tenant-1";
  start(o);
  auto cloudCfg = testing::OnPremise(sim->BaseURL());
  cloudCfg.AuthType = "cloud";
  cloudCfg.APIKey = "cloud-token";
  cloudCfg.TenantID = "tenant-1";
  auto cloud = testing::TestClient(cloudCfg, ft);
  auto n = cloud.CountOrders(Context::Background());
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 10);

  auto wrongCfg = testing::OnPremise(sim->BaseURL());
  wrongCfg.APIKey = "wrong";
  auto wrong = testing::TestClient(wrongCfg, ft);
  auto denied = wrong.CountOrders(Context::Background());
  ASSERT_FALSE(denied);
  // Counting goes through the order list, hence the name in the error. The exact 4xx status is
  // left open.
  EXPECT_TRUE(denied.error().Message().starts_with("list orders: HTTP 4")) << denied.error().Message();

  // Reads the current switches and changes one, so the others keep their values. The client used
  // next has the right key, so its refusal comes from the licence and not from authentication.
  auto sw = sim->Switches();
  sw.licenseRequired = true;
  sim->SetSwitches(sw);
  auto unlicensed = client->CountOrders(Context::Background());
  ASSERT_FALSE(unlicensed);
  EXPECT_TRUE(Is(unlicensed.error(), ErrJTLLicenseRequired()));
}

// Three answers of 503 cost three waits and the fourth request succeeds, so the simulator counts
// four. The waits pass on the fake clock, so the test doesn't sleep.
TEST_F(SimTest, TransientFaultsAreRetriedAndBrokenAnswersFailTheDecode) {
  start(shop(20));
  sim::Fault busy;
  busy.route = "v1/salesOrders";
  busy.status = 503;
  busy.count = 3;
  sim->AddFault(busy);
  auto n = client->CountOrders(Context::Background());
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(sim->Counter("v1/salesOrders"), 4);
  EXPECT_EQ(ft.Waits().size(), 3u);

  sim::Fault broken;
  broken.route = "v1/salesOrders/{id}";
  broken.kind = sim::FaultKind::kMalformed;
  sim->AddFault(broken);
  auto order = client->GetOrder(Context::Background(), sim->OrderIds()[0]);
  ASSERT_FALSE(order);
  // Only the prefix with the order id is compared, as the rest is the decoder's own wording.
  EXPECT_TRUE(order.error().Message().starts_with(fmt::format("decode order {}: ", sim->OrderIds()[0])))
      << order.error().Message();
}

struct namedMethod {
  int64_t id = 0;
  std::string name;
};
// Clears the target first, so a reused object can't keep values from an earlier read. The reader's
// outcome is returned once, through Done(), after both fields have been read.
Status FromJSON(const json& j, namedMethod& out) {
  out = {};
  jsonread::Reader r(j, "method");
  r.Int("id", out.id);
  r.Str("name", out.name);
  return r.Done();
}

// Reads the list by its v1 route first to have a size to compare with. The simulator then refuses
// that route with 404 and later with 405, and the same call must still deliver the list both
// times.
TEST_F(SimTest, OlderBuildsServeMasterDataUnversioned) {
  start(shop(5));
  std::vector<namedMethod> v1;
  ASSERT_TRUE(client->getJSON(Context::Background(), "v1/paymentMethods", v1));
  ASSERT_FALSE(v1.empty());

  for (int status : {404, 405}) {
    auto sw = sim->Switches();
    sw.unversionedOnly = true;
    sw.unversionedStatus = status;
    sim->SetSwitches(sw);
    // A fresh capture for each status, so exactly one notice is expected per round and one from
    // the round before can't count.
    log::Capture cap;
    std::vector<namedMethod> old;
    ASSERT_TRUE(client->getJSON(Context::Background(), "v1/paymentMethods", old));
    EXPECT_EQ(old.size(), v1.size());
    EXPECT_EQ(cap.Find("JTL served the unversioned master-data route; this WaWi build has no v1 form").size(), 1u);
  }
}

}  // namespace
}  // namespace tandril::jtl
