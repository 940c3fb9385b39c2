/*
 * Looks up names under a shared lock and returns copies, so no caller holds a reference into a map
 * that Replace may swap out.
 */
#include "jtl/method_caches.h"

#include <mutex>

namespace tandril::jtl {

std::string MethodNameCache::Lookup(int64_t id) const {
  std::shared_lock lk(mu_);
  if (auto it = methods_.find(id); it != methods_.end()) return it->second;
  return std::to_string(id);
}

size_t MethodNameCache::Len() const {
  std::shared_lock lk(mu_);
  return methods_.size();
}

void MethodNameCache::Replace(IDNameMap methods) {
  std::unique_lock lk(mu_);
  // The old map leaves in the parameter and is freed after the lock is released.
  methods_.swap(methods);
}

IDNameMap MethodNameCache::Snapshot() const {
  std::shared_lock lk(mu_);
  return methods_;
}

std::string ReturnReasonCache::Lookup(int64_t id) const {
  if (id == 0) return "";
  std::shared_lock lk(mu_);
  if (auto it = reasons_.find(id); it != reasons_.end()) return it->second;
  return "";
}

}  // namespace tandril::jtl
