#include "veltra/order_json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "core/json_read.h"
#include "veltra/json_write.h"

namespace tandril::veltra {

namespace {

// The first number JSON cannot carry; writing goes on so that the hot path
// has no early exits.
struct Sink {
  jsonwrite::Writer w;
  std::string_view badKey;
  double badValue = 0;
  bool bad = false;
  explicit Sink(std::string& out) : w(out) {}
};

// One JSON object; keys are written in call order. Keys are string literals,
// so that each costs one copy.
class Obj {
 public:
  explicit Obj(Sink& s) : s_(s) { s_.w.Raw('{'); }
  ~Obj() { s_.w.Raw('}'); }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

  template <size_t N>
  void Key(const char (&k)[N]) {
    // ,"key":  (no comma before the first key)
    char* p = s_.w.Reserve(N + 3);
    if (!first_) *p++ = ',';
    first_ = false;
    *p++ = '"';
    std::memcpy(p, k, N - 1);
    p += N - 1;
    *p++ = '"';
    *p++ = ':';
    s_.w.Commit(p);
  }
  template <size_t N>
  void Str(const char (&k)[N], const std::string& v) {
    Key(k);
    s_.w.String(v);
  }
  template <size_t N>
  void StrOmit(const char (&k)[N], const std::string& v) {
    if (!v.empty()) Str(k, v);
  }
  template <size_t N>
  void Num(const char (&k)[N], double v) {
    Key(k);
    if (!s_.w.Number(v)) {
      s_.w.Raw('0');
      if (!s_.bad) s_.bad = true, s_.badKey = std::string_view(k, N - 1), s_.badValue = v;
    }
  }
  template <size_t N>
  void NumOmit(const char (&k)[N], const std::optional<double>& v) {
    if (v) Num(k, *v);
  }
  template <size_t N>
  void Int(const char (&k)[N], int64_t v) {
    Key(k);
    s_.w.Int(v);
  }
  template <size_t N>
  void IntOmit(const char (&k)[N], const std::optional<int64_t>& v) {
    if (v) Int(k, *v);
  }
  template <size_t N>
  void BoolOmit(const char (&k)[N], bool v) {
    if (v) {
      Key(k);
      s_.w.Raw("true");
    }
  }
  template <size_t N>
  void StrListOmit(const char (&k)[N], const std::vector<std::string>& v) {
    if (v.empty()) return;
    Key(k);
    s_.w.Raw('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) s_.w.Raw(',');
      s_.w.String(v[i]);
    }
    s_.w.Raw(']');
  }
  template <size_t N, typename T, typename F>
  void List(const char (&k)[N], const std::vector<T>& v, F write) {
    Key(k);
    s_.w.Raw('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) s_.w.Raw(',');
      write(s_, v[i]);
    }
    s_.w.Raw(']');
  }
  template <size_t N, typename T, typename F>
  void ListOmit(const char (&k)[N], const std::vector<T>& v, F write) {
    if (!v.empty()) List(k, v, write);
  }
  template <size_t N, typename T, typename F>
  void ListOrNull(const char (&k)[N], const std::optional<std::vector<T>>& v, F write) {
    if (v) return List(k, *v, write);
    Key(k);
    s_.w.Raw("null");
  }

