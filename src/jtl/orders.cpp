/*
 * Turns parsed JSON of sales orders and their line items into records. Each overload clears its
 * output, lets one Reader pull the fields by key, and returns that reader's verdict from Done().
 * The sales order overload reaches addresses, payment and shipping through `nested`, which carries
 * an inner failure into the outer reader. Apart from line items, the keys repeat those in
 * order_page_reader.cpp, so a change to one list needs the same change in the other, or the two
 * readers give different records.
 */
#include "jtl/orders.h"

#include "jtl/json_decode.h"

namespace tandril::jtl {

namespace {
// A nested record: absent or null leaves it zero; a failure names the key.
template <typename T>
void nested(jsonread::Reader& r, std::string_view key, T& out) {
  if (const json* v = r.Object(key)) {
    // The inner status ends here, so it has to be recorded in the parent reader for the parent's
    // Done() to report it, as "field billingAddress: ..." for instance.
    if (auto st = FromJSON(*v, out); !st) r.Failf(fmt::format("field {}: {}", key, st.error().Message()));
  }
}
}  // namespace

Status FromJSON(const json& j, Address& out) {
  // Absent keys write nothing, so without this reset a reused record would keep values from its
  // previous use.
  out = {};
  jsonread::Reader r(j, "address");
  r.Int("id", out.ID);
  r.Str("company", out.Company);
  r.Str("firstName", out.FirstName);
  r.Str("lastName", out.LastName);
  r.Str("street", out.Street);
  r.Str("postalCode", out.PostalCode);
  r.Str("city", out.City);
  r.Str("state", out.State);
  r.Str("countryIso", out.CountryIso);
  r.Str("countryName", out.CountryName);
  r.Str("emailAddress", out.EmailAddress);
  r.Str("phoneNumber", out.PhoneNumber);
  return r.Done();
}

Status FromJSON(const json& j, SalesOrderPaymentDetails& out) {
  out = {};
  jsonread::Reader r(j, "payment details");
  r.Int("paymentMethodId", out.PaymentMethodID);
  // The plain reader gives up on a number outside int's range, such as 3000000000, which leaves
  // the decision on it to this call.
  r.Int("paymentStatus", out.PaymentStatus);
  r.Float("totalGrossAmount", out.TotalGrossAmount);
  r.Str("currencyIso", out.CurrencyIso);
  r.Float("currencyFactor", out.CurrencyFactor);
  r.Time("dateOfPayment", out.DateOfPayment);
  r.Float("stillToPay", out.StillToPay);
  return r.Done();
}

Status FromJSON(const json& j, SalesOrderShippingDetail& out) {
  out = {};
  jsonread::Reader r(j, "shipping detail");
  r.Int("shippingMethodId", out.ShippingMethodID);
  r.Int("deliveryCompleteStatus", out.DeliveryCompleteStatus);
  r.Time("shippingDate", out.ShippingDate);
  r.Time("estimatedDeliveryDate", out.EstimatedDeliveryDate);
  r.Time("deliveredDate", out.DeliveredDate);
  return r.Done();
}

Status FromJSON(const json& j, SalesOrder& out) {
  out = {};
  jsonread::Reader r(j, "sales order");
  r.Int("id", out.ID);
  r.Str("number", out.Number);
  r.Str("externalNumber", out.ExternalNumber);
  r.Str("billingNumber", out.BillingNumber);
  r.Int("companyId", out.CompanyID);
  r.Int("customerId", out.CustomerID);
  r.Str("customerVatID", out.CustomerVatID);
  r.Str("merchantVatID", out.MerchantVatID);
  nested(r, "billingAddress", out.BillingAddress);
  nested(r, "shipmentaddress", out.ShipmentAddress);
  // Not optional, unlike the payment and shipping times: a missing date leaves a default Time.
  r.Time("salesOrderDate", out.SalesOrderDate);
  nested(r, "salesOrderPaymentDetails", out.PaymentDetails);
  nested(r, "salesOrderShippingDetail", out.ShippingDetail);
  r.Bool("isCancelled", out.IsCancelled);
  r.Str("languageIso", out.LanguageIso);
  r.Str("salesChannelId", out.SalesChannelID);
  r.Int("transactionStatusId", out.TransactionStatusID);
  return r.Done();
}

Status FromJSON(const json& j, SalesOrderLineItem& out) {
  out = {};
  jsonread::Reader r(j, "line item");
  r.Int("id", out.ID);
  r.Int("salesOrderId", out.SalesOrderID);
  r.Int("itemId", out.ItemID);
  r.Str("name", out.Name);
  r.Str("sKU", out.SKU);
  r.Int("type", out.Type);
  r.Float("quantity", out.Quantity);
  r.Float("quantityDelivered", out.QuantityDelivered);
  r.Float("quantityReturned", out.QuantityReturned);
  r.Str("salesUnit", out.SalesUnit);
  r.Float("salesPriceNet", out.SalesPriceNet);
  // A missing gross price and an explicit 0 look the same afterwards; both mean deriving it from
  // net and tax rate.
  r.Float("salesPriceGross", out.SalesPriceGross);
  r.Float("discount", out.Discount);
  r.Float("purchasePriceNet", out.PurchasePriceNet);
  r.Float("taxRate", out.TaxRate);
  r.Str("notice", out.Notice);
  return r.Done();
}

}  // namespace tandril::jtl
