// What the parts of a cycle hand each other: the cheap change gate's verdicts,
// the results of an order batch and of a batched push, the import's progress
// callback, and the mark of an error that came from Veltra.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "jtl/orders.h"

namespace tandril::sync {

// The retry queue's and the watermark's name for the orders list.
inline constexpr const char* ordersSource = "orders";

// The verdict of the cheap change gate per order.
enum tier1Decision { skippedUnchanged = 0, decisionNew = 1, neverChecked = 2, changed = 3, swept = 4 };
using tier1Counts = std::map<tier1Decision, int64_t>;

struct batchResult {
  int64_t pushed = 0;
  int64_t fetched = 0;  // orders whose line items were read
  Status err;
};

struct pushResult {
  int64_t accepted = 0;
  Status err;
};

struct gateResult {
  std::vector<jtl::SalesOrder> fetch;
  tier1Counts counts;
  Status err;
};

// The pass label and the orders done of the known total.
using ImportProgressFunc = std::function<void(const std::string& label, int64_t done, int64_t total)>;

// Marks a cycle error that came from sending to Veltra (not from JTL-Wawi).
struct veltraPushFailure {};

}  // namespace tandril::sync
