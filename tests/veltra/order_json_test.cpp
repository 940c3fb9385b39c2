/*
 * Pins down the JSON form of an order, byte for byte, and checks that reading it gives the same
 * order back. Most tests follow one path: build an order, marshal it, compare the text, then parse
 * it and compare the result with the original. fullOrder and goldenFull belong together, so a
 * change to a value in one needs the same change in the other. The closing test works without
 * handwritten JSON: Filler walks the field lists and gives each listed field a value, which then
 * has to survive the round trip.
 */
#include "veltra/order_json.h"

#include <gtest/gtest.h>

#include <set>

#include "veltra/order_fields.h"

#include <cmath>
#include <string>

namespace tandril::veltra {
namespace {

// Every field set, as the mapper and the enrichment fill an order.
OrderV2 fullOrder() {
  // Some optional fields stay unset here, such as ClosedAt and UtmSource, so goldenFull also shows
  // that their keys are left out. NeverSetFieldsKeepTheirKeyOrder adds them.
  OrderV2 o;
  o.ID = "A-1001";
  o.CreatedAt = 1714521600;  // 2024-05-01T00:00:00Z
  o.UpdatedAt = 1714608000;
  o.ProcessedAt = 1714600000;
  o.CurrencyCodeIso3Letter = "EUR";
  o.FinancialStatus = "paid";
  o.ShipmentStatus = "shipped";
  o.PaymentGatewayName = "PayPal";
  o.PaymentMethodName = "PayPal";
  o.OrderName = "AU-2024-1001";
  o.OrderNumber = "SHOP-77";

  LineItemV2 l;
  l.ID = "A-5001";
  // The quotes must come out escaped in goldenFull, while the umlaut and the > in the collection
  // below are written as they are.
  l.ProductName = "Teekanne \"Nordlicht\"";
  l.ProductID = "4711";
  l.ProductBrand = "Kannenwerk";
  l.ProductCollection = "Küche > Tee";
  l.ProductCogs = 8.4;
  l.ProductGmv = 23.8;
  l.ProductShippingWeightInGrams = 850;
  l.SKU = "TK-01";
  l.Quantity = 2;
  l.ProductTags = {"Glas", "Sommer"};
  // IsVoucher keeps its default here and so leaves no key, unlike the shipping discount further
  // down, where it is true and written.
  l.Discounts = {Discount{.Title = "Rabatt", .VoucherType = "Rabatt", .DiscountAmount = 2.38}};
  l.Taxes = std::vector<Tax>{Tax{.Title = "VAT", .TaxRate = 0.19, .TaxAmount = 3.42}};
  l.TotalAmountBeforeTaxesAndDiscounts = 47.6;
  l.TotalAmountAfterTaxesAndDiscounts = 35.4;
  o.LineItems = std::vector<LineItemV2>{l};

  o.RefundedLineItems = std::vector<RefundLineItem>{RefundLineItem{.ID = "A-R-9",
                                                                   .LineItemID = "TK-01",
                                                                   .ReasonDescriptor = "Defekt",
                                                                   .RefundedQuantity = 1,
                                                                   .CreatedAt = 1714700000}};

  o.Shipping.City = "Leipzig";
  o.Shipping.CountryCodeIso3Letter = "DEU";
  o.Shipping.CountryCodeIso2Letter = "DE";
  o.Shipping.ZipOrPostalCode = "04109";
  o.Shipping.ProviderDescriptor = "DHL Paket";
  o.Shipping.ShippingTotalAmountBeforeTaxAndDiscounts = 4.9;
  o.Shipping.Discounts = {Discount{.Title = "SOMMER10",
                                   .IsVoucher = true,
                                   .VoucherCode = "CPN-1",
                                   .VoucherType = "SOMMER10",
                                   .DiscountAmount = 0.49}};
  o.Shipping.Taxes = {Tax{.Title = "VAT", .TaxRate = 0.19, .TaxAmount = 0.7}};
  o.Shipping.ShippingTotalAmountAfterTaxAndDiscounts = 3.71;

  o.Customer.ID = "A-300";
  o.Customer.EmailHash = "0123456789abcdef0123456789abcdef01234567";
  o.Customer.Tags = {"Händler", "VIP"};

  o.OptionalIdentifiers = OptionalIdentifiers{.GoogleAnalyticsTransactionID = "AU-2024-1001",
                                              .OrderSourceName = "JTL Veltra Export 1.0.0",
                                              .OrderChannelName = "Onlineshop",
                                              .OrderPlatformName = "JTL-Shop"};
  return o;
}

// The adjacent raw literals join into one line without any space between tokens, since the
// comparison is exact. The order of the keys is part of what is tested, so a new key has to go in
// at the place where the writer puts it.
const std::string goldenFull =
    R"({"id":"A-1001","createdAt":1714521600,"updatedAt":1714608000,"processedAt":1714600000,)"
    R"("currencyCodeIso3Letter":"EUR","financialStatus":"paid","shipmentStatus":"shipped",)"
    R"("paymentGatewayName":"PayPal","paymentMethodName":"PayPal","orderName":"AU-2024-1001","orderNumber":"SHOP-77",)"
    R"("lineItems":[{"id":"A-5001","productName":"Teekanne \"Nordlicht\"","productId":"4711",)"
    R"("productBrand":"Kannenwerk","productCollection":"Küche > Tee","productCogs":8.4,"productGmv":23.8,)"
    R"("productShippingWeightInGrams":850,"sku":"TK-01","quantity":2,"productTags":["Glas","Sommer"],)"
    R"("discounts":[{"title":"Rabatt","voucherType":"Rabatt","discountAmount":2.38}],)"
    R"("taxes":[{"title":"VAT","taxRate":0.19,"taxAmount":3.42}],)"
    R"("totalAmountBeforeTaxesAndDiscounts":47.6,"totalAmountAfterTaxesAndDiscounts":35.4}],)"
    R"("refundedLineItems":[{"id":"A-R-9","lineItemId":"TK-01","reasonDescriptor":"Defekt","refundedQuantity":1,)"
    R"("createdAt":1714700000}],)"
    R"("shipping":{"city":"Leipzig","countryCodeIso3Letter":"DEU","countryCodeIso2Letter":"DE",)"
    R"("zipOrPostalCode":"04109","providerDescriptor":"DHL Paket","shippingTotalAmountBeforeTaxAndDiscounts":4.9,)"
    R"("discounts":[{"title":"SOMMER10","isVoucher":true,"voucherCode":"CPN-1","voucherType":"SOMMER10",)"
    R"("discountAmount":0.49}],"taxes":[{"title":"VAT","taxRate":0.19,"taxAmount":0.7}],)"
    R"("shippingTotalAmountAfterTaxAndDiscounts":3.71},)"
    R"("customer":{"id":"A-300","emailHash":"0123456789abcdef0123456789abcdef01234567","tags":["Händler","VIP"]},)"
    R"("optionalIdentifiers":{"googleAnalyticsTransactionId":"AU-2024-1001",)"
    R"("orderSourceName":"JTL Veltra Export 1.0.0","orderChannelName":"Onlineshop","orderPlatformName":"JTL-Shop"}})";

TEST(OrderJSON, GoldenFullOrder) {
  auto got = MarshalOrder(fullOrder());
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, goldenFull);
}

