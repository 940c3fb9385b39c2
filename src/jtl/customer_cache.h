// Customers by id, filled in pages up front (Prime) or one at a time on demand
// (Get). A customer JTL-Wawi does not know is remembered as absent, so it is
// asked for once. No lock is held while JTL-Wawi is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "core/context.h"
#include "core/error.h"
#include "jtl/client.h"
#include "jtl/master_records.h"

namespace tandril::jtl {

class CustomerCache {
 public:
  explicit CustomerCache(Client client) : client_(std::move(client)) {}
  CustomerCache(const CustomerCache&) = delete;
  CustomerCache& operator=(const CustomerCache&) = delete;

  // Reads every customer page by page ("v1/customers", master-data path) with
  // `pageSize` per page (1000 unless it lies in 1...1000), calling
  // onPage(loaded so far, total reported) after each page. Customers of the pages
  // read before a failure stay cached.
  Status Prime(const Context& ctx, int pageSize,
               const std::function<void(int64_t loaded, int64_t total)>& onPage = nullptr);

  // The customer, or absent for id 0 and for customers JTL-Wawi does not know.
  // A failed read is not remembered.
  Result<std::optional<Customer>> Get(const Context& ctx, int64_t id);

  bool Primed() const;

 private:
  Client client_;
  mutable std::shared_mutex mu_;
  std::unordered_map<int64_t, std::optional<Customer>> customers_;  // nullopt: known to be absent
  bool primed_ = false;
};

std::shared_ptr<CustomerCache> NewCustomerCache(const Client& client);

}  // namespace tandril::jtl
