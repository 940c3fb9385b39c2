// Per-tenant master data that turns the ids of a JTL-Wawi order into names, and
// the sales-channel resolution the mapper asks for channel and platform names.
// The engine's task builds and replaces the fields; mappers only read them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/time.h"
#include "jtl/master_records.h"

namespace tandril::jtl {
class Client;
class PaymentMethodCache;
class ShippingMethodCache;
class ReturnReasonCache;
class CustomerCache;
class ItemCache;
struct SalesOrder;
}  // namespace tandril::jtl

namespace tandril::transform {

// Category index of the enrichment (category_tree.h).
class CategoryTree;

// A parsed sales-channel id "typ-plattform[-key...]".
struct channelID {
  int64_t typ = 0;
  int64_t plattform = 0;
  std::vector<int64_t> keys;

  int64_t key(size_t i) const { return i < keys.size() ? keys[i] : -1; }
};

// Two or more decimal integers joined by "-"; anything else is not a channel id.
std::optional<channelID> parseChannelID(std::string_view text);

// Resolves JTL sales-channel ids into channel and platform names, with fallbacks
// for ids the channel list lacks. Read by mappers while the engine may reload it.
class SalesChannelCache {
 public:
  SalesChannelCache() = default;
  SalesChannelCache(const SalesChannelCache&) = delete;
  SalesChannelCache& operator=(const SalesChannelCache&) = delete;

  // New content; the last entry wins for a duplicate id. Keeps unresolved and reported.
  void Replace(std::vector<jtl::SalesChannel> list);
  // Number of distinct ids.
  size_t Len() const;
  // The platform name of an id, or the empty text.
  std::string Platform(std::string_view id);

  // Resolution steps; the *Locked ones expect the caller to hold mu.
  std::optional<jtl::SalesChannel> find(std::string_view id) const;
  const jtl::SalesChannel* findLocked(std::string_view id) const;
  std::string resolvedName(std::string_view id) const;
  std::string fallbackName(std::string_view id);
  bool needsReload(const std::vector<std::string>& ids, const Time& now) const;
  void noteAttempt(const Time& now);
  std::vector<std::string> markUnresolved(const std::vector<std::string>& ids);
  void reportUnnamed(std::string_view id);

 private:
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, jtl::SalesChannel> byID;
  std::vector<jtl::SalesChannel> list;
  bool loaded = false;
  Time lastAttempt;  // zero = never
  std::set<std::string> unresolved;
  std::set<std::string> reported;
};

// The channel and platform names of an order. `gateway` is the payment-method
// name the mapper resolved (or the method id in decimal when unknown). An absent
// cache resolves nothing.
std::string channelName(SalesChannelCache* channels, std::string_view gateway, const jtl::SalesOrder& order);
std::string platformName(SalesChannelCache* channels, std::string_view gateway, const jtl::SalesOrder& order);

// One tenant's master data. Shared caches lock themselves; the maps are read-only
// once built.
struct Lookups {
  std::shared_ptr<jtl::PaymentMethodCache> PaymentMethods;
  std::shared_ptr<jtl::ShippingMethodCache> ShippingMethods;
  std::shared_ptr<jtl::ReturnReasonCache> ReturnReasons;  // may be absent
  std::string EmailHashSalt;
  std::string IDPrefix;
  std::string GATxIDSource;
  std::shared_ptr<const CategoryTree> Categories;  // absent when the category step failed
  jtl::IDNameMap Manufacturers;
  jtl::IDNameMap ProductGroups;
  std::shared_ptr<jtl::ItemCache> Items;
  std::optional<std::map<int64_t, std::string>> CustomFieldTags;  // custom-field id -> definition name
  jtl::IDNameMap CustomerGroups;
  jtl::IDNameMap CustomerCategories;
  std::shared_ptr<jtl::CustomerCache> Customers;
  std::shared_ptr<SalesChannelCache> SalesChannels;

  // Start of every cycle: reloads the payment- and shipping-method lists while empty.
  void RefreshEmptyMethodCaches(const Context& ctx, const jtl::Client* client);
  // Before orders are mapped: reloads the channel list when an order names an unknown channel.
  void EnsureSalesChannels(const Context& ctx, const jtl::Client* client, const std::vector<jtl::SalesOrder>& orders);
};

}  // namespace tandril::transform
