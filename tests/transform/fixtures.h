// Builders for JTL records and hand-made lookups shared by the transform tests.
#pragma once

#include <memory>
#include <string>

#include "core/time.h"
#include "jtl/method_caches.h"
#include "jtl/orders.h"
#include "jtl/returns.h"
#include "transform/lookups.h"

namespace tandril::transform::testing {

// 2024-05-01T10:30:00 at the given offset.
inline Time mayFirst(int offsetSeconds = 0) { return FromCivil(2024, 5, 1, 10, 30, 0, 0, offsetSeconds); }

// Payment method 3 and shipping method 8 are ids that lookups() can resolve. line() always writes
// order id 4711, so an order built with another id does not match its lines unless the test sets
// SalesOrderID.
inline jtl::SalesOrder order(int64_t id = 4711) {
  jtl::SalesOrder o;
  o.ID = id;
  o.Number = "AU-" + std::to_string(id);
  o.CustomerID = 77;
  o.SalesOrderDate = mayFirst(2 * 3600);
  o.PaymentDetails.PaymentMethodID = 3;
  o.PaymentDetails.CurrencyIso = "EUR";
  o.PaymentDetails.TotalGrossAmount = 123.45;
  o.ShippingDetail.ShippingMethodID = 8;
  o.ShipmentAddress.City = "Leipzig";
  o.ShipmentAddress.PostalCode = "04109";
  o.ShipmentAddress.CountryIso = "DE";
  o.BillingAddress.EmailAddress = "kunde@example.de";
  return o;
}

// A product line (type 0) of quantity × gross at a rate.
inline jtl::SalesOrderLineItem line(int64_t id, double quantity, double gross, double ratePct = 19, int type = 0) {
  jtl::SalesOrderLineItem l;
  l.ID = id;
  l.SalesOrderID = 4711;
  l.ItemID = 100 + id;
  l.Name = "Artikel " + std::to_string(id);
  l.SKU = "SKU-" + std::to_string(id);
  l.Type = type;
  l.Quantity = quantity;
  l.SalesPriceGross = gross;
  // Net is derived from gross and left unrounded: 11.9 at 19 percent gives 11.9 / 1.19, about 10.
  l.SalesPriceNet = ratePct != 0 ? gross / (1 + ratePct / 100) : gross;
  l.TaxRate = ratePct;
  return l;
}

// Only the three name caches and the id prefix are filled. A test that needs categories,
// manufacturers or customers must add them itself.
inline Lookups lookups(std::string prefix = "") {
  Lookups lk;
  lk.PaymentMethods = std::make_shared<jtl::PaymentMethodCache>(jtl::IDNameMap{{3, "PayPal"}});
  lk.ShippingMethods = std::make_shared<jtl::ShippingMethodCache>(jtl::IDNameMap{{8, "DHL Paket"}});
  lk.ReturnReasons = std::make_shared<jtl::ReturnReasonCache>(jtl::IDNameMap{{3, "Defekt"}, {4, "Zu groß"}});
  lk.IDPrefix = std::move(prefix);
  return lk;
}

// The order line reference, reason and source keep their defaults, so tests that depend on them
// set them afterwards.
inline jtl::ReturnLineItem returnLine(int64_t id, std::string sku, double quantity, bool credit) {
  jtl::ReturnLineItem l;
  l.ID = id;
  l.SKU = std::move(sku);
  l.Quantity = quantity;
  l.Credit = credit;
  return l;
}

}  // namespace tandril::transform::testing
