// Articles by id, filled on demand, at most `limit` of them: the ones not asked
// for longest are dropped first and asked for again when needed (once, twice
// with their custom fields). An article JTL-Wawi does not know is remembered as
// absent like any other entry. No lock is held while JTL-Wawi is asked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/context.h"
#include "core/error.h"
#include "jtl/bounded_cache.h"
#include "jtl/client.h"
#include "jtl/item.h"

namespace tandril::jtl {

// Articles a cache keeps unless told otherwise.
inline constexpr size_t defaultItemCacheLimit = 20000;

class ItemCache {
 public:
  explicit ItemCache(Client client, size_t limit = defaultItemCacheLimit) : client_(std::move(client)), items_(limit) {}
  ItemCache(const ItemCache&) = delete;
  ItemCache& operator=(const ItemCache&) = delete;

  // Whether articles read from now on also get their custom-field values.
  void WantCustomFields(bool want);

  // The article, or absent for id 0 and for articles JTL-Wawi does not know. A
  // failed article read is not remembered; custom fields that cannot be read
  // leave the article without them (it is not read again).
  Result<std::optional<Item>> Get(const Context& ctx, int64_t id);

 private:
  Client client_;
  mutable std::mutex mu_;
  BoundedCache<int64_t, std::optional<Item>> items_;  // nullopt: known to be absent
  bool wantCustomFields_ = false;
};

std::shared_ptr<ItemCache> NewItemCache(const Client& client);

}  // namespace tandril::jtl