// The two comparisons catch different faults: the first a value the reader drops or changes, the
// second a difference that only shows when the order is written again.
TEST(OrderJSON, GoldenReadsBackByteForByte) {
  auto o = ParseOrder(goldenFull);
  ASSERT_TRUE(o) << o.error().Message();
  EXPECT_EQ(*o, fullOrder());
  auto again = MarshalOrder(*o);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, goldenFull);
}

// Fields no part of the program fills still have their place and rules.
TEST(OrderJSON, NeverSetFieldsKeepTheirKeyOrder) {
  // Starting from the full order puts each added key between neighbours that are known, so a wrong
  // position breaks one of the fragments below.
  OrderV2 o = fullOrder();
  o.ClosedAt = 1714600001;
  o.CancelledAt = 1714600002;
  o.Tags = {"t"};
  o.TransactionCosts = 1.5;
  // The reference points into the list and holds only as long as LineItems is neither replaced nor
  // resized.
  auto& l = (*o.LineItems)[0];
  l.ProductVariantName = "rot";
  l.ProductVariantID = "v1";
  l.TotalLogisticsCosts = 0.25;
  l.Discounts[0].Descriptor = "d";
  l.Discounts[0].Target = "line";
  (*l.Taxes)[0].Descriptor = "MwSt";
  (*o.RefundedLineItems)[0].ProcessedAt = 1714700001;
  o.Shipping.ProvinceOrState = "SN";
  o.Shipping.CurrencyCodeIso3Letter = "EUR";
  o.Shipping.TotalLogisticsCosts = 3;
  o.Customer.Email = "a@example.org";
  o.Customer.IsNewsletterSubscriberAtTimeOfCheckout = true;
  o.OptionalIdentifiers->UtmSource = "s";
  o.OptionalIdentifiers->UtmMedium = "m";
  o.OptionalIdentifiers->UtmCampaign = "c";
  o.OptionalIdentifiers->IsSubscriptionOrder = true;
  o.OptionalIdentifiers->IsFirstSubscriptionOrder = true;

  auto s = MarshalOrder(o);
  ASSERT_TRUE(s);
  // Takes the first place where each text occurs and wants a before b. The long first text proves
  // by itself that its keys follow each other directly; the second adds what has to come later.
  auto in = [&](std::string_view a, std::string_view b) {
    auto pa = s->find(a), pb = s->find(b);
    EXPECT_NE(pa, std::string::npos) << a;
    EXPECT_NE(pb, std::string::npos) << b;
    EXPECT_LT(pa, pb) << a << " before " << b;
  };
  // closedAt and cancelledAt have to sit between processedAt and the currency, with nothing else
  // in the gap.
  in(R"("processedAt":1714600000,"closedAt":1714600001,"cancelledAt":1714600002,"currencyCodeIso3Letter")", "\"tags\"");
  in(R"("orderNumber":"SHOP-77","tags":["t"],"lineItems")", "\"shipping\"");
  in(R"("productId":"4711","productVariantName":"rot","productVariantId":"v1","productBrand")", "\"sku\"");
  in(R"({"title":"Rabatt","descriptor":"d","voucherType":"Rabatt","discountAmount":2.38,"target":"line"})",
     "\"taxes\"");
  // The brackets at the end of the second text show that totalLogisticsCosts closes the line item
  // and that the list ends there.
  in(R"({"title":"VAT","descriptor":"MwSt","taxRate":0.19)", R"("totalLogisticsCosts":0.25}])");
  in(R"("createdAt":1714700000,"processedAt":1714700001})", R"("shipping")");
  // The second text covers the end of the shipping object as well: its costs come last, and
  // transactionCosts follows outside the brace, ahead of the customer.
  in(R"("city":"Leipzig","provinceOrState":"SN","countryCodeIso3Letter":"DEU","countryCodeIso2Letter":"DE","currencyCodeIso3Letter":"EUR")",
     R"("shippingTotalAmountAfterTaxAndDiscounts":3.71,"totalLogisticsCosts":3},"transactionCosts":1.5,"customer")");
  in(R"("customer":{"id":"A-300","email":"a@example.org","emailHash":"0123456789abcdef0123456789abcdef01234567","isNewsletterSubscriberAtTimeOfCheckout":true,"tags")",
     R"("utmSource":"s","utmMedium":"m","utmCampaign":"c","isSubscriptionOrder":true,"isFirstSubscriptionOrder":true}})");

  auto back = ParseOrder(*s);
  ASSERT_TRUE(back) << back.error().Message();
  // The order comparison also covers the values that the fragments above do not spell out.
  EXPECT_EQ(*back, o);
  EXPECT_EQ(*MarshalOrder(*back), *s);
}

