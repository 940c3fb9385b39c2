/*
 * Answers article lookups from memory and asks JTL-Wawi on a miss. Get takes the lock twice, once
 * to look and once to store, with the requests in between; two callers missing the same id at once
 * therefore both ask. Turning custom fields on does not touch articles already stored.
 */
#include "jtl/item_cache.h"

#include <mutex>

#include "jtl/master_data.h"
#include "logging/log.h"

namespace tandril::jtl {

std::shared_ptr<ItemCache> NewItemCache(const Client& client) { return std::make_shared<ItemCache>(client); }

void ItemCache::WantCustomFields(bool want) {
  std::lock_guard lk(mu_);
  wantCustomFields_ = want;
}

Result<std::optional<Item>> ItemCache::Get(const Context& ctx, int64_t id) {
  if (id == 0) return std::optional<Item>();
  bool want = false;
  {
    std::lock_guard lk(mu_);
    // Copied out while the lock is held, because a later Put may drop the entry.
    if (const auto* it = items_.Find(id)) return *it;
    want = wantCustomFields_;
  }
  auto got = GetItem(ctx, client_, id);
  if (!got) return got;
  if (*got && want) {
    auto fields = GetItemCustomFields(ctx, client_, id);
    if (!fields) {
      log::Warn("could not read item custom fields, mapping without them", {{"item_id", id}, {"err", fields.error()}});
    } else if (*fields) {
      (*got)->CustomFields = std::move(**fields);
    }
  }
  {
    std::lock_guard lk(mu_);
    items_.Put(id, *got);
  }
  if (!*got) log::Debug("item not found in JTL, mapping without its metadata", {{"item_id", id}});
  return got;
}

}  // namespace tandril::jtl
