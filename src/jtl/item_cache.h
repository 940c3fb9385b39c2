// Articles by id, filled on demand and kept for the life of the tenant's
// look-ups: each article is asked for once (twice with its custom fields). An
// article JTL-Wawi does not know is remembered as absent. No lock is held while
// JTL-Wawi is asked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "core/context.h"
#include "core/error.h"
#include "jtl/client.h"
#include "jtl/item.h"

namespace tandril::jtl {

class ItemCache {
 public:
  explicit ItemCache(Client client) : client_(std::move(client)) {}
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
  mutable std::shared_mutex mu_;
  std::unordered_map<int64_t, std::optional<Item>> items_;  // nullopt: known to be absent
  bool wantCustomFields_ = false;
};

std::shared_ptr<ItemCache> NewItemCache(const Client& client);

}  // namespace tandril::jtl