// Tells the kinds of empty apart. LineItems and RefundedLineItems are written as [] when empty and
// null when absent; Tags vanishes when empty; OptionalIdentifiers is {} when present without
// content and has no key when absent.
TEST(OrderJSON, EmptyAndAbsentValues) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as lambdas without captures convert to it.
    void (*change)(OrderV2&);
    const char* want;  // the order's JSON
  } cases[] = {
      {"a new order has empty lists, zero values and no omitted keys", [](OrderV2&) {},
       R"({"id":"","createdAt":0,"updatedAt":0,"currencyCodeIso3Letter":"","financialStatus":"","shipmentStatus":"",)"
       R"("paymentGatewayName":"","paymentMethodName":"","lineItems":[],"refundedLineItems":[],)"
       R"("shipping":{"shippingTotalAmountBeforeTaxAndDiscounts":0,"shippingTotalAmountAfterTaxAndDiscounts":0},)"
       R"("customer":{"id":""}})"},
      {"absent always-written lists are null",
       [](OrderV2& o) {
         // A new order holds an empty list, not an absent one, so null is reached only through
         // reset.
         o.LineItems.reset();
         o.RefundedLineItems.reset();
       },
       R"({"id":"","createdAt":0,"updatedAt":0,"currencyCodeIso3Letter":"","financialStatus":"","shipmentStatus":"",)"
       R"("paymentGatewayName":"","paymentMethodName":"","lineItems":null,"refundedLineItems":null,)"
       R"("shipping":{"shippingTotalAmountBeforeTaxAndDiscounts":0,"shippingTotalAmountAfterTaxAndDiscounts":0},)"
       R"("customer":{"id":""}})"},
      {"present but empty identifiers are an empty object; empty omit-lists vanish",
       [](OrderV2& o) {
         // The object is present though none of its fields is set. It must be read back as present
         // too, or the comparison of the orders fails.
         o.OptionalIdentifiers = OptionalIdentifiers{};
         o.Tags = {};
         o.Customer.ID = "C1";
       },
       R"({"id":"","createdAt":0,"updatedAt":0,"currencyCodeIso3Letter":"","financialStatus":"","shipmentStatus":"",)"
       R"("paymentGatewayName":"","paymentMethodName":"","lineItems":[],"refundedLineItems":[],)"
       R"("shipping":{"shippingTotalAmountBeforeTaxAndDiscounts":0,"shippingTotalAmountAfterTaxAndDiscounts":0},)"
       R"("customer":{"id":"C1"},"optionalIdentifiers":{}})"},
      {"optional numbers set to zero are written, not left out",
       [](OrderV2& o) {
         // Whether a value is set decides, not whether it is zero: compare the first case, where
         // neither key appears.
         o.ProcessedAt = 0;
         o.TransactionCosts = 0;
       },
       R"({"id":"","createdAt":0,"updatedAt":0,"processedAt":0,"currencyCodeIso3Letter":"","financialStatus":"",)"
       R"("shipmentStatus":"","paymentGatewayName":"","paymentMethodName":"","lineItems":[],"refundedLineItems":[],)"
       R"("shipping":{"shippingTotalAmountBeforeTaxAndDiscounts":0,"shippingTotalAmountAfterTaxAndDiscounts":0},)"
       R"("transactionCosts":0,"customer":{"id":""}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderV2 o;
    c.change(o);
    auto s = MarshalOrder(o);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, c.want);
    auto back = ParseOrder(*s);
    ASSERT_TRUE(back) << back.error().Message();
    // Equality of the optionals makes this strict: a reader that turned null into an empty list
    // would fail the second case.
    EXPECT_EQ(*back, o);
    EXPECT_EQ(*MarshalOrder(*back), *s);
  }
}

