// A small deterministic random source. The standard distributions differ between
// standard libraries, so the shop uses only this: one seed gives the same shop
// everywhere, byte for byte.
#pragma once

#include <cstdint>
#include <span>

namespace tandril::sim {

// SplitMix64 finaliser: a good 64-bit mix of one value.
constexpr uint64_t Mix64(uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Mixes two values into one seed (for "the n-th record of shop s").
constexpr uint64_t Mix(uint64_t a, uint64_t b) { return Mix64(a ^ Mix64(b + 0x632be59bd9b4e019ULL)); }

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); 0 for n == 0. The modulo bias is irrelevant at these sizes.
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }
  // Uniform in [lo, hi].
  int64_t Range(int64_t lo, int64_t hi) { return lo + int64_t(Below(uint64_t(hi - lo + 1))); }
  bool Chance(int percent) { return int(Below(100)) < percent; }
  // Uniform in [0, 1) with 53 bits.
  double Unit() { return double(Next() >> 11) * 0x1.0p-53; }

  template <typename T>
  const T& Pick(std::span<const T> items) {
    return items[Below(items.size())];
  }

 private:
  uint64_t state_;
};

}  // namespace tandril::sim
