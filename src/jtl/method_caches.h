// The small id -> name caches of payment methods, shipping methods and return
// reasons. Each guards itself with a reader/writer lock: mapping tasks read
// while the engine may refill an empty payment or shipping cache in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>

#include "jtl/master_records.h"

namespace tandril::jtl {

// The shared shape of the payment- and shipping-method caches.
class MethodNameCache {
 public:
  MethodNameCache() = default;
  explicit MethodNameCache(IDNameMap methods) : methods_(std::move(methods)) {}
  MethodNameCache(const MethodNameCache&) = delete;
  MethodNameCache& operator=(const MethodNameCache&) = delete;

  // The name, or the id in decimal when the cache has none (also for 0), so an
  // order still names its method somehow.
  std::string Lookup(int64_t id) const;
  size_t Len() const;
  // Swaps in new content; every holder of the cache sees it from its next Lookup.
  void Replace(IDNameMap methods);
  // A copy of the content.
  IDNameMap Snapshot() const;

 private:
  mutable std::shared_mutex mu_;
  IDNameMap methods_;
};

class PaymentMethodCache final : public MethodNameCache {
 public:
  using MethodNameCache::MethodNameCache;
};

class ShippingMethodCache final : public MethodNameCache {
 public:
  using MethodNameCache::MethodNameCache;
};

class ReturnReasonCache {
 public:
  ReturnReasonCache() = default;
  explicit ReturnReasonCache(IDNameMap reasons) : reasons_(std::move(reasons)) {}
  ReturnReasonCache(const ReturnReasonCache&) = delete;
  ReturnReasonCache& operator=(const ReturnReasonCache&) = delete;

  // The name, or the empty text for an unknown id and for 0 (no reason given).
  std::string Lookup(int64_t id) const;

 private:
  mutable std::shared_mutex mu_;
  IDNameMap reasons_;
};

}  // namespace tandril::jtl