// The second line leaves ProductCogs and ProductGmv unset, so they have no keys, while sku and
// quantity are written even when empty or zero. Its IsVoucher is false and left out, and a missing
// key has to read back as false.
TEST(OrderJSON, LineAndShippingRules) {
  struct Case {
    const char* name;
    LineItemV2 line;
    const char* want;
  } cases[] = {
      {"a line without discounts has no discounts key; 19 % is 0.19, quantity 2 is 2",
       LineItemV2{.ID = "L1",
                  .ProductName = "P",
                  .ProductID = "7",
                  .ProductCogs = 1.25,
                  .ProductGmv = 11.9,
                  .SKU = "S",
                  .Quantity = 2,
                  .Taxes = std::vector<Tax>{{.Title = "VAT", .TaxRate = 0.19, .TaxAmount = 1.9}},
                  .TotalAmountBeforeTaxesAndDiscounts = 23.8,
                  .TotalAmountAfterTaxesAndDiscounts = 20},
       R"({"id":"L1","productName":"P","productId":"7","productCogs":1.25,"productGmv":11.9,"sku":"S","quantity":2,)"
       R"("taxes":[{"title":"VAT","taxRate":0.19,"taxAmount":1.9}],"totalAmountBeforeTaxesAndDiscounts":23.8,)"
       R"("totalAmountAfterTaxesAndDiscounts":20})"},
      {"a discount that is no voucher has no isVoucher; absent taxes are null",
       LineItemV2{.ID = "L2",
                  .Discounts = {{.Title = "Rabatt", .IsVoucher = false, .DiscountAmount = 0.5}},
                  .Taxes = std::nullopt},
       R"({"id":"L2","productName":"","productId":"","sku":"","quantity":0,)"
       R"("discounts":[{"title":"Rabatt","discountAmount":0.5}],"taxes":null,)"
       R"("totalAmountBeforeTaxesAndDiscounts":0,"totalAmountAfterTaxesAndDiscounts":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderV2 o;
    o.LineItems = std::vector<LineItemV2>{c.line};
    auto s = MarshalOrder(o);
    ASSERT_TRUE(s);
    // With the list brackets around it the text must be the complete line, so a surplus key at its
    // start or end would break the match as well.
    std::string want = std::string(R"("lineItems":[)") + c.want + "]";
    EXPECT_NE(s->find(want), std::string::npos) << *s;
    auto back = ParseOrder(*s);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, o);
  }
}

