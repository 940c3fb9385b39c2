/*
 * Maps JTL orders, their line items and their returns to Veltra orders and checks the result field
 * by field, partly in the written JSON. The test bodies build input with the shared fixtures,
 * change the few fields they are about and pass it through mapOne, which fixes the mapping time.
 * The expected amounts follow one path: a line's own percent discount comes first, coupons are
 * then spread over the lines that can take them, and tax is worked out on what remains. Shipping
 * lines are totalled apart from the products. A few tests call the classification and the line
 * draft directly, where a whole order would hide the rule.
 */
#include "transform/map_order.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "logging/log.h"
#include "transform/line_draft.h"
#include "veltra/order_json.h"

namespace tandril::transform {
namespace {

using testing::line;
using testing::lookups;
using testing::order;

// A fixed mapping time in Unix seconds, so that UpdatedAt can be compared with a constant.
constexpr int64_t kNow = 1714600000;

// Maps one order with the standard fixture lookups unless a test brings its own. The returns come
// last because only the refund test passes them.
veltra::OrderV2 mapOne(const jtl::SalesOrder& o, const std::vector<jtl::SalesOrderLineItem>& lines,
                       const Lookups& lk = lookups(), const std::vector<ReturnWithItems>& returns = {}) {
  return MapOrder(o, lines, returns, lk, kNow);
}

// For checks that the struct cannot answer, such as whether a field is left out or written as an
// empty list. A marshalling error surfaces through value().
std::string json(const veltra::OrderV2& o) { return veltra::MarshalOrder(o).value(); }

// For orders expected to have exactly one line. The reference points into `o`, so a temporary
// order may be passed only if the result is used within the same expression.
const veltra::LineItemV2& only(const veltra::OrderV2& o) {
  EXPECT_EQ(o.LineItems->size(), 1u);
  return o.LineItems->front();
}

// --- order level ---------------------------------------------------------------

TEST(MapOrder, OrderLevelFields) {
  // The order number has blanks and a tab around it, to show that it is trimmed both for
  // OrderNumber and for the transaction id that defaults to it.
  auto o = order(4711);
  o.ExternalNumber = "  SHOP-77 \t";
  o.PaymentDetails.PaymentStatus = 2;
  o.ShippingDetail.DeliveryCompleteStatus = 1;
  o.ShipmentAddress.State = "Sachsen";
  auto v = mapOne(o, {}, lookups("shop1-"));

  // The tenant prefix goes onto the order and customer ids, which keeps them apart between shops.
  // The order name and number stay as they are, since people look them up in that form.
  EXPECT_EQ(v.ID, "shop1-4711");
  EXPECT_EQ(v.FinancialStatus, "paid");
  EXPECT_EQ(v.ShipmentStatus, "shipped");
  EXPECT_EQ(v.PaymentGatewayName, "PayPal");
  EXPECT_EQ(v.PaymentMethodName, "PayPal");
  EXPECT_EQ(v.OrderName, "AU-4711");
  EXPECT_EQ(v.OrderNumber, "SHOP-77");
  EXPECT_EQ(v.CurrencyCodeIso3Letter, "EUR");
  EXPECT_EQ(v.CreatedAt, o.SalesOrderDate.Unix());
  EXPECT_EQ(v.UpdatedAt, kNow);
  EXPECT_FALSE(v.CancelledAt);
  EXPECT_EQ(v.Customer.ID, "shop1-77");
  EXPECT_EQ(v.Customer.Email, "kunde@example.de");
  ASSERT_TRUE(v.OptionalIdentifiers);
  EXPECT_EQ(v.OptionalIdentifiers->OrderSourceName, "JTL Veltra Export 1.0.0");
  EXPECT_EQ(v.OptionalIdentifiers->GoogleAnalyticsTransactionID, "SHOP-77");
  EXPECT_EQ(v.Shipping.City, "Leipzig");
  EXPECT_EQ(v.Shipping.ProvinceOrState, "Sachsen");
  EXPECT_EQ(v.Shipping.ZipOrPostalCode, "04109");
  EXPECT_EQ(v.Shipping.CountryCodeIso2Letter, "DE");
  EXPECT_EQ(v.Shipping.CountryCodeIso3Letter, "DEU");
  EXPECT_EQ(v.Shipping.ProviderDescriptor, "DHL Paket");
  // The order's currency is written once, at order level; the shipping block leaves its own
  // currency empty.
  EXPECT_EQ(v.Shipping.CurrencyCodeIso3Letter, "");

  // Empty lists are written as [], not null.
  std::string j = json(v);
  EXPECT_NE(j.find("\"lineItems\":[]"), std::string::npos) << j;
  EXPECT_NE(j.find("\"refundedLineItems\":[]"), std::string::npos) << j;
}

// The two status codes do not run in parallel: for payment 1 is partial and 2 complete, for
// delivery 1 is complete and 2 partial. Codes outside the known ones, here 3, 5 and -1, count as
// not yet paid or shipped, and a cancellation overrides both.
TEST(MapOrder, Statuses) {
  struct Case {
    bool cancelled;
    int payment, delivery;
    const char *financial, *shipment;
  } cases[] = {
      {false, 0, 0, "pending", "not_shipped"},   {false, 1, 2, "partially_paid", "partially_shipped"},
      {false, 2, 1, "paid", "shipped"},          {false, 3, 5, "pending", "not_shipped"},
      {false, -1, -1, "pending", "not_shipped"}, {true, 2, 1, "cancelled", "cancelled"},
  };
  for (const auto& c : cases) {
    auto o = order();
    o.IsCancelled = c.cancelled;
    o.PaymentDetails.PaymentStatus = c.payment;
    o.ShippingDetail.DeliveryCompleteStatus = c.delivery;
    auto v = mapOne(o, {});
    EXPECT_EQ(v.FinancialStatus, c.financial) << c.payment;
    EXPECT_EQ(v.ShipmentStatus, c.shipment) << c.delivery;
  }
}

TEST(MapOrder, CancelledOrderIsCancelledAtMappingTime) {
  auto o = order();
  o.IsCancelled = true;
  // Called without a mapping time, so there is no constant to compare with. What matters is that
  // CancelledAt and UpdatedAt come from the same reading of the time.
  auto v = MapOrder(o, {}, {}, lookups());
  ASSERT_TRUE(v.CancelledAt);
  EXPECT_EQ(*v.CancelledAt, v.UpdatedAt);
  EXPECT_EQ(v.FinancialStatus, "cancelled");
  EXPECT_EQ(v.ShipmentStatus, "cancelled");
}

TEST(MapOrder, UnknownMethodsBecomeTheirDecimalIds) {
  auto o = order();
  // Ids that no cache knows are passed on as decimal text, so the order still says which method
  // was used. The customer id needs no lookup, and 0 is prefixed like any other value.
  o.PaymentDetails.PaymentMethodID = 42;
  o.ShippingDetail.ShippingMethodID = 9;
  o.CustomerID = 0;
  auto v = mapOne(o, {}, lookups("x-"));
  EXPECT_EQ(v.PaymentGatewayName, "42");
  EXPECT_EQ(v.PaymentMethodName, "42");
  EXPECT_EQ(v.Shipping.ProviderDescriptor, "9");
  EXPECT_EQ(v.Customer.ID, "x-0");

  // Id 0 is treated differently in the two places: payment turns it into "0", while for shipping
  // it means that no method was chosen and gives an empty descriptor.
  o.PaymentDetails.PaymentMethodID = 0;
  o.ShippingDetail.ShippingMethodID = 0;
  v = mapOne(o, {});
  EXPECT_EQ(v.PaymentGatewayName, "0");
  EXPECT_EQ(v.Shipping.ProviderDescriptor, "");  // no shipping method at all
}

// An unset order date is passed on as the zero time's Unix seconds, far below 0. It is not
// replaced by the mapping time, which would make an undated order look new.
TEST(MapOrder, MissingOrderDateIsTheZeroTime) {
  auto o = order();
  o.SalesOrderDate = Time{};
  EXPECT_EQ(mapOne(o, {}).CreatedAt, -62135596800);
}

// The delivery date wins over the shipping date, and the shipping date is used only when the
// former is absent or zero.
TEST(MapOrder, ProcessedAtFromDeliveryThenShippingDate) {
  Time delivered = FromCivil(2024, 5, 3, 12, 0, 0, 0, 7200);
  Time shipped = FromCivil(2024, 5, 2, 9, 0, 0, 0, 0);
  struct Case {
    std::optional<Time> delivered, shipped;
    std::optional<int64_t> want;
  } cases[] = {
      {delivered, shipped, delivered.Unix()},     {std::nullopt, shipped, shipped.Unix()},
      {Time{}, shipped, shipped.Unix()},  // the zero time counts as absent
      {std::nullopt, std::nullopt, std::nullopt}, {Time{}, Time{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto o = order();
    o.ShippingDetail.DeliveredDate = c.delivered;
    o.ShippingDetail.ShippingDate = c.shipped;
    auto v = mapOne(o, {});
    EXPECT_EQ(v.ProcessedAt, c.want);
    if (!c.want) {
      // With neither date the key is missing from the JSON altogether, not written as null or 0.
      EXPECT_EQ(json(v).find("processedAt"), std::string::npos);
    }
  }
}

TEST(MapOrder, CustomerEmailOrSaltedHash) {
  auto o = order();
  o.BillingAddress.EmailAddress = "kunde@example.de";
  auto lk = lookups();
  // Setting a salt switches from the plain address to its hash. Exactly one of the two keys
  // appears in the JSON, so a tenant that asks for hashing does not send the address as well.
  lk.EmailHashSalt = "pepper";
  auto hashed = mapOne(o, {}, lk);
  EXPECT_EQ(hashed.Customer.EmailHash, "133844c5eac2452faf2a3b16135d6abe20116b69");
  std::string j = json(hashed);
  EXPECT_EQ(j.find("\"email\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"emailHash\":\"133844c5eac2452faf2a3b16135d6abe20116b69\""), std::string::npos);

  auto plain = mapOne(o, {});
  j = json(plain);
  EXPECT_NE(j.find("\"email\":\"kunde@example.de\""), std::string::npos) << j;
  EXPECT_EQ(j.find("\"emailHash\""), std::string::npos) << j;
}

// The three-letter code comes from an exact, case-sensitive look-up: "AT" gives "AUT", while "de"
// finds nothing. A code without an entry, like "de" or "ZA", is repeated unchanged in the
// three-letter field, and an empty one stays empty.
TEST(MapOrder, CountryCodes) {
  struct Case {
    const char *iso2, *iso3;
  } cases[] = {{"de", "de"}, {"AT", "AUT"}, {"", ""}, {"ZA", "ZA"}};
  for (const auto& c : cases) {
    auto o = order();
    o.ShipmentAddress.CountryIso = c.iso2;
    auto v = mapOne(o, {});
    EXPECT_EQ(v.Shipping.CountryCodeIso2Letter, c.iso2);
    EXPECT_EQ(v.Shipping.CountryCodeIso3Letter, c.iso3);
  }
}

// The source names are compared exactly, so "ID" is not "id". Anything unrecognised, the empty
// setting included, falls back to the order number.
TEST(MapOrder, GoogleAnalyticsTransactionIdSource) {
  auto o = order(4711);
  o.ExternalNumber = " EXT-9 ";
  struct Case {
    const char *source, *want;
  } cases[] = {
      {"orderNumber", "EXT-9"}, {"id", "4711"}, {"orderName", "AU-4711"},
      {"ID", "EXT-9"},          {"", "EXT-9"},  {"nonsense", "EXT-9"},
  };
  for (const auto& c : cases) {
    // A prefix is set to show that it is kept out of this value: the source "id" gives 4711, not
    // p-4711.
    auto lk = lookups("p-");
    lk.GATxIDSource = c.source;
    EXPECT_EQ(mapOne(o, {}, lk).OptionalIdentifiers->GoogleAnalyticsTransactionID, c.want) << c.source;
  }
  // An external number made only of blanks is empty after trimming, so the order name steps in and
  // OrderNumber is never blank here.
  o.ExternalNumber = "   ";
  auto lk = lookups();
  EXPECT_EQ(mapOne(o, {}, lk).OrderNumber, "AU-4711");
}

// The name is found through the channel cache by the order's channel id. An order without a
// channel id gets an empty name, not an error.
TEST(MapOrder, ChannelNameOfAKnownChannel) {
  auto o = order();
  o.SalesChannelID = "2-1-1";
  auto lk = lookups();
  lk.SalesChannels = std::make_shared<SalesChannelCache>();
  lk.SalesChannels->Replace({jtl::SalesChannel{"2-1-1", 2, "Mein Shop"}});
  EXPECT_EQ(mapOne(o, {}, lk).OptionalIdentifiers->OrderChannelName, "Mein Shop");
  o.SalesChannelID = "";
  EXPECT_EQ(mapOne(o, {}, lk).OptionalIdentifiers->OrderChannelName, "");
}

// --- product lines -------------------------------------------------------------

TEST(MapOrder, LineWithPercentDiscount) {
  // Unit figures and line totals side by side. 10 % of 11.90 is 1.19 per unit, leaving 10.71, of
  // which 10.71 × 19/119 = 1.71 is tax. The line total before is 2 × 11.90 = 23.80, and the one
  // after is 2 × (10.71 − 1.71) = 18, so "after" means without both discount and tax.
  auto l = line(1, 2, 11.90);
  l.Discount = 10;
  l.PurchasePriceNet = 5.556;
  auto v = mapOne(order(), {l}, lookups("p-"));
  const auto& it = only(v);
  EXPECT_EQ(it.ID, "p-1");
  EXPECT_EQ(it.ProductName, "Artikel 1");
  EXPECT_EQ(it.ProductID, "101");
  EXPECT_EQ(it.SKU, "SKU-1");
  EXPECT_EQ(it.Quantity, 2);
  // Purchase prices are rounded to cents, 5.556 to 5.56.
  EXPECT_DOUBLE_EQ(*it.ProductCogs, 5.56);
  EXPECT_DOUBLE_EQ(*it.ProductGmv, 11.9);
  ASSERT_EQ(it.Discounts.size(), 1u);
  EXPECT_EQ(it.Discounts[0].Title, "Rabatt");
  EXPECT_EQ(it.Discounts[0].VoucherType, "Rabatt");
  EXPECT_FALSE(it.Discounts[0].IsVoucher);
  EXPECT_DOUBLE_EQ(it.Discounts[0].DiscountAmount, 1.19);
  std::string j = json(v);
  EXPECT_NE(j.find("\"taxes\":[{\"title\":\"VAT\",\"taxRate\":0.19,\"taxAmount\":1.71}]"), std::string::npos) << j;
  EXPECT_NE(j.find("\"totalAmountBeforeTaxesAndDiscounts\":23.8,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"totalAmountAfterTaxesAndDiscounts\":18"), std::string::npos) << j;
}

TEST(MapOrder, QuantitiesAndPrices) {
  struct Case {
    const char* name;
    jtl::SalesOrderLineItem line;
    double quantity, gmv, cogs, before, after;
  };
  // Fractional quantities become whole numbers while the line total is kept: 1.5 × 10 = 15 is
  // written as 2 × 7.50. The purchase price is rescaled in the same way, 1.5 × 4 / 2 = 3.
  auto fractional = line(1, 1.5, 10, 0);
  fractional.PurchasePriceNet = 4;
  // Plain rounding would turn 0.3 into 0 and lose the line's value, so a small positive quantity
  // is lifted to 1, at a unit price of 0.3 × 10 = 3.
  auto small = line(2, 0.3, 10, 0);
  // A true 0 is not lifted. The unit price survives and the totals are 0.
  auto zero = line(3, 0, 10, 19);
  // With no gross price, it is derived from the net price and the rate: 10 × 1.19 = 11.90. Taking
  // the tax off again brings the total after back to 10.
  auto netOnly = line(4, 1, 0, 19);
  netOnly.SalesPriceNet = 10;
  // A negative quantity is kept, and so is the negative total before, -10; only the total after is
  // held at 0 or above.
  auto negative = line(5, -1, 10, 0);
  Case cases[] = {
      {"1.5 x 10 rescaled to 2 x 7.5", fractional, 2, 7.5, 3, 15, 15},
      {"0.3 lifted to 1 keeping the total", small, 1, 3, 0, 3, 3},
      {"quantity 0", zero, 0, 10, 0, 0, 0},
      {"net price only", netOnly, 1, 11.9, 0, 11.9, 10},
      {"negative quantity: after raised to 0", negative, -1, 10, 0, -10, 0},
  };
  for (const auto& c : cases) {
    auto v = mapOne(order(), {c.line});
    const auto& it = only(v);
    EXPECT_EQ(it.Quantity, c.quantity) << c.name;
    EXPECT_DOUBLE_EQ(*it.ProductGmv, c.gmv) << c.name;
    EXPECT_DOUBLE_EQ(*it.ProductCogs, c.cogs) << c.name;
    EXPECT_DOUBLE_EQ(it.TotalAmountBeforeTaxesAndDiscounts, c.before) << c.name;
    EXPECT_DOUBLE_EQ(it.TotalAmountAfterTaxesAndDiscounts, c.after) << c.name;
  }
}

// Lines without an article, such as vouchers entered by hand, have item id 0. Their SKU is used
// instead, so that they do not all share the product id "0".
TEST(MapOrder, ProductIdFallsBackToSku) {
  auto l = line(1, 1, 10);
  l.ItemID = 0;
  l.SKU = "GUTSCHEIN-50";
  EXPECT_EQ(only(mapOne(order(), {l})).ProductID, "GUTSCHEIN-50");
}

// Gift card types are products as far as the mapping goes, and the separate flag is what later
// keeps coupons off them. Types outside the listed groups, including negative ones, are skipped
// and not guessed at.
TEST(ClassifyLineItem, EveryType) {
  struct Case {
    int type;
    lineItemKind kind;
    bool giftCard;
  } cases[] = {
      {0, kindProduct, false},  {1, kindProduct, false},  {11, kindProduct, false}, {17, kindProduct, true},
      {18, kindProduct, true},  {19, kindProduct, true},  {20, kindProduct, true},  {2, kindShipping, false},
      {6, kindShipping, false}, {9, kindShipping, false}, {3, kindDiscount, false}, {4, kindDiscount, false},
      {7, kindDiscount, false}, {5, kindSkip, false},     {8, kindSkip, false},     {10, kindSkip, false},
      {12, kindSkip, false},    {16, kindSkip, false},    {21, kindSkip, false},    {-1, kindSkip, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyLineItem(c.type), c.kind) << c.type;
    EXPECT_EQ(isSoldGiftCard(c.type), c.giftCard) << c.type;
  }
}

// A line of an unmapped type is dropped from the order without failing it. The record keeps its
// type and name, so a missing line can be traced.
TEST(MapOrder, SkippedLineTypesAreLoggedAtDebug) {
  log::Capture cap;
  auto skipped = line(9, 1, 5, 19, 12);
  skipped.Name = "Verpackung";
  auto v = mapOne(order(), {line(1, 1, 10), skipped});
  EXPECT_EQ(v.LineItems->size(), 1u);
  auto recs = cap.Find("skipping unmapped JTL line-item type");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, log::Level::Debug);
  EXPECT_EQ(recs[0].Text("type"), "12");
  EXPECT_EQ(recs[0].Text("name"), "Verpackung");
}

// --- coupons -------------------------------------------------------------------

jtl::SalesOrderLineItem coupon(int64_t id, double gross, const char* name = "SOMMER20", const char* code = "CPN-20") {
  // Coupons arrive as line items of type 3 with a negative price. The line's name becomes the
  // voucher title and its SKU the voucher code, and there is no article behind it.
  auto c = line(id, 1, gross, 19, 3);
  c.Name = name;
  c.SKU = code;
  c.ItemID = 0;
  return c;
}

// Both lines are worth 100 gross, so each takes half of the 20. Discounts are written per unit,
// which makes 10 on the single piece and 5 on each of the two.
TEST(MapOrder, CouponSplitInProportionToGrossValue) {
  auto v = mapOne(order(), {line(1, 1, 100), line(2, 2, 50), coupon(3, -20)});
  ASSERT_EQ(v.LineItems->size(), 2u);
  const auto& a = (*v.LineItems)[0];
  const auto& b = (*v.LineItems)[1];
  ASSERT_EQ(a.Discounts.size(), 1u);
  ASSERT_EQ(b.Discounts.size(), 1u);
  EXPECT_DOUBLE_EQ(a.Discounts[0].DiscountAmount, 10);
  EXPECT_DOUBLE_EQ(b.Discounts[0].DiscountAmount, 5);
  EXPECT_TRUE(a.Discounts[0].IsVoucher);
  EXPECT_EQ(a.Discounts[0].Title, "SOMMER20");
  EXPECT_EQ(a.Discounts[0].VoucherType, "SOMMER20");
  EXPECT_EQ(a.Discounts[0].VoucherCode, "CPN-20");
  // Tax is rounded per unit and then multiplied, so equal lines can differ by a cent: 90 × 19/119
  // = 14.37 leaves 75.63, while 45 × 19/119 = 7.18 leaves 37.82, twice 75.64.
  EXPECT_DOUBLE_EQ(a.Taxes->at(0).TaxAmount, 14.37);
  EXPECT_DOUBLE_EQ(a.TotalAmountAfterTaxesAndDiscounts, 75.63);
  EXPECT_DOUBLE_EQ(b.Taxes->at(0).TaxAmount, 7.18);
  EXPECT_DOUBLE_EQ(b.TotalAmountAfterTaxesAndDiscounts, 75.64);
  EXPECT_DOUBLE_EQ(b.TotalAmountBeforeTaxesAndDiscounts, 100);
}

// The split needs the value of every product line, so it has to wait until all of them are read.
// Applying a coupon where it stands would find no lines here.
TEST(MapOrder, CouponBeforeTheProductLinesStillSeesThemAll) {
  auto v = mapOne(order(), {coupon(3, -20), line(1, 1, 100), line(2, 2, 50)});
  EXPECT_DOUBLE_EQ((*v.LineItems)[0].Discounts.at(0).DiscountAmount, 10);
  EXPECT_DOUBLE_EQ((*v.LineItems)[1].Discounts.at(0).DiscountAmount, 5);
}

TEST(MapOrder, CouponQuantityAndNetPrice) {
  // 2 × −5 net-derived at 0 %: a coupon of 10 on the single line.
  auto c = coupon(3, 0);
  c.Quantity = 2;
  c.SalesPriceNet = -5;
  c.TaxRate = 0;
  auto zeroQuantity = coupon(4, -3);
  zeroQuantity.Quantity = 0;  // counts as one
  auto v = mapOne(order(), {line(1, 1, 100), c, zeroQuantity});
  const auto& it = only(v);
  ASSERT_EQ(it.Discounts.size(), 2u);
  EXPECT_DOUBLE_EQ(it.Discounts[0].DiscountAmount, 10);
  EXPECT_DOUBLE_EQ(it.Discounts[1].DiscountAmount, 3);
}

// Sold gift cards take no share of a coupon, so only the line of 30 can be reduced. Of the 40 the
// excess 10 is not placed anywhere, and the warning carries both amounts.
TEST(MapOrder, CouponCappedAtTheDiscountableTotal) {
  log::Capture cap;
  auto giftCard = line(2, 1, 50, 19, 17);
  auto v = mapOne(order(), {line(1, 1, 30), giftCard, coupon(3, -40)});
  auto recs = cap.Find("capping an order-level discount at the discountable line total");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, log::Level::Warn);
  EXPECT_EQ(recs[0].Text("voucher"), "SOMMER20");
  EXPECT_EQ(recs[0].Text("amount"), "40");
  EXPECT_EQ(recs[0].Text("capped"), "30");

  const auto& a = (*v.LineItems)[0];
  ASSERT_EQ(a.Discounts.size(), 1u);
  EXPECT_DOUBLE_EQ(a.Discounts[0].DiscountAmount, 30);
  // Nothing is left to tax on the fully discounted line. The gift card is taxed on its full price,
  // 50 × 19/119 = 7.98.
  EXPECT_DOUBLE_EQ(a.Taxes->at(0).TaxAmount, 0);
  EXPECT_DOUBLE_EQ(a.TotalAmountAfterTaxesAndDiscounts, 0);
  const auto& g = (*v.LineItems)[1];
  EXPECT_TRUE(g.Discounts.empty());
  EXPECT_DOUBLE_EQ(g.Taxes->at(0).TaxAmount, 7.98);
  EXPECT_DOUBLE_EQ(g.TotalAmountAfterTaxesAndDiscounts, 42.02);
}

// When no line may be reduced, the coupon disappears from the order and the total stays at the
// full price. The warning with its name and amount is the only trace of it.
TEST(MapOrder, CouponDroppedWhenOnlyAGiftCardIsSold) {
  log::Capture cap;
  auto v = mapOne(order(), {line(1, 1, 50, 19, 18), coupon(2, -10)});
  auto recs = cap.Find("dropping an order-level discount: no line can absorb it");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, log::Level::Warn);
  EXPECT_EQ(recs[0].Text("voucher"), "SOMMER20");
  EXPECT_EQ(recs[0].Text("amount"), "10");
  EXPECT_TRUE(only(v).Discounts.empty());
}

// The exemption is for order-level coupons only. A percentage on the gift card's own line is
// applied as usual, 10 % of 50 = 5.
TEST(MapOrder, GiftCardKeepsItsOwnPercentDiscount) {
  auto g = line(1, 1, 50, 0, 19);
  g.Discount = 10;
  auto v = mapOne(order(), {g});
  const auto& it = only(v);
  ASSERT_EQ(it.Discounts.size(), 1u);
  EXPECT_EQ(it.Discounts[0].Title, "Rabatt");
  EXPECT_DOUBLE_EQ(it.Discounts[0].DiscountAmount, 5);
}

TEST(MapOrder, CouponRemainderGoesWhereRoomIsLeft) {
  // A has only 10 of room after its 90 % line discount; B takes A's unplaced share
  // in the remainder pass, as a second voucher entry.
  auto a = line(1, 1, 100);
  a.Discount = 90;
  // Shares are weighted by gross value before line discounts, 100 to 100, so each line is offered
  // 25. A can take 10, and its missing 15 go to B, which ends at 100 − 40 = 60 with 60 × 19/119 =
  // 9.58 of tax.
  auto v = mapOne(order(), {a, line(2, 1, 100), coupon(3, -50)});
  const auto& la = (*v.LineItems)[0];
  const auto& lb = (*v.LineItems)[1];
  ASSERT_EQ(la.Discounts.size(), 2u);
  EXPECT_DOUBLE_EQ(la.Discounts[0].DiscountAmount, 90);
  EXPECT_DOUBLE_EQ(la.Discounts[1].DiscountAmount, 10);
  EXPECT_DOUBLE_EQ(la.TotalAmountAfterTaxesAndDiscounts, 0);
  ASSERT_EQ(lb.Discounts.size(), 2u);
  EXPECT_DOUBLE_EQ(lb.Discounts[0].DiscountAmount, 25);
  EXPECT_DOUBLE_EQ(lb.Discounts[1].DiscountAmount, 15);
  EXPECT_DOUBLE_EQ(lb.Taxes->at(0).TaxAmount, 9.58);
  EXPECT_DOUBLE_EQ(lb.TotalAmountAfterTaxesAndDiscounts, 50.42);
}

// A line with quantity 0 is worth nothing in total, however high its unit price. It has no weight
// in the split, so the other line takes the whole 10.
TEST(MapOrder, CouponIgnoresLinesWithoutQuantity) {
  auto v = mapOne(order(), {line(1, 0, 100), line(2, 1, 40), coupon(3, -10)});
  EXPECT_TRUE((*v.LineItems)[0].Discounts.empty());
  EXPECT_DOUBLE_EQ((*v.LineItems)[1].Discounts.at(0).DiscountAmount, 10);
}

// Discounts on one unit may never add up to more than its price, which keeps the taxable rest from
// turning negative. An amount too large is cut to the room left, and one that comes to nothing or
// is negative leaves no entry.
TEST(LineDraft, AddDiscountIsCutToTheRoomLeft) {
  lineDraft d;
  d.grossUnit = 10;
  d.quantity = 1;
  veltra::Discount proto;
  proto.Title = "X";
  // The prototype supplies the title and other texts, and the call sets the amount. That is why
  // the same one can be used for all four calls.
  d.addDiscount(4, proto);
  d.addDiscount(8, proto);  // only 6 left
  d.addDiscount(1, proto);  // nothing left
  d.addDiscount(-1, proto);
  ASSERT_EQ(d.item.Discounts.size(), 2u);
  EXPECT_DOUBLE_EQ(d.item.Discounts[1].DiscountAmount, 6);
  EXPECT_DOUBLE_EQ(d.discountUnit, 10);
  EXPECT_DOUBLE_EQ(d.roomTotal(), 0);

  // Amounts are rounded to cents before they are counted. Counting 0.004 without recording it
  // would make the running sum drift from the listed entries.
  lineDraft tiny;
  tiny.grossUnit = 10;
  tiny.quantity = 1;
  tiny.addDiscount(0.004, proto);  // rounds to 0 cents: not recorded, not counted
  EXPECT_TRUE(tiny.item.Discounts.empty());
  EXPECT_EQ(tiny.discountUnit, 0);
}

// --- shipping ------------------------------------------------------------------

jtl::SalesOrderLineItem shipLine(int64_t id, double quantity, double gross, double rate) {
  // Type 2 is a shipping cost line. It has no article, so the item id is cleared.
  auto l = line(id, quantity, gross, rate, 2);
  l.ItemID = 0;
  return l;
}

TEST(MapOrder, ShippingTaxesPerRateInOrderOfFirstAppearance) {
  auto v = mapOne(order(), {shipLine(1, 1, 4.90, 19), shipLine(2, 1, 3.21, 7), shipLine(3, 1, 2.38, 19)});
  const auto& s = v.Shipping;
  ASSERT_EQ(s.Taxes.size(), 2u);
  EXPECT_EQ(s.Taxes[0].Title, "VAT");
  EXPECT_DOUBLE_EQ(s.Taxes[0].TaxRate, 0.19);
  EXPECT_DOUBLE_EQ(s.Taxes[0].TaxAmount, 1.16);  // (4.90 + 2.38) × 19/119
  EXPECT_DOUBLE_EQ(s.Taxes[1].TaxRate, 0.07);
  EXPECT_DOUBLE_EQ(s.Taxes[1].TaxAmount, 0.21);
  EXPECT_DOUBLE_EQ(s.ShippingTotalAmountBeforeTaxAndDiscounts, 10.49);
  EXPECT_DOUBLE_EQ(s.ShippingTotalAmountAfterTaxAndDiscounts, 9.12);
  EXPECT_TRUE(v.LineItems->empty());

  // With the rates swapped, 7 % leads, so the order comes from the input and not from sorting by
  // rate.
  auto seven = mapOne(order(), {shipLine(1, 1, 3.21, 7), shipLine(2, 1, 4.90, 19)});
  ASSERT_EQ(seven.Shipping.Taxes.size(), 2u);
  EXPECT_DOUBLE_EQ(seven.Shipping.Taxes[0].TaxRate, 0.07);
}

TEST(MapOrder, ShippingQuantityZeroCountsOnceAndNonPositiveIsIgnored) {
  // Unlike on product lines, quantity 0 does not cancel a shipping cost; 4.90 counts once, with
  // 0.78 of tax. Lines priced at 0 or below add neither to the total nor to the taxes.
  auto v = mapOne(order(), {shipLine(1, 0, 4.90, 19), shipLine(2, 1, -3, 19), shipLine(3, 1, 0, 0)});
  EXPECT_DOUBLE_EQ(v.Shipping.ShippingTotalAmountBeforeTaxAndDiscounts, 4.90);
  ASSERT_EQ(v.Shipping.Taxes.size(), 1u);
  EXPECT_DOUBLE_EQ(v.Shipping.Taxes[0].TaxAmount, 0.78);
  EXPECT_DOUBLE_EQ(v.Shipping.ShippingTotalAmountAfterTaxAndDiscounts, 4.12);
}

TEST(MapOrder, ShippingDiscountIsATotal) {
  // Shipping has no quantity of its own in the output, so its discount is for the whole line: 10 %
  // of 2 × 5 is 1, not 0.50 per unit. The total after is 15 − 1 − 0.33 = 13.67.
  auto l = shipLine(1, 2, 5, 0);
  l.Discount = 10;
  auto v = mapOne(order(), {l, shipLine(2, 1, 5, 7)});
  ASSERT_EQ(v.Shipping.Discounts.size(), 1u);
  EXPECT_EQ(v.Shipping.Discounts[0].Title, "Rabatt");
  EXPECT_DOUBLE_EQ(v.Shipping.Discounts[0].DiscountAmount, 1);
  // No entry for the zero rate; 7 % of the second line only.
  ASSERT_EQ(v.Shipping.Taxes.size(), 1u);
  EXPECT_DOUBLE_EQ(v.Shipping.Taxes[0].TaxAmount, 0.33);
  EXPECT_DOUBLE_EQ(v.Shipping.ShippingTotalAmountBeforeTaxAndDiscounts, 15);
  EXPECT_DOUBLE_EQ(v.Shipping.ShippingTotalAmountAfterTaxAndDiscounts, 13.67);
}

// --- refunds -------------------------------------------------------------------

TEST(MapOrder, RefundedLines) {
  ReturnWithItems r;
  r.Return.ID = 900;
  r.Return.ReturnDate = FromCivil(2024, 5, 10, 8, 0, 0, 0, 3600);
  // Only credited return lines become refunds; the second line of this return is not credited and
  // disappears. The quantity 0.2 is lifted to 1, as on order lines.
  auto credited = testing::returnLine(31, "SKU-1", 0.2, true);
  credited.ReturnReasonID = 3;
  credited.ReturnReasonComment = "  Glas gesprungen ";
  r.Items = {credited, testing::returnLine(32, "SKU-2", 1, false)};

  ReturnWithItems gs;
  gs.Return.ID = 5001;
  gs.Return.ReturnDate = FromCivil(2024, 5, 11, 8, 0, 0, 0, 0);
  auto note = testing::returnLine(2, "SKU-2", 1, true);
  // Lines from this source get an id made of the source, the return's id and the line's id, since
  // a bare "2" could belong to many returns. Their descriptor is the comment alone.
  note.Source = "gs";
  note.ReturnReasonComment = "GS-2024-17";
  gs.Items = {note};

  auto v = mapOne(order(), {}, lookups("p-"), {r, gs});
  ASSERT_EQ(v.RefundedLineItems->size(), 2u);
  const auto& a = (*v.RefundedLineItems)[0];
  EXPECT_EQ(a.ID, "31");
  EXPECT_EQ(a.LineItemID, "SKU-1");
  // The reason's name and the trimmed comment are joined with ": ".
  EXPECT_EQ(a.ReasonDescriptor, "Defekt: Glas gesprungen");
  EXPECT_EQ(a.RefundedQuantity, 1);
  EXPECT_EQ(a.CreatedAt, r.Return.ReturnDate.Unix());
  EXPECT_FALSE(a.ProcessedAt);
  const auto& b = (*v.RefundedLineItems)[1];
  EXPECT_EQ(b.ID, "gs-5001-2");
  EXPECT_EQ(b.ReasonDescriptor, "GS-2024-17");
}

TEST(MapOrders, OnePerOrderInOrderWithMissingEntriesEmpty) {
  std::vector<jtl::SalesOrder> orders{order(1), order(2), order(3)};
  // Lines and refunds are both keyed by order id, and each order lacks at least one of them. A
  // missing key means empty lists, not a skipped order.
  jtl::LineItemsByOrder lines{{2, {line(1, 1, 10)}}};
  RefundMap refunds;
  ReturnWithItems r;
  r.Items = {testing::returnLine(1, "SKU-1", 1, true)};
  refunds[3] = {r};
  auto out = MapOrders(orders, lines, refunds, lookups("p-"), kNow);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].ID, "p-1");
  EXPECT_EQ(out[1].ID, "p-2");
  EXPECT_EQ(out[2].ID, "p-3");
  EXPECT_TRUE(out[0].LineItems->empty());
  EXPECT_EQ(out[1].LineItems->size(), 1u);
  EXPECT_TRUE(out[1].RefundedLineItems->empty());
  EXPECT_EQ(out[2].RefundedLineItems->size(), 1u);
  // The orders alone decide what comes out: with none of them, the lines and refunds in the maps
  // produce nothing.
  EXPECT_TRUE(MapOrders({}, lines, refunds, lookups()).empty());
}

}  // namespace
}  // namespace tandril::transform
