// Mapping, payload JSON and both fingerprints of 1,000 generated orders with 3–5
// lines each: the per-order work of a sync cycle between fetch and push.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/time.h"
#include "jtl/method_caches.h"
#include "transform/fingerprint.h"
#include "transform/map_order.h"
#include "veltra/order_json.h"

namespace tandril::transform {
namespace {

constexpr int kOrders = 1000;

// Lines and refunds are keyed by order id. Every order has an entry in lines, but only those with
// a return have one in refunds.
struct Shop {
  std::vector<jtl::SalesOrder> orders;
  jtl::LineItemsByOrder lines;
  RefundMap refunds;
  Lookups lookups;
};

// Built once and then shared read-only by all benchmarks here. The fixed seed repeats the same
// orders on each run of a build; since all values come from one generator, an added or moved pick
// changes those drawn after it.
const Shop& shop() {
  static const Shop s = [] {
    Shop s;
    std::mt19937 rng(42);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    s.lookups.IDPrefix = "shop1-";
    s.lookups.EmailHashSalt = "pepper";
    s.lookups.PaymentMethods =
        std::make_shared<jtl::PaymentMethodCache>(jtl::IDNameMap{{1, "PayPal"}, {2, "Vorkasse"}});
    s.lookups.ShippingMethods = std::make_shared<jtl::ShippingMethodCache>(jtl::IDNameMap{{1, "DHL Paket"}});
    s.lookups.ReturnReasons = std::make_shared<jtl::ReturnReasonCache>(jtl::IDNameMap{{1, "Defekt"}});
    s.lookups.SalesChannels = std::make_shared<SalesChannelCache>();
    s.lookups.SalesChannels->Replace({jtl::SalesChannel{"2-1-1", 2, "Online-Shop"}});
    const char* countries[] = {"DE", "AT", "CH", "FR", "NL"};
    for (int i = 0; i < kOrders; ++i) {
      jtl::SalesOrder o;
      o.ID = 100000 + i;
      o.Number = "AU-2024-" + std::to_string(o.ID);
      o.ExternalNumber = i % 3 == 0 ? "SHOP-" + std::to_string(i) : "";
      // 401 possible customers for 1,000 orders, so customers repeat, and their e-mail addresses,
      // built from this id, repeat with them.
      o.CustomerID = 5000 + pick(0, 400);
      o.SalesOrderDate = FromCivil(2024, 5, 1 + i % 28, pick(0, 23), pick(0, 59), pick(0, 59), 0, 7200);
      // Id 3 is not in the payment method cache above, so about a third of the orders carry a
      // method without a name.
      o.PaymentDetails.PaymentMethodID = pick(1, 3);
      o.PaymentDetails.PaymentStatus = pick(0, 2);
      o.PaymentDetails.CurrencyIso = "EUR";
      o.ShippingDetail.ShippingMethodID = 1;
      o.ShippingDetail.DeliveryCompleteStatus = pick(0, 2);
      if (o.ShippingDetail.DeliveryCompleteStatus == 1)
        o.ShippingDetail.ShippingDate = o.SalesOrderDate.Add(std::chrono::hours(30));
      o.BillingAddress.EmailAddress = "kunde" + std::to_string(o.CustomerID) + "@example.de";
      o.ShipmentAddress.PostalCode = std::to_string(10000 + pick(0, 89999));
      o.ShipmentAddress.City = "Leipzig";
      o.ShipmentAddress.CountryIso = countries[pick(0, 4)];
      o.SalesChannelID = "2-1-1";

      auto& lines = s.lines[o.ID];
      int n = pick(3, 5);
      double total = 0, discountable = 0;
      // The last line is shipping and a coupon comes just before it, so the articles are summed by
      // then. With n = 4 and i = 8: articles at k = 0 and 1, the coupon at 2, shipping at 3.
      for (int k = 0; k < n; ++k) {
        jtl::SalesOrderLineItem l;
        // At most five lines per order keep these ids distinct: order 100001 gets 1000010 to
        // 1000014 at most.
        l.ID = o.ID * 10 + k;
        l.SalesOrderID = o.ID;
        if (k == n - 1) {  // a shipping line
          l.Type = 2;
          l.Name = "Versand";
          l.Quantity = 1;
          l.SalesPriceGross = 4.9;
          l.TaxRate = 19;
        } else if (k == n - 2 && i % 4 == 0) {  // a coupon on every fourth order
          l.Type = 3;
          l.Name = "SOMMER10";
          l.SKU = "CPN-10";
          l.Quantity = 1;
          l.SalesPriceGross = -0.1 * discountable;  // 10 % of the articles before it
          l.TaxRate = 19;
        } else {
          // The coupon branch goes first: order 100 has a coupon instead of the gift card when n
          // is 3, while order 50, not divisible by 4, gets its gift card in any case.
          l.Type = k == 1 && i % 50 == 0 ? 17 : 0;  // now and then a sold gift card
          l.ItemID = pick(1, 2000);
          l.Name = "Artikel " + std::to_string(l.ItemID);
          l.SKU = "ART-" + std::to_string(l.ItemID);
          l.Quantity = pick(1, 3);
          l.SalesPriceGross = pick(199, 9999) / 100.0;
          l.SalesPriceNet = l.SalesPriceGross / 1.19;
          l.PurchasePriceNet = l.SalesPriceNet / 2;
          l.Discount = k == 1 ? 5 : 0;
          l.TaxRate = 19;
        }
        total += l.Quantity * l.SalesPriceGross;
        // Gift cards, coupons and shipping stay out of the coupon's base. Two articles at 10.00
        // without a discount add 20.00, which makes the coupon -2.00.
        if (l.Type == 0) discountable += l.Quantity * l.SalesPriceGross * (1 - l.Discount / 100);
        lines.push_back(l);
      }
      o.PaymentDetails.TotalGrossAmount = total;
      if (i % 10 == 0) {  // a return with one credited line
        ReturnWithItems r;
        r.Return.ID = 900000 + i;
        r.Return.SalesOrderID = o.ID;
        r.Return.ReturnDate = o.SalesOrderDate.Add(std::chrono::hours(240));
        jtl::ReturnLineItem rl;
        rl.ID = 1;
        // With three lines or more the first one is an article, never the coupon or shipping, and
        // at least one piece of it was sold, so a returned quantity of 1 fits.
        rl.SalesOrderLineItemID = lines[0].ID;
        rl.SKU = lines[0].SKU;
        rl.Quantity = 1;
        rl.Credit = true;
        rl.ReturnReasonID = 1;
        rl.ReturnReasonComment = "kaputt";
        r.Items = {rl};
        s.refunds[o.ID].push_back(std::move(r));
      }
      s.orders.push_back(std::move(o));
    }
    return s;
  }();
  return s;
}

// Gives refundsOf something to refer to for an order without returns, so it can return a reference
// and copy nothing.
const std::vector<ReturnWithItems> noRefunds;
const std::vector<ReturnWithItems>& refundsOf(const Shop& s, int64_t id) {
  auto it = s.refunds.find(id);
  return it == s.refunds.end() ? noRefunds : it->second;
}

// Call it after the timed loop, when the iteration count is final. The counter is a rate turned
// upside down: 1,000 orders in 2 ms are 500,000 per second, shown as 2 µs per order.
void perOrder(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kOrders);
  // CPU time per order.
  state.counters["per_order"] =
      benchmark::Counter(kOrders, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Map(benchmark::State& state) {
  const Shop& s = shop();
  for (auto _ : state) {
    auto out = MapOrders(s.orders, s.lines, s.refunds, s.lookups, 1714600000);
    // Keeps the compiler from dropping work whose result nobody reads. The mapped orders are also
    // destroyed inside the loop, so freeing them is part of the time.
    benchmark::DoNotOptimize(out);
  }
  perOrder(state);
}
BENCHMARK(BM_Map)->Unit(benchmark::kMicrosecond);

void BM_JSON(benchmark::State& state) {
  const Shop& s = shop();
  // Mapped before the loop, so only the writing of the JSON is timed.
  auto mapped = MapOrders(s.orders, s.lines, s.refunds, s.lookups, 1714600000);
  std::string buf;
  for (auto _ : state) {
    for (const auto& o : mapped) {
      // clear keeps the memory already allocated, so after the first few orders the buffer hardly
      // grows and allocation stays out of the figure.
      buf.clear();
      benchmark::DoNotOptimize(veltra::AppendOrderJSON(buf, o));
    }
  }
  perOrder(state);
}
BENCHMARK(BM_JSON)->Unit(benchmark::kMicrosecond);

void BM_Fingerprints(benchmark::State& state) {
  const Shop& s = shop();
  for (auto _ : state) {
    for (const auto& o : s.orders) {
      const auto& refunds = refundsOf(s, o.ID);
      // The order-level hash takes the refunds as this ready fingerprint, while HashOrder takes
      // the refunds themselves and the lines too.
      std::string rf = RefundFingerprint(refunds);
      benchmark::DoNotOptimize(HashOrderLevel(o, rf, s.lookups.IDPrefix));
      benchmark::DoNotOptimize(HashOrder(o, s.lines.at(o.ID), refunds, s.lookups.IDPrefix));
    }
  }
  perOrder(state);
}
BENCHMARK(BM_Fingerprints)->Unit(benchmark::kMicrosecond);

// What the engine does per order: map, fingerprint both ways, write the payload.
void BM_MapFingerprintJSON(benchmark::State& state) {
  const Shop& s = shop();
  std::string buf;
  for (auto _ : state) {
    for (const auto& o : s.orders) {
      const auto& lines = s.lines.at(o.ID);
      const auto& refunds = refundsOf(s, o.ID);
      // Orders are mapped one at a time and dropped after writing, not as a whole batch as in
      // BM_Map, so this figure need not be the sum of the other three.
      auto v = MapOrder(o, lines, refunds, s.lookups, 1714600000);
      std::string rf = RefundFingerprint(refunds);
      benchmark::DoNotOptimize(HashOrderLevel(o, rf, s.lookups.IDPrefix));
      benchmark::DoNotOptimize(HashOrder(o, lines, refunds, s.lookups.IDPrefix));
      buf.clear();
      benchmark::DoNotOptimize(veltra::AppendOrderJSON(buf, v));
    }
  }
  perOrder(state);
}
BENCHMARK(BM_MapFingerprintJSON)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tandril::transform