TEST(OrderJSON, CustomerWithoutMailIsIdAlone) {
  OrderV2 o;
  o.Customer.ID = "P-42";
  auto s = MarshalOrder(o);
  ASSERT_TRUE(s);
  // The brace right after the id rules out keys for mail, hash, newsletter flag and tags.
  EXPECT_NE(s->find(R"("customer":{"id":"P-42"})"), std::string::npos) << *s;
}

// JSON has no form for NaN or infinity, so the order fails as a whole and no altered number is
// written in its place.
TEST(OrderJSON, NonFiniteNumberFailsTheOrder) {
  OrderV2 o = fullOrder();
  (*o.LineItems)[0].Quantity = std::nan("");
  auto s = MarshalOrder(o);
  ASSERT_FALSE(s);
  // The message has to name both the field and the order, so that the bad value can be found
  // within a large batch.
  EXPECT_NE(s.error().Message().find("\"quantity\""), std::string::npos) << s.error().Message();
  EXPECT_NE(s.error().Message().find("A-1001"), std::string::npos);

  // The bad order comes second, so the good one ahead of it is already dealt with when the failure
  // occurs. The call still returns an error and no partial array.
  std::vector<OrderV2> batch{fullOrder(), o};
  EXPECT_FALSE(MarshalOrders(batch));
}

