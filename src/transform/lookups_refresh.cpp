// Repairs of a running tenant's master data: method lists that were empty at
// start, and the sales-channel list when orders name channels it cannot resolve.
#include <unordered_set>

#include "jtl/master_data.h"
#include "jtl/method_caches.h"
#include "jtl/orders.h"
#include "logging/log.h"
#include "transform/lookups.h"
#include "transform/lookups_load.h"

namespace tandril::transform {
namespace {

// Refills `cache` in place, so mappers holding the shared cache see the names.
template <typename Cache, typename Get>
void refillIfEmpty(const Context& ctx, const jtl::Client& client, std::shared_ptr<Cache>& cache, Get get,
                   const char* stillMissing, const char* recovered) {
  if (cache && cache->Len() > 0) return;
  auto r = get(ctx, client);
  if (!r) {
    log::Debug(stillMissing, {{"err", r.error()}});
    return;
  }
  if (!*r || (*r)->Len() == 0) return;
  if (cache) {
    cache->Replace((*r)->Snapshot());
  } else {
    cache = *r;
  }
  log::Info(recovered, {{"methods", cache->Len()}});
}

}  // namespace

void Lookups::RefreshEmptyMethodCaches(const Context& ctx, const jtl::Client* client) {
  if (!client) return;
  refillIfEmpty(ctx, *client, PaymentMethods, jtl::GetPaymentMethods,
                "payment method lookup still unavailable, ids stay numeric", "payment method lookup recovered");
  refillIfEmpty(ctx, *client, ShippingMethods, jtl::GetShippingMethods,
                "shipping method lookup still unavailable, ids stay numeric", "shipping method lookup recovered");
}

void Lookups::EnsureSalesChannels(const Context& ctx, const jtl::Client* client,
                                  const std::vector<jtl::SalesOrder>& orders) {
  if (!client || orders.empty()) return;
  if (!SalesChannels) SalesChannels = std::make_shared<SalesChannelCache>();

  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const auto& o : orders)
    if (!o.SalesChannelID.empty() && seen.insert(o.SalesChannelID).second) ids.push_back(o.SalesChannelID);

  const Time now = NowUTC();
  if (!SalesChannels->needsReload(ids, now)) return;
  SalesChannels->noteAttempt(now);
  auto list = jtl::ListSalesChannels(ctx, *client);
  if (!list) {
    log::Warn("could not reload sales channels, names come from the channel id for now", {{"err", list.error()}});
    return;
  }
  SalesChannels->Replace(*list);
  logSalesChannels("sales channels reloaded for an order's channel", *list);
  if (auto missing = SalesChannels->markUnresolved(ids); !missing.empty()) {
    std::string joined;
    for (const auto& id : missing) joined += (joined.empty() ? "" : ", ") + id;
    log::Info("channel ids the Wawi's channel list does not contain", {{"salesChannelIds", joined}});
  }
}

}  // namespace tandril::transform
