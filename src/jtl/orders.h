// JTL-Wawi sales orders and their line items as the order endpoints answer them.
// Keys are matched case-insensitively; a missing or null key leaves the zero value.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::jtl {

struct Address {
  int64_t ID = 0;            // "id"
  std::string Company;       // "company"
  std::string FirstName;     // "firstName"
  std::string LastName;      // "lastName"
  std::string Street;        // "street"
  std::string PostalCode;    // "postalCode"
  std::string City;          // "city"
  std::string State;         // "state"
  std::string CountryIso;    // "countryIso": ISO 3166-1 alpha-2
  std::string CountryName;   // "countryName"
  std::string EmailAddress;  // "emailAddress"
  std::string PhoneNumber;   // "phoneNumber"
};

struct SalesOrderPaymentDetails {
  int64_t PaymentMethodID = 0;        // "paymentMethodId"
  int PaymentStatus = 0;              // "paymentStatus": 1 partially paid, 2 paid, else not paid
  double TotalGrossAmount = 0;        // "totalGrossAmount"
  std::string CurrencyIso;            // "currencyIso": ISO 4217
  double CurrencyFactor = 0;          // "currencyFactor"
  std::optional<Time> DateOfPayment;  // "dateOfPayment"
  double StillToPay = 0;              // "stillToPay"
};

struct SalesOrderShippingDetail {
  int64_t ShippingMethodID = 0;               // "shippingMethodId": 0 = none
  int DeliveryCompleteStatus = 0;             // "deliveryCompleteStatus": 1 shipped, 2 partially, else not
  std::optional<Time> ShippingDate;           // "shippingDate"
  std::optional<Time> EstimatedDeliveryDate;  // "estimatedDeliveryDate"
  std::optional<Time> DeliveredDate;          // "deliveredDate"
};

struct SalesOrder {
  int64_t ID = 0;                           // "id": JTL-internal order id
  std::string Number;                       // "number"
  std::string ExternalNumber;               // "externalNumber": the shop's own number
  std::string BillingNumber;                // "billingNumber"
  int64_t CompanyID = 0;                    // "companyId"
  int64_t CustomerID = 0;                   // "customerId"
  std::string CustomerVatID;                // "customerVatID"
  std::string MerchantVatID;                // "merchantVatID"
  Address BillingAddress;                   // "billingAddress"
  Address ShipmentAddress;                  // "shipmentaddress"
  Time SalesOrderDate;                      // "salesOrderDate": creation time, offset kept
  SalesOrderPaymentDetails PaymentDetails;  // "salesOrderPaymentDetails"
  SalesOrderShippingDetail ShippingDetail;  // "salesOrderShippingDetail"
  bool IsCancelled = false;                 // "isCancelled"
  std::string LanguageIso;                  // "languageIso"
  std::string SalesChannelID;               // "salesChannelId": e.g. "5-30-0"
  int64_t TransactionStatusID = 0;          // "transactionStatusId"
};

struct SalesOrderLineItem {
  int64_t ID = 0;                // "id"
  int64_t SalesOrderID = 0;      // "salesOrderId"
  int64_t ItemID = 0;            // "itemId": 0 when the line has no article
  std::string Name;              // "name"
  std::string SKU;               // "sKU", in any capitalisation
  int Type = 0;                  // "type": JTL line-item type
  double Quantity = 0;           // "quantity"
  double QuantityDelivered = 0;  // "quantityDelivered"
  double QuantityReturned = 0;   // "quantityReturned"
  std::string SalesUnit;         // "salesUnit"
  double SalesPriceNet = 0;      // "salesPriceNet": unit price without tax
  double SalesPriceGross = 0;    // "salesPriceGross": 0 = derive from net and tax rate
  double Discount = 0;           // "discount": percent of the unit price
  double PurchasePriceNet = 0;   // "purchasePriceNet"
  double TaxRate = 0;            // "taxRate": percent
  std::string Notice;            // "notice"
};

// One non-empty page handed to the IterateOrderPages callback.
struct OrderPage {
  int Page = 0;
  std::vector<SalesOrder> Orders;
  int64_t TotalItems = 0;
  int64_t TotalPages = 0;
};

// Size of the shop's order list (DiscoverOrders).
struct ShopSize {
  int64_t TotalItems = 0;
  int64_t TotalPages = 0;
};

// Page size of DiscoverOrders: with one order per page the page count is the order count.
inline constexpr int discoverPageSize = 1;

using LineItemsByOrder = std::unordered_map<int64_t, std::vector<SalesOrderLineItem>>;

Status FromJSON(const nlohmann::json& j, Address& out);
Status FromJSON(const nlohmann::json& j, SalesOrderPaymentDetails& out);
Status FromJSON(const nlohmann::json& j, SalesOrderShippingDetail& out);
Status FromJSON(const nlohmann::json& j, SalesOrder& out);
Status FromJSON(const nlohmann::json& j, SalesOrderLineItem& out);

}  // namespace tandril::jtl
