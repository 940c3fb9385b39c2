// The order record Veltra's order API accepts, and the stored form of every
// pushed order. Plain values; JSON in order_json.h.
//
// Lists whose key is always written are optional vectors: absent is written as
// null, empty as []. They start out empty (not absent), so an order built
// without lines still carries "lineItems": [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandril::veltra {

struct Discount {
  std::string Title;
  std::string Descriptor;
  bool IsVoucher = false;
  std::string VoucherCode;
  std::string VoucherType;
  double DiscountAmount = 0;  // gross; per unit on lines, total on shipping
  std::string Target;

  bool operator==(const Discount&) const = default;
};

struct Tax {
  std::string Title;  // always "VAT"
  std::string Descriptor;
  double TaxRate = 0;    // fraction: 19 % is 0.19
  double TaxAmount = 0;  // contained in the gross amount

  bool operator==(const Tax&) const = default;
};

struct LineItemV2 {
  std::string ID;
  std::string ProductName;
  std::string ProductID;
  std::string ProductVariantName;
  std::string ProductVariantID;
  std::string ProductBrand;
  std::string ProductCollection;
  std::optional<double> ProductCogs;
  std::optional<double> ProductGmv;
  std::optional<double> ProductShippingWeightInGrams;
  std::string SKU;
  double Quantity = 0;
  std::vector<std::string> ProductTags;
  std::vector<Discount> Discounts;
  std::optional<std::vector<Tax>> Taxes = std::vector<Tax>{};
  double TotalAmountBeforeTaxesAndDiscounts = 0;
  double TotalAmountAfterTaxesAndDiscounts = 0;
  std::optional<double> TotalLogisticsCosts;

  bool operator==(const LineItemV2&) const = default;
};

struct RefundLineItem {
  std::string ID;
  std::string LineItemID;  // the SKU of the refunded article
  std::string ReasonDescriptor;
  double RefundedQuantity = 0;
  int64_t CreatedAt = 0;  // Unix seconds
  std::optional<int64_t> ProcessedAt;

  bool operator==(const RefundLineItem&) const = default;
};

struct Shipping {
  std::string City;
  std::string ProvinceOrState;
  std::string CountryCodeIso3Letter;
  std::string CountryCodeIso2Letter;
  std::string CurrencyCodeIso3Letter;
  std::string ZipOrPostalCode;
  std::string ProviderDescriptor;
  double ShippingTotalAmountBeforeTaxAndDiscounts = 0;
  std::vector<Discount> Discounts;
  std::vector<Tax> Taxes;
  double ShippingTotalAmountAfterTaxAndDiscounts = 0;
  std::optional<double> TotalLogisticsCosts;

  bool operator==(const Shipping&) const = default;
};

struct Customer {
  std::string ID;
  std::string Email;
  std::string EmailHash;
  bool IsNewsletterSubscriberAtTimeOfCheckout = false;
  std::vector<std::string> Tags;

  bool operator==(const Customer&) const = default;
};

struct OptionalIdentifiers {
  std::string GoogleAnalyticsTransactionID;
  std::string OrderSourceName;
  std::string OrderChannelName;
  std::string OrderPlatformName;
  std::string UtmSource;
  std::string UtmMedium;
  std::string UtmCampaign;
  bool IsSubscriptionOrder = false;
  bool IsFirstSubscriptionOrder = false;

  bool operator==(const OptionalIdentifiers&) const = default;
};

struct OrderV2 {
  std::string ID;
  int64_t CreatedAt = 0;  // Unix seconds
  int64_t UpdatedAt = 0;
  std::optional<int64_t> ProcessedAt;
  std::optional<int64_t> ClosedAt;
  std::optional<int64_t> CancelledAt;
  std::string CurrencyCodeIso3Letter;
  std::string FinancialStatus;  // "paid", "partially_paid", "pending", "cancelled"
  std::string ShipmentStatus;   // "shipped", "partially_shipped", "not_shipped", "cancelled"
  std::string PaymentGatewayName;
  std::string PaymentMethodName;
  std::string OrderName;
  std::string OrderNumber;
  std::vector<std::string> Tags;
  std::optional<std::vector<LineItemV2>> LineItems = std::vector<LineItemV2>{};
  std::optional<std::vector<RefundLineItem>> RefundedLineItems = std::vector<RefundLineItem>{};
  // Qualified: a member may not change the meaning of its own type's name.
  veltra::Shipping Shipping;
  std::optional<double> TransactionCosts;
  veltra::Customer Customer;
  std::optional<veltra::OptionalIdentifiers> OptionalIdentifiers;

  bool operator==(const OrderV2&) const = default;
};

}  // namespace tandril::veltra