TEST(OrderJSON, BatchIsAnArray) {
  // An empty batch is a valid array, not an error.
  EXPECT_EQ(*MarshalOrders({}), "[]");
  auto two = MarshalOrders({fullOrder(), fullOrder()});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "[" + goldenFull + "," + goldenFull + "]");
  auto back = ParseOrders(*two);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1], fullOrder());
  // A bare null counts as a batch without orders, not as a wrong type.
  EXPECT_TRUE(ParseOrders("null")->empty());

  // A large batch grows the buffer many times over.
  std::vector<OrderV2> many(1000, fullOrder());
  std::string joined = "[";
  for (size_t i = 0; i < many.size(); ++i) {
    // Different IDs make each order's text distinct, so a swapped or repeated order would show in
    // the comparison.
    many[i].ID = "A-" + std::to_string(i);
    // The expected text is joined by hand from single orders, with a comma before each one but the
    // first, which ties MarshalOrders to the output of MarshalOrder.
    if (i) joined += ',';
    joined += *MarshalOrder(many[i]);
  }
  joined += ']';
  EXPECT_EQ(*MarshalOrders(many), joined);
}

TEST(OrderJSON, ReadingIsLenientAboutKeysStrictAboutTypes) {
  // Other capitalisation, unknown keys, integral floats for times.
  auto o =
      ParseOrder(R"({"ID":"X","CREATEDAT":1714521600.0,"unknown":{"deep":[1,2]},"LineItems":[{"Sku":"S","Quantity":3,)"
                 R"("Taxes":[{"TaxRate":0.07}]}],"Customer":{"Id":"C"},"OptionalIdentifiers":null})");
  ASSERT_TRUE(o) << o.error().Message();
  EXPECT_EQ(o->ID, "X");
  // The text has 1714521600.0; a float without a fraction is accepted for an integer field.
  EXPECT_EQ(o->CreatedAt, 1714521600);
  ASSERT_EQ(o->LineItems->size(), 1u);
  EXPECT_EQ((*o->LineItems)[0].SKU, "S");
  EXPECT_EQ((*o->LineItems)[0].Quantity, 3);
  EXPECT_EQ((*(*o->LineItems)[0].Taxes)[0].TaxRate, 0.07);
  EXPECT_EQ(o->Customer.ID, "C");
  // A null leaves the object absent, just as a missing key does.
  EXPECT_FALSE(o->OptionalIdentifiers);

  // The mention is what the error message has to contain, so a reader can find the bad spot: a
  // quantity given as the string "2" must lead to a message with the word quantity. The last text
  // is cut off in the middle and is no JSON at all.
  struct Bad {
    const char* json;
    const char* mention;
  } bad[] = {
      {R"({"createdAt":"2024-05-01"})", "createdAt"},
      {R"({"lineItems":{}})", "lineItems"},
      {R"({"lineItems":[{"quantity":"2"}]})", "quantity"},
      {R"({"lineItems":[7]})", "line item"},
      {R"({"shipping":[]})", "shipping"},
      {R"({"customer":{"tags":[1]}})", "tags"},
      {R"([])", "object"},
      {R"({"id":)", ""},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.json);
    auto r = ParseOrder(b.json);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find(b.mention), std::string::npos) << r.error().Message();
  }
  // A single order is not taken for a batch of one, and each entry of a batch has to be an object.
  EXPECT_FALSE(ParseOrders(R"({"id":"X"})"));
  EXPECT_FALSE(ParseOrders(R"([1])"));
}

// Walks the field lists to give every field of a record a value of its own
// (text, number, time, flag; lists with one record), counting the keys.
struct Filler {
  // One counter serves text, numbers and times, so no two of these fields get the same value and a
  // mix-up between two of them shows in the comparison. If the first field visited is the text id,
  // it becomes "id-1", and a time visited next becomes 1700000002.
  int next = 1;
  std::multiset<std::string> keys;

