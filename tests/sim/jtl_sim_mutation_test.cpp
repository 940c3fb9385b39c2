// Changes to the simulated shop show in the next read, through the C++ API and
// through the control API.
#include <fmt/format.h>

#include "core/time.h"
#include "jtl_sim_test_util.h"

namespace tandril::sim {
namespace {

using namespace testing;

// Changes a generated shop and checks that later API reads show the change. Changes go in either
// through the simulator's C++ methods or through posts and deletes under /_sim, and are read back
// over HTTP as a client would see them. GetOrder and Listed fetch the same order from the single
// read and from the list, the two places that must agree. Refused changes are checked next to
// accepted ones, often with id 1, which no order or line in these shops has.
std::string Path(const std::string& rest) { return std::string(kApi) + rest; }

// The status is not looked at, so this suits orders known to exist. Tests for missing orders check
// the 404 themselves.
Json GetOrder(Http& h, int64_t id) { return h.Get(Path(fmt::format("v1/salesOrders/{}", id))).json(); }

// The order as the list shows it.
Json Listed(Http& h, int64_t id) {
  // A page of 1000 holds the whole shop, as the tests here generate at most 100 orders; no paging
  // loop is needed.
  Json page = h.Get(Path("v1/salesOrders?pageNumber=1&pageSize=1000")).json();
  for (auto& o : page["items"])
    if (o["id"] == id) return o;
  // JSON null stands for "not in the list"; callers test it with is_null().
  return nullptr;
}

TEST(JtlSimMutations, PayShipCancel) {
  auto sim = StartSim({.orders = 100});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  // Three open orders are needed: one changed through the C++ methods, one only cancelled, and one
  // changed through the control API.
  auto open = sim->FindOrders("notShipped", 3);
  ASSERT_EQ(open.size(), 3u);

  const int64_t a = open[0];
  ASSERT_TRUE(sim->Pay(a, 2, ParseRFC3339("2024-06-01T10:00:00Z").value()));
  ASSERT_TRUE(
      sim->Ship(a, 1, ParseRFC3339("2024-06-02T08:00:00Z").value(), ParseRFC3339("2024-06-04T12:00:00Z").value()));
  // The same checks run on the single read and on the list entry, so a change that reached only
  // one of them would fail.
  for (const Json& o : {GetOrder(h, a), Listed(h, a)}) {
    EXPECT_EQ(o["salesOrderPaymentDetails"]["paymentStatus"], 2);
    EXPECT_EQ(o["salesOrderPaymentDetails"]["stillToPay"], 0);
    // Times are compared as Unix seconds, because the same instant can be written with different
    // offsets and the text need not match.
    EXPECT_EQ(ParseRFC3339(o["salesOrderPaymentDetails"]["dateOfPayment"].get<std::string>())->Unix(),
              ParseRFC3339("2024-06-01T10:00:00Z")->Unix());
    EXPECT_EQ(o["salesOrderShippingDetail"]["deliveryCompleteStatus"], 1);
    EXPECT_EQ(ParseRFC3339(o["salesOrderShippingDetail"]["deliveredDate"].get<std::string>())->Unix(),
              ParseRFC3339("2024-06-04T12:00:00Z")->Unix());
  }

  const int64_t b = open[1];
  ASSERT_TRUE(sim->Cancel(b));
  EXPECT_EQ(GetOrder(h, b)["isCancelled"], true);

  // Through the control API, with default dates.
  Http ctl(sim->Port());
  const int64_t c = open[2];
  // No dateOfPayment is posted, so one has to be filled in. The same holds for the shippingDate of
  // the next call.
  EXPECT_EQ(ctl.Post(fmt::format("/_sim/orders/{}/pay", c), Json{{"paymentStatus", 1}}).status, 200);
  EXPECT_EQ(ctl.Post(fmt::format("/_sim/orders/{}/ship", c), Json{{"deliveryCompleteStatus", 2}}).status, 200);
  Json oc = GetOrder(h, c);
  EXPECT_EQ(oc["salesOrderPaymentDetails"]["paymentStatus"], 1);
  EXPECT_FALSE(oc["salesOrderPaymentDetails"]["dateOfPayment"].is_null());
  EXPECT_EQ(oc["salesOrderShippingDetail"]["deliveryCompleteStatus"], 2);
  EXPECT_FALSE(oc["salesOrderShippingDetail"]["shippingDate"].is_null());
  // Cancelling is accepted even though this order has already been marked as paid and shipped.
  EXPECT_EQ(ctl.Post(fmt::format("/_sim/orders/{}/cancel", c)).status, 200);
  EXPECT_EQ(GetOrder(h, c)["isCancelled"], true);

  // An unknown order makes the C++ call fail, and the control API answers the same case with 404.
  EXPECT_FALSE(sim->Pay(1, 2));
  EXPECT_EQ(ctl.Post("/_sim/orders/1/pay").status, 404);
  // Order c exists, so the 400 comes from the date text that cannot be parsed and not from a
  // missing order.
  EXPECT_EQ(ctl.Post(fmt::format("/_sim/orders/{}/pay", c), Json{{"dateOfPayment", "soon"}}).status, 400);
}

TEST(JtlSimMutations, DeleteRemovesFromListAndSingleRead) {
  auto sim = StartSim({.orders = 20});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  const auto ids = sim->OrderIds();
  ASSERT_TRUE(sim->Delete(ids[4]));
  Http ctl(sim->Port());
  EXPECT_EQ(ctl.Delete(fmt::format("/_sim/orders/{}", ids[5])).status, 200);
  // One id was deleted through C++ and one over HTTP; both must be gone from the single read, the
  // line items and the list.
  for (int64_t id : {ids[4], ids[5]}) {
    EXPECT_EQ(h.Get(Path(fmt::format("v1/salesOrders/{}", id))).status, 404);
    EXPECT_EQ(h.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", id))).status, 404);
    EXPECT_TRUE(Listed(h, id).is_null());
  }
  // totalItems counts the whole list whatever the page size, so a page of 1 keeps the answer
  // small. 20 orders less 2 deleted leave 18.
  EXPECT_EQ(h.Get(Path("v1/salesOrders?pageSize=1")).json()["totalItems"], 18);
  // Deleting twice fails the second time, and a deleted order takes no further changes.
  EXPECT_FALSE(sim->Delete(ids[4]));
  EXPECT_FALSE(sim->Pay(ids[4], 2));
  // A changed order that is then deleted stays deleted.
  ASSERT_TRUE(sim->Pay(ids[6], 2));
  ASSERT_TRUE(sim->Delete(ids[6]));
  EXPECT_EQ(h.Get(Path(fmt::format("v1/salesOrders/{}", ids[6]))).status, 404);
  EXPECT_FALSE(sim->Ship(ids[6], 1));
}

TEST(JtlSimMutations, EditLine) {
  auto sim = StartSim({.orders = 10});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  const int64_t id = sim->OrderIds()[2];
  const std::string path = Path(fmt::format("v1/salesOrders/{}/lineitems", id));
  Json lines = h.Get(path).json();
  const int64_t lineId = lines[0]["id"];
  // Taken before any edit, so the comparison below shows that the order total follows its lines.
  const double totalBefore = GetOrder(h, id)["salesOrderPaymentDetails"]["totalGrossAmount"];
  // Only the sku is set in this edit; the fields left out keep their values.
  ASSERT_TRUE(sim->EditLine(id, lineId, {.sku = "NEU-123"}));
  EXPECT_EQ(h.Get(path).json()[0]["sKU"], "NEU-123");

  Http ctl(sim->Port());
  // The second edit leaves the sku out. The later check for NEU-123 shows that edits of one line
  // add up and do not start again from the generated line.
  EXPECT_EQ(
      ctl.Post(fmt::format("/_sim/orders/{}/lineitems/{}", id, lineId), Json{{"quantity", 7}, {"discount", 5}}).status,
      200);
  Json after = h.Get(path).json()[0];
  EXPECT_EQ(after["quantity"], 7);
  EXPECT_EQ(after["discount"], 5);
  EXPECT_EQ(after["sKU"], "NEU-123");
  // Only a rise is checked, since the generated quantity and price are not fixed in this test.
  EXPECT_GT(GetOrder(h, id)["salesOrderPaymentDetails"]["totalGrossAmount"].get<double>(), totalBefore);
  EXPECT_FALSE(sim->EditLine(id, 1, {.sku = "x"}));
  // An unknown line of an existing order gives 400, whereas an unknown order gives 404.
  EXPECT_EQ(ctl.Post(fmt::format("/_sim/orders/{}/lineitems/1", id), Json{{"sku", "x"}}).status, 400);
}

TEST(JtlSimMutations, AddReturnAndCreditNote) {
  auto sim = StartSim({.orders = 10});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  const int64_t id = sim->OrderIds()[1];
  Json lines = h.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", id))).json();
  const int64_t lineId = lines[0]["id"];
  // The generated shop may already hold returns, so the count is compared with this starting value
  // and not with 1.
  const int64_t returnsBefore = h.Get(Path("v1/returns")).json()["totalItems"];

  auto rid = sim->AddReturn(
      id,
      {.date = ParseRFC3339("2025-02-01T00:00:00Z").value(),
       .lines = {{.lineItemId = lineId, .quantity = 1, .credit = true, .returnReasonId = 3, .comment = "zu groß"}}});
  ASSERT_TRUE(rid);
  // createdSince is exactly the date of the new return, so finding it shows that the bound is
  // inclusive. The total of 1 shows that no generated return is that recent.
  Json page = h.Get(Path("v1/returns?createdSince=2025-02-01T00%3A00%3A00Z")).json();
  ASSERT_EQ(page["totalItems"], 1);
  EXPECT_EQ(page["items"][0]["id"], *rid);
  EXPECT_EQ(page["items"][0]["salesOrderId"], id);
  EXPECT_EQ(h.Get(Path("v1/returns")).json()["totalItems"], returnsBefore + 1);
  Json rl = h.Get(Path(fmt::format("v1/returns/{}/lineitems", *rid))).json();
  ASSERT_EQ(rl.size(), 1u);
  EXPECT_EQ(rl[0]["salesOrderLineItemId"], lineId);
  // The return was given only a line id; the sku must be looked up from the order line.
  EXPECT_EQ(rl[0]["sKU"], lines[0]["sKU"]);
  EXPECT_EQ(rl[0]["returnReasonId"], 3);
  EXPECT_EQ(rl[0]["credit"], true);

  Http ctl(sim->Port());
  auto posted =
      ctl.Post(fmt::format("/_sim/orders/{}/creditnotes", id),
               Json{{"type", 2},
                    {"documentDate", "2025-02-02T00:00:00Z"},
                    {"lines", {{{"lineItemId", lineId}, {"quantity", 1}}, {{"name", "Porto"}, {"gross", 4.9}}}}});
  ASSERT_EQ(posted.status, 200) << posted.body;
  const int64_t docId = posted.json()["id"];
  Json docs = h.Get(Path("v1/accountingData")).json();
  // A new document goes to the end of the list, so back() finds it without a search.
  const Json& last = docs["items"].back();
  EXPECT_EQ(last["DocumentId"], docId);
  EXPECT_EQ(last["Type"], 2);
  EXPECT_EQ(last["SalesOrderId"], id);
  ASSERT_EQ(last["AccountDataLineItems"].size(), 2u);
  EXPECT_EQ(last["AccountDataLineItems"][0]["ItemId"], lines[0]["itemId"]);
  EXPECT_TRUE(last["AccountDataLineItems"][1]["ItemId"].is_null());
  EXPECT_EQ(last["AccountDataLineItems"][1]["SortOrder"], 2);
  EXPECT_EQ(sim->DocumentsOf(id).back(), docId);

  // A whole-order return through the control API; unknown lines are refused.
  auto whole = ctl.Post(fmt::format("/_sim/orders/{}/returns", id), Json::object());
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(sim->ReturnsOf(id).size(), 2u);
  EXPECT_FALSE(sim->AddReturn(id, {.lines = {{.lineItemId = 1}}}));
  // The order has to exist even when no lines are named.
  EXPECT_FALSE(sim->AddReturn(1, {}));
}

TEST(JtlSimMutations, AddOrdersAppearAfterTheNewest) {
  auto sim = StartSim({.orders = 10});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  const int64_t newest = sim->OrderIds().back();
  auto added = sim->AddOrders(3);
  ASSERT_TRUE(added);
  ASSERT_EQ(added->size(), 3u);
  for (int64_t id : *added) EXPECT_GT(id, newest);
  auto ids = sim->OrderIds();
  // The new ids close the list in the order in which AddOrders returned them.
  EXPECT_EQ(std::vector<int64_t>(ids.end() - 3, ids.end()), *added);

  // The total of 3 shows that the generated orders are older than 2025 and that orders added
  // without a date come after that point.
  Json page = h.Get(Path("v1/salesOrders?createdSince=2025-01-01T00%3A00%3A00Z")).json();
  ASSERT_EQ(page["totalItems"], 3);
  for (const auto& o : page["items"]) {
    EXPECT_EQ(o["salesOrderPaymentDetails"]["paymentStatus"], 0);
    EXPECT_EQ(o["salesOrderShippingDetail"]["deliveryCompleteStatus"], 0);
    EXPECT_FALSE(h.Get(Path(fmt::format("v1/salesOrders/{}/lineitems", o["id"].get<int64_t>()))).json().empty());
  }

  // Added in the past through the control API: listed at its place.
  Http ctl(sim->Port());
  // 12:00 at +02:00 is 10:00 UTC, the instant both checks below use.
  auto r = ctl.Post("/_sim/orders", Json{{"count", 1}, {"createdAt", "2024-06-15T12:00:00+02:00"}});
  ASSERT_EQ(r.status, 200);
  const int64_t past = r.json()["ids"][0];
  Json listed = Listed(h, past);
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(ParseRFC3339(listed["salesOrderDate"].get<std::string>())->Unix(),
            ParseRFC3339("2024-06-15T10:00:00Z")->Unix());
  // The start time equals the creation time of the order, so the bound is inclusive here too. The
  // count of 1 also rules out a double entry.
  ids = sim->OrderIds(ParseRFC3339("2024-06-15T10:00:00Z").value());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), past), 1);
  // 10 generated, 3 added as newest and 1 added in the past make 14.
  EXPECT_EQ(h.Get(Path("v1/salesOrders?pageSize=1")).json()["totalItems"], 14);
}

