// The fields of each record of the order payload, in the order they are
// written: one list per type, walked by the writer and by the reader of
// order_json.cpp, so that a key's name, place and rule live in one line.
//
// The walker's methods say how a key is written: Str, Num, Int always; the
// ...Omit forms leave out an empty text, an absent number, false and an empty
// list; ListOrNull writes an absent list as null; Object nests a record and
// OptObject nests one when present. The reader takes every key alike.
#pragma once

#include <type_traits>

#include "veltra/order.h"

namespace tandril::veltra::fields {

// The record's name in the reader's error messages.
template <typename T>
struct Record;

// Ties each Walk overload to one record type while still deducing const, so that one list serves
// both directions: the writer passes a const record, the reader a mutable one. Without the
// constraint the Walk templates would all have the same signature.
template <typename T, typename U>
concept Is = std::is_same_v<std::remove_const_t<T>, U>;

// readRecord hands this name to its reader. The primary template is only declared, so a record
// type without a specialization does not compile once it is read; writing never asks for the name.
template <>
struct Record<Discount> {
  static constexpr const char* name = "discount";
};
// The order of the calls is the key order of the output. A discount with only Title "Sale" and
// DiscountAmount 5 is written as {"title":"Sale","discountAmount":5}; the amount stays even when
// it is 0.
template <typename V, Is<Discount> D>
void Walk(V& v, D& d) {
  v.Str("title", d.Title);
  v.StrOmit("descriptor", d.Descriptor);
  v.BoolOmit("isVoucher", d.IsVoucher);
  v.StrOmit("voucherCode", d.VoucherCode);
  v.StrOmit("voucherType", d.VoucherType);
  v.Num("discountAmount", d.DiscountAmount);
  v.StrOmit("target", d.Target);
}

template <>
struct Record<Tax> {
  static constexpr const char* name = "tax";
};
// Rate and amount are written even at zero, so a zero-rated tax still shows "taxRate":0.
template <typename V, Is<Tax> T>
void Walk(V& v, T& t) {
  v.Str("title", t.Title);
  v.StrOmit("descriptor", t.Descriptor);
  v.Num("taxRate", t.TaxRate);
  v.Num("taxAmount", t.TaxAmount);
}

template <>
struct Record<LineItemV2> {
  static constexpr const char* name = "line item";
};
template <typename V, Is<LineItemV2> L>
void Walk(V& v, L& l) {
  v.Str("id", l.ID);
  v.Str("productName", l.ProductName);
  v.Str("productId", l.ProductID);
  v.StrOmit("productVariantName", l.ProductVariantName);
  v.StrOmit("productVariantId", l.ProductVariantID);
  v.StrOmit("productBrand", l.ProductBrand);
  v.StrOmit("productCollection", l.ProductCollection);
  // These fields are optionals, so a cost that was set to 0 is written as 0; only an absent value
  // drops the key.
  v.NumOmit("productCogs", l.ProductCogs);
  v.NumOmit("productGmv", l.ProductGmv);
  v.NumOmit("productShippingWeightInGrams", l.ProductShippingWeightInGrams);
  v.Str("sku", l.SKU);
  v.Num("quantity", l.Quantity);
  v.StrListOmit("productTags", l.ProductTags);
  v.ListOmit("discounts", l.Discounts);
  // Taxes keep three states where the discounts above have two: absent gives null, empty gives [],
  // filled gives the records.
  v.ListOrNull("taxes", l.Taxes);
  v.Num("totalAmountBeforeTaxesAndDiscounts", l.TotalAmountBeforeTaxesAndDiscounts);
  v.Num("totalAmountAfterTaxesAndDiscounts", l.TotalAmountAfterTaxesAndDiscounts);
  v.NumOmit("totalLogisticsCosts", l.TotalLogisticsCosts);
}

template <>
struct Record<RefundLineItem> {
  static constexpr const char* name = "refunded line item";
};
template <typename V, Is<RefundLineItem> R>
void Walk(V& v, R& r) {
  v.Str("id", r.ID);
  v.Str("lineItemId", r.LineItemID);
  v.StrOmit("reasonDescriptor", r.ReasonDescriptor);
  v.Num("refundedQuantity", r.RefundedQuantity);
  v.Int("createdAt", r.CreatedAt);
  v.IntOmit("processedAt", r.ProcessedAt);
}

template <>
struct Record<Shipping> {
  static constexpr const char* name = "shipping";
};
// Taxes are a plain vector here, not an optional one as on line items, so an empty list drops the
// key. A default record is written with just its two totals, both 0.
template <typename V, Is<Shipping> S>
void Walk(V& v, S& s) {
  v.StrOmit("city", s.City);
  v.StrOmit("provinceOrState", s.ProvinceOrState);
  v.StrOmit("countryCodeIso3Letter", s.CountryCodeIso3Letter);
  v.StrOmit("countryCodeIso2Letter", s.CountryCodeIso2Letter);
  v.StrOmit("currencyCodeIso3Letter", s.CurrencyCodeIso3Letter);
  v.StrOmit("zipOrPostalCode", s.ZipOrPostalCode);
  v.StrOmit("providerDescriptor", s.ProviderDescriptor);
  v.Num("shippingTotalAmountBeforeTaxAndDiscounts", s.ShippingTotalAmountBeforeTaxAndDiscounts);
  v.ListOmit("discounts", s.Discounts);
  v.ListOmit("taxes", s.Taxes);
  v.Num("shippingTotalAmountAfterTaxAndDiscounts", s.ShippingTotalAmountAfterTaxAndDiscounts);
  v.NumOmit("totalLogisticsCosts", s.TotalLogisticsCosts);
}

template <>
struct Record<Customer> {
  static constexpr const char* name = "customer";
};
// Only the id is unconditional: a default customer is written as {"id":""}.
template <typename V, Is<Customer> C>
void Walk(V& v, C& c) {
  v.Str("id", c.ID);
  v.StrOmit("email", c.Email);
  v.StrOmit("emailHash", c.EmailHash);
  v.BoolOmit("isNewsletterSubscriberAtTimeOfCheckout", c.IsNewsletterSubscriberAtTimeOfCheckout);
  v.StrListOmit("tags", c.Tags);
}

template <>
struct Record<OptionalIdentifiers> {
  static constexpr const char* name = "optional identifiers";
};
// Each key here can be left out, so a present record with nothing set is written as {}, while an
// absent one leaves out the whole "optionalIdentifiers" key in the order.
template <typename V, Is<OptionalIdentifiers> I>
void Walk(V& v, I& i) {
  v.StrOmit("googleAnalyticsTransactionId", i.GoogleAnalyticsTransactionID);
  v.StrOmit("orderSourceName", i.OrderSourceName);
  v.StrOmit("orderChannelName", i.OrderChannelName);
  v.StrOmit("orderPlatformName", i.OrderPlatformName);
  v.StrOmit("utmSource", i.UtmSource);
  v.StrOmit("utmMedium", i.UtmMedium);
  v.StrOmit("utmCampaign", i.UtmCampaign);
  v.BoolOmit("isSubscriptionOrder", i.IsSubscriptionOrder);
  v.BoolOmit("isFirstSubscriptionOrder", i.IsFirstSubscriptionOrder);
}

template <>
struct Record<OrderV2> {
  static constexpr const char* name = "order";
};
// The root of the payload; nested records are reached through the walker, which calls the Walk
// overload of their type. Renaming a key changes both directions at once, so payloads stored under
// the old name would no longer fill the field.
template <typename V, Is<OrderV2> O>
void Walk(V& v, O& o) {
  v.Str("id", o.ID);
  v.Int("createdAt", o.CreatedAt);
  v.Int("updatedAt", o.UpdatedAt);
  v.IntOmit("processedAt", o.ProcessedAt);
  v.IntOmit("closedAt", o.ClosedAt);
  v.IntOmit("cancelledAt", o.CancelledAt);
  v.Str("currencyCodeIso3Letter", o.CurrencyCodeIso3Letter);
  v.Str("financialStatus", o.FinancialStatus);
  v.Str("shipmentStatus", o.ShipmentStatus);
  v.Str("paymentGatewayName", o.PaymentGatewayName);
  v.Str("paymentMethodName", o.PaymentMethodName);
  v.StrOmit("orderName", o.OrderName);
  v.StrOmit("orderNumber", o.OrderNumber);
  v.StrListOmit("tags", o.Tags);
  v.ListOrNull("lineItems", o.LineItems);
  v.ListOrNull("refundedLineItems", o.RefundedLineItems);
  // Shipping and customer are plain members, so both objects are written even when nothing in them
  // was set.
  v.Object("shipping", o.Shipping);
  v.NumOmit("transactionCosts", o.TransactionCosts);
  v.Object("customer", o.Customer);
  v.OptObject("optionalIdentifiers", o.OptionalIdentifiers);
}

}  // namespace tandril::veltra::fields