  void Str(std::string_view k, std::string& v) { v = std::string(take(k)) + "-" + std::to_string(next++); }
  // The Omit variants fill just like the plain ones. What matters is that the value is neither
  // empty nor absent, because the writer would then leave out the key.
  void StrOmit(std::string_view k, std::string& v) { Str(k, v); }
  void Num(std::string_view k, double& v) { v = num(k); }
  void NumOmit(std::string_view k, std::optional<double>& v) { v = num(k); }
  // The sum is computed as int and stays below its limit of 2147483647 for as many fields as an
  // order could list.
  void Int(std::string_view k, int64_t& v) { v = 1700000000 + num(k); }
  void IntOmit(std::string_view k, std::optional<int64_t>& v) { v = 1700000000 + num(k); }
  // A key is not empty, so this yields true; a false flag would not be written and could not be
  // checked. Going through take also records the key.
  void BoolOmit(std::string_view k, bool& v) { v = !take(k).empty(); }
  // Two entries, so that the separator and the order within the list are tested too.
  void StrListOmit(std::string_view k, std::vector<std::string>& v) { v = {std::string(take(k)), "second"}; }
  template <typename T>
  void ListOmit(std::string_view k, std::vector<T>& v) {
    take(k);
    // One default record is enough to reach the fields of T. Walk then calls back into this object
    // for them, and lists or objects nested inside are filled by the same methods.
    v.resize(1);
    fields::Walk(*this, v[0]);
  }
  template <typename T>
  void ListOrNull(std::string_view k, std::optional<std::vector<T>>& v) {
    // The list has to exist before it can be filled; left absent it would be written as null and
    // its records would go untested. ListOmit records the key, so it is not taken here as well.
    v.emplace();
    ListOmit(k, *v);
  }
  template <typename T>
  void Object(std::string_view k, T& v) {
    take(k);
    fields::Walk(*this, v);
  }
  // emplace makes the object present and hands back a reference to it, which Object then fills in
  // place.
  template <typename T>
  void OptObject(std::string_view k, std::optional<T>& v) {
    Object(k, v.emplace());
  }

 private:
  // Stores a copy of the key and returns the view it was given, so a caller can record the key and
  // use it as a value in one expression.
  std::string_view take(std::string_view k) {
    keys.insert(std::string(k));
    return k;
  }
  // Records the key and hands out the next number. Small whole numbers are exact as double, so the
  // comparison after reading needs no tolerance.
  int num(std::string_view k) {
    take(k);
    return next++;
  }
};

// Whatever the field lists hold is written and read back the same: no field
// the writer knows is lost to the reader, none written under another's key.
TEST(OrderJSON, EveryListedFieldRoundTrips) {
  OrderV2 order;
  Filler fill;
  fields::Walk(fill, order);
  // These checks make sure that the walk has reached the nested object, a flag and the optional
  // times. Without them a walk that filled nothing would still pass, because an untouched order
  // survives the round trip as well.
  ASSERT_TRUE(order.OptionalIdentifiers);
  EXPECT_TRUE(order.Customer.IsNewsletterSubscriberAtTimeOfCheckout);
  EXPECT_TRUE(order.ClosedAt && order.CancelledAt);
  auto json = MarshalOrder(order);
  ASSERT_TRUE(json) << json.error().Message();
  // The search finds a key anywhere in the text, so it only shows that the name is written at all.
  // Whether each value sits in the right record follows from comparing the orders afterwards.
  for (const auto& key : fill.keys)
    EXPECT_NE(json->find("\"" + key + "\":"), std::string::npos) << key << " is not written";
  auto back = ParseOrder(*json);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, order);
  EXPECT_EQ(*MarshalOrder(*back), *json);
}

}  // namespace
}  // namespace tandril::veltra
