#include "transform/map_order.h"

#include <chrono>
#include <cmath>
#include <string>

#include "jtl/method_caches.h"
#include "logging/log.h"
#include "transform/amounts.h"
#include "transform/line_draft.h"
#include "transform/order_fields.h"
#include "transform/refund_lines.h"
#include "transform/shipping.h"
#include "version/version.h"

namespace tandril::transform {

namespace {

const std::vector<jtl::SalesOrderLineItem> noLines;
const std::vector<ReturnWithItems> noReturns;

std::string prefixed(const std::string& prefix, int64_t id) {
  std::string s;
  s.reserve(prefix.size() + 20);
  s.append(prefix).append(std::to_string(id));
  return s;
}

std::optional<int64_t> processedAt(const jtl::SalesOrder& order) {
  const auto& sd = order.ShippingDetail;
  if (sd.DeliveredDate && !sd.DeliveredDate->IsZero()) return sd.DeliveredDate->Unix();
  if (sd.ShippingDate && !sd.ShippingDate->IsZero()) return sd.ShippingDate->Unix();
  return std::nullopt;
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void mapLines(const std::vector<jtl::SalesOrderLineItem>& lineItems, const Lookups& lookups, veltra::OrderV2& out,
              std::vector<const jtl::SalesOrderLineItem*>& shippingLines) {
  std::vector<lineDraft> drafts;
  drafts.reserve(lineItems.size());
  bool anyCoupon = false;
  for (const auto& line : lineItems) {
    switch (classifyLineItem(line.Type)) {
      case kindProduct:
        drafts.push_back(draftLineItem(line, lookups.IDPrefix));
        break;
      case kindShipping:
        shippingLines.push_back(&line);
        break;
      case kindDiscount:
        anyCoupon = true;
        break;
      case kindSkip:
        log::Debug("skipping unmapped JTL line-item type", {{"type", line.Type}, {"name", line.Name}});
        break;
    }
  }

  // Coupons go last, so that each one sees every product line wherever it stands.
  if (anyCoupon) {
    for (const auto& line : lineItems) {
      if (classifyLineItem(line.Type) != kindDiscount) continue;
      double quantity = line.Quantity != 0 ? line.Quantity : 1;
      double unit = grossUnitPrice(line.SalesPriceNet, line.SalesPriceGross, line.TaxRate);
      allocateCoupon(drafts, std::fabs(quantity * unit), line.Name, line.SKU);
    }
  }

  auto& items = out.LineItems.emplace();
  items.reserve(drafts.size());
  for (auto& d : drafts) items.push_back(finalizeLine(std::move(d)));
}

}  // namespace

veltra::OrderV2 MapOrder(const jtl::SalesOrder& order, const std::vector<jtl::SalesOrderLineItem>& lineItems,
                         const std::vector<ReturnWithItems>& returns, const Lookups& lookups, int64_t nowUnix) {
  veltra::OrderV2 o;
  int64_t createdAt = unixSeconds(order.SalesOrderDate);
  o.ID = prefixed(lookups.IDPrefix, order.ID);
  o.FinancialStatus = paymentStatusToString(order);
  o.ShipmentStatus = shipmentStatusToString(order);

  int64_t methodID = order.PaymentDetails.PaymentMethodID;
  std::string gateway = lookups.PaymentMethods ? lookups.PaymentMethods->Lookup(methodID) : std::to_string(methodID);
  o.PaymentGatewayName = gateway;
  o.PaymentMethodName = gateway;
  o.OrderName = order.Number;
  o.OrderNumber = orderNumber(order);
  o.CurrencyCodeIso3Letter = order.PaymentDetails.CurrencyIso;
  o.CreatedAt = createdAt;
  o.UpdatedAt = nowUnix;

  o.Customer.ID = prefixed(lookups.IDPrefix, order.CustomerID);
  auto email = customerEmail(order.BillingAddress.EmailAddress, lookups.EmailHashSalt);
  o.Customer.Email = std::move(email.rawEmail);
  o.Customer.EmailHash = std::move(email.emailHash);

  auto& ids = o.OptionalIdentifiers.emplace();
  SalesChannelCache* channels = lookups.SalesChannels.get();
  ids.OrderChannelName = channelName(channels, gateway, order);
  ids.OrderPlatformName = platformName(channels, gateway, order);
  ids.GoogleAnalyticsTransactionID = gaTransactionID(order, lookups);
  ids.OrderSourceName = std::string("JTL Veltra Export ") + version::Version;

  o.ProcessedAt = processedAt(order);
  if (order.IsCancelled) o.CancelledAt = nowUnix;

  std::vector<const jtl::SalesOrderLineItem*> shippingLines;
  mapLines(lineItems, lookups, o, shippingLines);
  o.Shipping = mapShipping(shippingLines, order, lookups);
  o.RefundedLineItems = mapRefunds(returns, lookups.ReturnReasons.get());
  return o;
}

veltra::OrderV2 MapOrder(const jtl::SalesOrder& order, const std::vector<jtl::SalesOrderLineItem>& lineItems,
                         const std::vector<ReturnWithItems>& returns, const Lookups& lookups) {
  return MapOrder(order, lineItems, returns, lookups, nowSeconds());
}

std::vector<veltra::OrderV2> MapOrders(const std::vector<jtl::SalesOrder>& orders,
                                       const jtl::LineItemsByOrder& lineItems, const RefundMap& returns,
                                       const Lookups& lookups, int64_t nowUnix) {
  std::vector<veltra::OrderV2> out;
  out.reserve(orders.size());
  for (const auto& order : orders) {
    auto li = lineItems.find(order.ID);
    auto rt = returns.find(order.ID);
    out.push_back(MapOrder(order, li != lineItems.end() ? li->second : noLines,
                           rt != returns.end() ? rt->second : noReturns, lookups, nowUnix));
  }
  return out;
}

std::vector<veltra::OrderV2> MapOrders(const std::vector<jtl::SalesOrder>& orders,
                                       const jtl::LineItemsByOrder& lineItems, const RefundMap& returns,
                                       const Lookups& lookups) {
  return MapOrders(orders, lineItems, returns, lookups, nowSeconds());
}

}  // namespace tandril::transform
