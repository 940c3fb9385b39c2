// The channel and platform names the mapper puts on every order.
#include <string>

#include "jtl/orders.h"
#include "transform/channel_id.h"
#include "transform/lookups.h"

namespace tandril::transform {
namespace {

// The payment method resolved to a name: SCX marketplaces are told apart by it.
bool knownGateway(const jtl::SalesOrder& order, std::string_view gateway) {
  return !gateway.empty() && gateway != std::to_string(order.PaymentDetails.PaymentMethodID);
}

std::string platformFor(SalesChannelCache* channels, std::string_view id) {
  if (channels) return channels->Platform(id);
  auto parsed = parseChannelID(id);
  return parsed ? platformOf(*parsed) : std::string();
}

// Without a cache there is nothing to report to.
std::string fallbackFor(SalesChannelCache* channels, std::string_view id) {
  if (channels) return channels->fallbackName(id);
  bool withKeys = false;
  return fallbackText(id, withKeys);
}

}  // namespace

std::string channelName(SalesChannelCache* channels, std::string_view gateway, const jtl::SalesOrder& order) {
  const std::string& id = order.SalesChannelID;
  if (id.empty()) return {};
  if (channels) {
    std::string name = channels->resolvedName(id);
    if (!name.empty()) return name;
  }
  if (platformFor(channels, id) == "SCX" && knownGateway(order, gateway)) return std::string(gateway);
  return fallbackFor(channels, id);
}

std::string platformName(SalesChannelCache* channels, std::string_view gateway, const jtl::SalesOrder& order) {
  std::string p = platformFor(channels, order.SalesChannelID);
  if (p == "SCX" && knownGateway(order, gateway)) return "SCX - " + std::string(gateway);
  return p;
}

}  // namespace tandril::transform
