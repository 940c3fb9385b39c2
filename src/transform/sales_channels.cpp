// Sales-channel resolution. JTL-Wawi's channel list lacks some ids that orders
// carry (deleted shops, families the API does not list), so an id that is not
// listed exactly is matched within its family, and failing that named after its
// platform and keys.
#include <chrono>
#include <initializer_list>
#include <mutex>

#include "logging/log.h"
#include "transform/channel_id.h"
#include "transform/lookups.h"

namespace tandril::transform {
namespace {

// While no list was ever loaded, reloads are tried at most this often.
constexpr std::chrono::seconds kUnloadedRetryPeriod{300};

// The first listed channel of one of the families whose first key is `key0`.
// The caller holds the cache's lock.
const jtl::SalesChannel* matchKey(const std::vector<jtl::SalesChannel>& list, std::initializer_list<int64_t> families,
                                  int64_t key0) {
  for (const auto& c : list) {
    auto id = parseChannelID(c.ID);
    if (!id || id->key(0) != key0) continue;
    for (int64_t f : families)
      if (id->typ == f) return &c;
  }
  return nullptr;
}

}  // namespace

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
  auto exact = [this](const std::string& want) -> const jtl::SalesChannel* {
    auto it = byID.find(want);
    return it == byID.end() ? nullptr : &it->second;
  };
  if (const auto* c = exact(std::string(id))) return c;
  auto parsed = parseChannelID(id);
  if (!parsed) return nullptr;
  const int64_t key0 = parsed->key(0);
  switch (parsed->typ) {
    case 1:
      return exact("1-1-0");
    case 3:
      return exact("3-" + std::to_string(parsed->plattform));
    case 5:
      if (key0 > 0)
        if (const auto* c = matchKey(list, {5}, key0)) return c;
      return exact("5-30-0");
    case 6:
    case 7:
      if (key0 > 0)
        if (const auto* c = matchKey(list, {6, 7}, key0)) return c;
      return exact("6-50");
    case 9:
      if (key0 > 0) return exact("9-7-" + std::to_string(key0) + "-0");
      return nullptr;
    case 11: {
      const int64_t key1 = parsed->key(1);
      if (key1 <= 0) return nullptr;
      for (const auto& c : list) {
        auto other = parseChannelID(c.ID);
        if (other && other->typ == 11 && other->key(1) == key1) return &c;
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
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

std::string SalesChannelCache::Platform(std::string_view id) {
  auto parsed = parseChannelID(id);
  if (!parsed) return {};
  if (parsed->typ == 2) {
    // JTL-BI channels are listed under the shop family with their own type.
    auto c = find(id);
    if (c && c->Type == 10) return "JTL-BI";
  }
  return platformOf(*parsed);
}

std::string SalesChannelCache::fallbackName(std::string_view id) {
  bool withKeys = false;
  std::string name = fallbackText(id, withKeys);
  if (withKeys) reportUnnamed(id);
  return name;
}

bool SalesChannelCache::needsReload(const std::vector<std::string>& ids, const Time& now) const {
  std::shared_lock lock(mu);
  if (!lastAttempt.IsZero() && now.Sub(lastAttempt) < kUnloadedRetryPeriod && !loaded) return false;
  if (!loaded) return true;
  for (const auto& id : ids) {
    if (!parseChannelID(id) || unresolved.contains(id)) continue;
    if (!findLocked(id)) return true;
  }
  return false;
}

void SalesChannelCache::noteAttempt(const Time& now) {
  std::unique_lock lock(mu);
  lastAttempt = now;
}

std::vector<std::string> SalesChannelCache::markUnresolved(const std::vector<std::string>& ids) {
  std::vector<std::string> added;
  std::unique_lock lock(mu);
  for (const auto& id : ids) {
    if (!parseChannelID(id) || unresolved.contains(id) || findLocked(id)) continue;
    unresolved.insert(id);
    added.push_back(id);
  }
  return added;
}

void SalesChannelCache::reportUnnamed(std::string_view id) {
  bool wasLoaded = false;
  {
    std::unique_lock lock(mu);
    if (!reported.insert(std::string(id)).second) return;
    wasLoaded = loaded;
  }
  log::Info("sales channel sent without its name",
            {{"salesChannelId", id},
             {"reason", wasLoaded ? "the Wawi's channel list does not contain it: a deleted shop, or a shop type the "
                                    "API does not list"
                                  : "the Wawi's channel list could not be loaded yet"}});
}

}  // namespace tandril::transform
