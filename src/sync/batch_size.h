// How many orders go to Veltra in one push, and how many a JTL-Wawi page of an
// import or resync lists (one page becomes one push).
#pragma once

namespace tandril::sync {

inline constexpr int maxOrdersPerPush = 1000;

// sync.batchSize within what one push may carry; anything outside 1..1000 is 1000.
constexpr int BatchSize(int configured) {
  return configured >= 1 && configured <= maxOrdersPerPush ? configured : maxOrdersPerPush;
}

}  // namespace tandril::sync
