// Customers by id, filled in pages up front (Prime) or one at a time on demand
// (Get), at most `limit` of them: the ones not asked for longest are dropped
// first and asked for again when needed. A customer JTL-Wawi does not know is
// remembered as absent like any other entry. No lock is held while JTL-Wawi is
// asked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/context.h"
#include "core/error.h"
#include "jtl/bounded_cache.h"
#include "jtl/client.h"
#include "jtl/master_records.h"

namespace tandril::jtl {

// Customers a cache keeps unless told otherwise. A customer not kept costs a
// request per order of theirs, at JTL-Wawi's rate limit: with 50,000 a first run
// of 1,000,000 orders (333,333 customers) made 950,000 more requests. 500,000
// keeps priming whole for such a shop, at about 130 bytes a customer.
inline constexpr size_t defaultCustomerCacheLimit = 500000;

class CustomerCache {
 public:
  explicit CustomerCache(Client client, size_t limit = defaultCustomerCacheLimit)
      : client_(std::move(client)), customers_(limit), limit_(limit) {}
  CustomerCache(const CustomerCache&) = delete;
  CustomerCache& operator=(const CustomerCache&) = delete;

  // Reads every customer page by page ("v1/customers", master-data path) with
  // `pageSize` per page (1000 unless it lies in 1...1000), calling
  // onPage(loaded so far, total reported) after each page. Customers of the pages
  // read before a failure stay cached. Stops once the cache holds its limit.
  Status Prime(const Context& ctx, int pageSize,
               const std::function<void(int64_t loaded, int64_t total)>& onPage = nullptr);

  // The customer, or absent for id 0 and for customers JTL-Wawi does not know.
  // A failed read is not remembered.
  Result<std::optional<Customer>> Get(const Context& ctx, int64_t id);

  bool Primed() const;

 private:
  Client client_;
  mutable std::mutex mu_;
  BoundedCache<int64_t, std::optional<Customer>> customers_;  // nullopt: known to be absent
  size_t limit_;
  bool primed_ = false;
};

std::shared_ptr<CustomerCache> NewCustomerCache(const Client& client);

}  // namespace tandril::jtl