TEST(JtlSimMutations, ResetRestoresTheGeneratedShop) {
  auto sim = StartSim({.orders = 10});
  ASSERT_TRUE(sim);
  auto h = ApiClient(*sim);
  // The body is kept as text, so the comparison after the reset covers field order and formatting
  // as well as values.
  const std::string before = h.Get(Path("v1/salesOrders")).body;
  const auto ids = sim->OrderIds();
  ASSERT_TRUE(sim->Cancel(ids[0]));
  ASSERT_TRUE(sim->Delete(ids[1]));
  ASSERT_TRUE(sim->AddOrders(2));
  // The endless wildcard fault does not catch the reset call below. It would spoil the following
  // read if the reset left it in place.
  sim->AddFault({.route = "*", .count = -1});
  Http ctl(sim->Port());
  EXPECT_EQ(ctl.Post("/_sim/reset").status, 200);
  EXPECT_EQ(h.Get(Path("v1/salesOrders")).body, before);
  EXPECT_TRUE(sim->Faults().empty());
}

TEST(JtlSimMutations, InspectOrdersThroughTheControlApi) {
  auto sim = StartSim({.orders = 100});
  ASSERT_TRUE(sim);
  Http ctl(sim->Port());
  auto found = ctl.Get("/_sim/orders?trait=giftCard&limit=2").json()["ids"];
  ASSERT_FALSE(found.empty());
  Json one = ctl.Get(fmt::format("/_sim/orders/{}", found[0].get<int64_t>())).json();
  EXPECT_EQ(one["order"]["id"], found[0]);
  // A found order must have at least one line with a type from 17 to 20; its other lines may have
  // different types.
  EXPECT_TRUE(std::any_of(one["lineItems"].begin(), one["lineItems"].end(),
                          [](const Json& l) { return l["type"] >= 17 && l["type"] <= 20; }));
  auto withReturn = sim->FindOrders("returnCredited", 1);
  ASSERT_EQ(withReturn.size(), 1u);
  EXPECT_EQ(ctl.Get(fmt::format("/_sim/orders/{}", withReturn[0])).json()["returns"].size(), 1u);
  // An unknown trait is refused with 400, so a misspelt one is not mistaken for a trait that no
  // order has.
  EXPECT_EQ(ctl.Get("/_sim/orders?trait=nonsense").status, 400);
  // Without a trait the limit applies to all orders, so 5 of the 100 come back.
  EXPECT_EQ(ctl.Get("/_sim/orders?limit=5").json()["ids"].size(), 5u);
  EXPECT_EQ(ctl.Get("/_sim/orders/1").status, 404);
  EXPECT_EQ(ctl.Get("/_sim/info").json()["orders"], 100);
}

}  // namespace
}  // namespace tandril::sim