 private:
  Sink& s_;
  bool first_ = true;
};

void writeDiscount(Sink& s, const Discount& d) {
  Obj o(s);
  o.Str("title", d.Title);
  o.StrOmit("descriptor", d.Descriptor);
  o.BoolOmit("isVoucher", d.IsVoucher);
  o.StrOmit("voucherCode", d.VoucherCode);
  o.StrOmit("voucherType", d.VoucherType);
  o.Num("discountAmount", d.DiscountAmount);
  o.StrOmit("target", d.Target);
}

void writeTax(Sink& s, const Tax& t) {
  Obj o(s);
  o.Str("title", t.Title);
  o.StrOmit("descriptor", t.Descriptor);
  o.Num("taxRate", t.TaxRate);
  o.Num("taxAmount", t.TaxAmount);
}

void writeLineItem(Sink& s, const LineItemV2& l) {
  Obj o(s);
  o.Str("id", l.ID);
  o.Str("productName", l.ProductName);
  o.Str("productId", l.ProductID);
  o.StrOmit("productVariantName", l.ProductVariantName);
  o.StrOmit("productVariantId", l.ProductVariantID);
  o.StrOmit("productBrand", l.ProductBrand);
  o.StrOmit("productCollection", l.ProductCollection);
  o.NumOmit("productCogs", l.ProductCogs);
  o.NumOmit("productGmv", l.ProductGmv);
  o.NumOmit("productShippingWeightInGrams", l.ProductShippingWeightInGrams);
  o.Str("sku", l.SKU);
  o.Num("quantity", l.Quantity);
  o.StrListOmit("productTags", l.ProductTags);
  o.ListOmit("discounts", l.Discounts, writeDiscount);
  o.ListOrNull("taxes", l.Taxes, writeTax);
  o.Num("totalAmountBeforeTaxesAndDiscounts", l.TotalAmountBeforeTaxesAndDiscounts);
  o.Num("totalAmountAfterTaxesAndDiscounts", l.TotalAmountAfterTaxesAndDiscounts);
  o.NumOmit("totalLogisticsCosts", l.TotalLogisticsCosts);
}

void writeRefund(Sink& s, const RefundLineItem& r) {
  Obj o(s);
  o.Str("id", r.ID);
  o.Str("lineItemId", r.LineItemID);
  o.StrOmit("reasonDescriptor", r.ReasonDescriptor);
  o.Num("refundedQuantity", r.RefundedQuantity);
  o.Int("createdAt", r.CreatedAt);
  o.IntOmit("processedAt", r.ProcessedAt);
}

void writeShipping(Sink& s, const Shipping& sh) {
  Obj o(s);
  o.StrOmit("city", sh.City);
  o.StrOmit("provinceOrState", sh.ProvinceOrState);
  o.StrOmit("countryCodeIso3Letter", sh.CountryCodeIso3Letter);
  o.StrOmit("countryCodeIso2Letter", sh.CountryCodeIso2Letter);
  o.StrOmit("currencyCodeIso3Letter", sh.CurrencyCodeIso3Letter);
  o.StrOmit("zipOrPostalCode", sh.ZipOrPostalCode);
  o.StrOmit("providerDescriptor", sh.ProviderDescriptor);
  o.Num("shippingTotalAmountBeforeTaxAndDiscounts", sh.ShippingTotalAmountBeforeTaxAndDiscounts);
  o.ListOmit("discounts", sh.Discounts, writeDiscount);
  o.ListOmit("taxes", sh.Taxes, writeTax);
  o.Num("shippingTotalAmountAfterTaxAndDiscounts", sh.ShippingTotalAmountAfterTaxAndDiscounts);
  o.NumOmit("totalLogisticsCosts", sh.TotalLogisticsCosts);
}

void writeCustomer(Sink& s, const Customer& c) {
  Obj o(s);
  o.Str("id", c.ID);
  o.StrOmit("email", c.Email);
  o.StrOmit("emailHash", c.EmailHash);
  o.BoolOmit("isNewsletterSubscriberAtTimeOfCheckout", c.IsNewsletterSubscriberAtTimeOfCheckout);
  o.StrListOmit("tags", c.Tags);
}

void writeIdentifiers(Sink& s, const OptionalIdentifiers& i) {
  Obj o(s);
  o.StrOmit("googleAnalyticsTransactionId", i.GoogleAnalyticsTransactionID);
  o.StrOmit("orderSourceName", i.OrderSourceName);
  o.StrOmit("orderChannelName", i.OrderChannelName);
  o.StrOmit("orderPlatformName", i.OrderPlatformName);
  o.StrOmit("utmSource", i.UtmSource);
  o.StrOmit("utmMedium", i.UtmMedium);
  o.StrOmit("utmCampaign", i.UtmCampaign);
  o.BoolOmit("isSubscriptionOrder", i.IsSubscriptionOrder);
  o.BoolOmit("isFirstSubscriptionOrder", i.IsFirstSubscriptionOrder);
}

void writeOrder(Sink& s, const OrderV2& x) {
  Obj o(s);
  o.Str("id", x.ID);
  o.Int("createdAt", x.CreatedAt);
  o.Int("updatedAt", x.UpdatedAt);
  o.IntOmit("processedAt", x.ProcessedAt);
  o.IntOmit("closedAt", x.ClosedAt);
  o.IntOmit("cancelledAt", x.CancelledAt);
  o.Str("currencyCodeIso3Letter", x.CurrencyCodeIso3Letter);
  o.Str("financialStatus", x.FinancialStatus);
  o.Str("shipmentStatus", x.ShipmentStatus);
  o.Str("paymentGatewayName", x.PaymentGatewayName);
  o.Str("paymentMethodName", x.PaymentMethodName);
  o.StrOmit("orderName", x.OrderName);
  o.StrOmit("orderNumber", x.OrderNumber);
  o.StrListOmit("tags", x.Tags);
  o.ListOrNull("lineItems", x.LineItems, writeLineItem);
  o.ListOrNull("refundedLineItems", x.RefundedLineItems, writeRefund);
  o.Key("shipping");
  writeShipping(s, x.Shipping);
  o.NumOmit("transactionCosts", x.TransactionCosts);
  o.Key("customer");
  writeCustomer(s, x.Customer);
  if (x.OptionalIdentifiers) {
    o.Key("optionalIdentifiers");
    writeIdentifiers(s, *x.OptionalIdentifiers);
  }
}

Status sinkStatus(const Sink& s, const OrderV2& o) {
  if (!s.bad) return {};
  return Fail(
      fmt::format("order {:?}: unsupported value {} for {:?}: JSON has no such number", o.ID, s.badValue, s.badKey));
}

// ---- reading ----

using jsonread::json;
using jsonread::Reader;

// A list of objects under `key`; null elements read as zero records.
template <typename T, typename F>
Status readList(Reader& r, std::string_view key, std::vector<T>& out, F read) {
  const json* a = r.Array(key);
  if (!a) return r.Done();
  std::vector<T> v;
  v.reserve(a->size());
  for (const auto& e : *a) {
    T t;
    if (auto st = read(e, t); !st) return st;
    v.push_back(std::move(t));
  }
  out = std::move(v);
  return {};
}

// An always-written list: null (or a missing key) keeps it absent.
template <typename T, typename F>
Status readListOrNull(Reader& r, std::string_view key, std::optional<std::vector<T>>& out, F read) {
  const json* raw = r.Raw(key);
  if (!raw || raw->is_null()) {
    out.reset();
    return r.Done();
  }
  std::vector<T> v;
  if (auto st = readList(r, key, v, read); !st) return st;
  out = std::move(v);
  return r.Done();
}

Status readDiscount(const json& j, Discount& d) {
  Reader r(j, "discount");
  r.Str("title", d.Title);
  r.Str("descriptor", d.Descriptor);
  r.Bool("isVoucher", d.IsVoucher);
  r.Str("voucherCode", d.VoucherCode);
  r.Str("voucherType", d.VoucherType);
  r.Float("discountAmount", d.DiscountAmount);
  r.Str("target", d.Target);
  return r.Done();
}

Status readTax(const json& j, Tax& t) {
  Reader r(j, "tax");
  r.Str("title", t.Title);
  r.Str("descriptor", t.Descriptor);
  r.Float("taxRate", t.TaxRate);
  r.Float("taxAmount", t.TaxAmount);
  return r.Done();
}

Status readLineItem(const json& j, LineItemV2& l) {
  Reader r(j, "line item");
  r.Str("id", l.ID);
  r.Str("productName", l.ProductName);
  r.Str("productId", l.ProductID);
  r.Str("productVariantName", l.ProductVariantName);
  r.Str("productVariantId", l.ProductVariantID);
  r.Str("productBrand", l.ProductBrand);
  r.Str("productCollection", l.ProductCollection);
  r.Float("productCogs", l.ProductCogs);
  r.Float("productGmv", l.ProductGmv);
  r.Float("productShippingWeightInGrams", l.ProductShippingWeightInGrams);
  r.Str("sku", l.SKU);
  r.Float("quantity", l.Quantity);
  r.StrList("productTags", l.ProductTags);
  if (auto st = readList(r, "discounts", l.Discounts, readDiscount); !st) return st;
  if (auto st = readListOrNull(r, "taxes", l.Taxes, readTax); !st) return st;
  r.Float("totalAmountBeforeTaxesAndDiscounts", l.TotalAmountBeforeTaxesAndDiscounts);
  r.Float("totalAmountAfterTaxesAndDiscounts", l.TotalAmountAfterTaxesAndDiscounts);
  r.Float("totalLogisticsCosts", l.TotalLogisticsCosts);
  return r.Done();
}

Status readRefund(const json& j, RefundLineItem& x) {
  Reader r(j, "refunded line item");
  r.Str("id", x.ID);
  r.Str("lineItemId", x.LineItemID);
  r.Str("reasonDescriptor", x.ReasonDescriptor);
  r.Float("refundedQuantity", x.RefundedQuantity);
  r.Int("createdAt", x.CreatedAt);
  r.Int("processedAt", x.ProcessedAt);
  return r.Done();
}

Status readShipping(const json& j, Shipping& s) {
  Reader r(j, "shipping");
  r.Str("city", s.City);
  r.Str("provinceOrState", s.ProvinceOrState);
  r.Str("countryCodeIso3Letter", s.CountryCodeIso3Letter);
  r.Str("countryCodeIso2Letter", s.CountryCodeIso2Letter);
  r.Str("currencyCodeIso3Letter", s.CurrencyCodeIso3Letter);
  r.Str("zipOrPostalCode", s.ZipOrPostalCode);
  r.Str("providerDescriptor", s.ProviderDescriptor);
  r.Float("shippingTotalAmountBeforeTaxAndDiscounts", s.ShippingTotalAmountBeforeTaxAndDiscounts);
  if (auto st = readList(r, "discounts", s.Discounts, readDiscount); !st) return st;
  if (auto st = readList(r, "taxes", s.Taxes, readTax); !st) return st;
  r.Float("shippingTotalAmountAfterTaxAndDiscounts", s.ShippingTotalAmountAfterTaxAndDiscounts);
  r.Float("totalLogisticsCosts", s.TotalLogisticsCosts);
  return r.Done();
}

Status readCustomer(const json& j, Customer& c) {
  Reader r(j, "customer");
  r.Str("id", c.ID);
  r.Str("email", c.Email);
  r.Str("emailHash", c.EmailHash);
  r.Bool("isNewsletterSubscriberAtTimeOfCheckout", c.IsNewsletterSubscriberAtTimeOfCheckout);
  r.StrList("tags", c.Tags);
  return r.Done();
}

Status readIdentifiers(const json& j, OptionalIdentifiers& i) {
  Reader r(j, "optional identifiers");
  r.Str("googleAnalyticsTransactionId", i.GoogleAnalyticsTransactionID);
  r.Str("orderSourceName", i.OrderSourceName);
  r.Str("orderChannelName", i.OrderChannelName);
  r.Str("orderPlatformName", i.OrderPlatformName);
  r.Str("utmSource", i.UtmSource);
  r.Str("utmMedium", i.UtmMedium);
  r.Str("utmCampaign", i.UtmCampaign);
  r.Bool("isSubscriptionOrder", i.IsSubscriptionOrder);
  r.Bool("isFirstSubscriptionOrder", i.IsFirstSubscriptionOrder);
  return r.Done();
}

Status readOrder(const json& j, OrderV2& o) {
  Reader r(j, "order");
  r.Str("id", o.ID);
  r.Int("createdAt", o.CreatedAt);
  r.Int("updatedAt", o.UpdatedAt);
  r.Int("processedAt", o.ProcessedAt);
  r.Int("closedAt", o.ClosedAt);
  r.Int("cancelledAt", o.CancelledAt);
  r.Str("currencyCodeIso3Letter", o.CurrencyCodeIso3Letter);
  r.Str("financialStatus", o.FinancialStatus);
  r.Str("shipmentStatus", o.ShipmentStatus);
  r.Str("paymentGatewayName", o.PaymentGatewayName);
  r.Str("paymentMethodName", o.PaymentMethodName);
  r.Str("orderName", o.OrderName);
  r.Str("orderNumber", o.OrderNumber);
  r.StrList("tags", o.Tags);
  if (auto st = readListOrNull(r, "lineItems", o.LineItems, readLineItem); !st) return st;
  if (auto st = readListOrNull(r, "refundedLineItems", o.RefundedLineItems, readRefund); !st) return st;
  if (const json* s = r.Object("shipping"))
    if (auto st = readShipping(*s, o.Shipping); !st) return st;
  r.Float("transactionCosts", o.TransactionCosts);
  if (const json* c = r.Object("customer"))
    if (auto st = readCustomer(*c, o.Customer); !st) return st;
  if (const json* i = r.Object("optionalIdentifiers")) {
    OptionalIdentifiers ids;
    if (auto st = readIdentifiers(*i, ids); !st) return st;
    o.OptionalIdentifiers = std::move(ids);
  }
  return r.Done();
}

}  // namespace

Status AppendOrderJSON(std::string& out, const OrderV2& order) {
  Sink s(out);
  writeOrder(s, order);
  return sinkStatus(s, order);
}

Result<std::string> MarshalOrder(const OrderV2& order) {
  std::string out;
  out.reserve(2048);
  if (auto st = AppendOrderJSON(out, order); !st) return Fail(st.error());
  return out;
}

Result<std::string> MarshalOrders(const std::vector<OrderV2>& orders) {
  std::string out;
  out.reserve(2 + orders.size() * 1536);
  {
    Sink s(out);
    s.w.Raw('[');
    for (size_t i = 0; i < orders.size(); ++i) {
      if (i) s.w.Raw(',');
      writeOrder(s, orders[i]);
      if (auto st = sinkStatus(s, orders[i]); !st) return Fail(st.error());
    }
    s.w.Raw(']');
  }
  return out;
}

Result<OrderV2> ParseOrder(std::string_view text) {
  auto j = jsonread::Parse(text);
  if (!j) return Fail(j.error());
  if (!j->is_object()) return Fail(fmt::format("order: expected an object, got {}", j->type_name()));
  OrderV2 o;
  if (auto st = readOrder(*j, o); !st) return Fail(st.error());
  return o;
}

Result<std::vector<OrderV2>> ParseOrders(std::string_view text) {
  auto j = jsonread::Parse(text);
  if (!j) return Fail(j.error());
  if (j->is_null()) return std::vector<OrderV2>{};
  if (!j->is_array()) return Fail(fmt::format("orders: expected a list, got {}", j->type_name()));
  std::vector<OrderV2> out;
  out.reserve(j->size());
  for (const auto& e : *j) {
    OrderV2 o;
    if (!e.is_null() && !e.is_object()) return Fail(fmt::format("order: expected an object, got {}", e.type_name()));
    if (auto st = readOrder(e, o); !st) return Fail(st.error());
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tandril::veltra
