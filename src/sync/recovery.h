// Tracing the orders Veltra refused back to their JTL-Wawi ids.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "veltra/order.h"

namespace tandril::sync {

// The JTL order id of each order, in order: its id with the tenant's prefix
// removed once, read as a decimal integer. An id that does not read as one (its
// prefix changed since it was sent) is logged at debug level and skipped.
std::vector<int64_t> jtlOrderIDsOf(const std::vector<veltra::OrderV2>& orders, std::string_view idPrefix);

}  // namespace tandril::sync
