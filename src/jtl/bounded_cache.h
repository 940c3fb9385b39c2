// A map of at most `limit` entries for the caches of master data: entries are
// kept in two generations, and when the young one is full the old one is
// dropped whole. An entry read from the old generation moves to the young one,
// so what is used stays while what has not been asked for since goes. Lookups
// and inserts are O(1); the caller holds the lock.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>

namespace tandril::jtl {

template <typename K, typename V>
class BoundedCache {
 public:
  explicit BoundedCache(size_t limit) : half_(limit < 2 ? 1 : limit / 2) {}

  // The entry, or nullptr; a hit in the old generation moves it to the young one.
  const V* Find(const K& key) {
    if (auto it = young_.find(key); it != young_.end()) return &it->second;
    auto it = old_.find(key);
    if (it == old_.end()) return nullptr;
    V value = std::move(it->second);
    old_.erase(it);
    return &put(key, std::move(value));
  }

  void Put(const K& key, V value) {
    old_.erase(key);
    put(key, std::move(value));
  }

  size_t Size() const { return young_.size() + old_.size(); }
  // Whether the young generation is full: the next new entry drops the old one.
  bool Full() const { return young_.size() >= half_; }

 private:
  V& put(const K& key, V value) {
    if (auto it = young_.find(key); it != young_.end()) return it->second = std::move(value);
    if (young_.size() >= half_) {
      old_ = std::move(young_);
      young_.clear();
    }
    return young_.emplace(key, std::move(value)).first->second;
  }

  size_t half_;
  std::unordered_map<K, V> young_;
  std::unordered_map<K, V> old_;
};

}  // namespace tandril::jtl
