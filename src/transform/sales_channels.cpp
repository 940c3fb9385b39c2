// Interim sales-channel resolution: exact ids only, no fallbacks, no reloads.
// The full rules (family matching, fallback names, platform table) replace this.
#include <mutex>

#include "jtl/orders.h"
#include "transform/lookups.h"

namespace tandril::transform {

void SalesChannelCache::Replace(std::vector<jtl::SalesChannel> channels) {
  std::unordered_map<std::string, jtl::SalesChannel> index;
  for (const auto& c : channels) index[c.ID] = c;
  std::unique_lock lock(mu);
  byID = std::move(index);
  list = std::move(channels);
  loaded = true;
}

size_t SalesChannelCache::Len() const {
  std::shared_lock lock(mu);
  return byID.size();
}

const jtl::SalesChannel* SalesChannelCache::findLocked(std::string_view id) const {
  auto it = byID.find(std::string(id));
  return it == byID.end() ? nullptr : &it->second;
}

std::optional<jtl::SalesChannel> SalesChannelCache::find(std::string_view id) const {
  if (id.empty()) return std::nullopt;
  std::shared_lock lock(mu);
  const auto* c = findLocked(id);
  if (!c) return std::nullopt;
  return *c;
}

std::string SalesChannelCache::resolvedName(std::string_view id) const {
  auto c = find(id);
  return c ? c->Name : std::string();
}

std::string channelName(SalesChannelCache* channels, std::string_view, const jtl::SalesOrder& order) {
  if (order.SalesChannelID.empty()) return {};
  std::string name = channels ? channels->resolvedName(order.SalesChannelID) : std::string();
  return name.empty() ? order.SalesChannelID : name;
}

std::string platformName(SalesChannelCache*, std::string_view, const jtl::SalesOrder&) { return {}; }

}  // namespace tandril::transform
