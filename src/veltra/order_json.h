// JSON of the order payload: keys in a fixed order, omit-when-empty keys left
// out, absent optional numbers left out (never null), absent always-written
// lists as null, shortest number forms and Unix seconds. Reading matches keys
// case-insensitively and ignores unknown ones, so a stored payload reads back
// and writes again byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "veltra/order.h"

namespace tandril::veltra {

// Appends one order as a compact JSON object. Fails (leaving `out` in an
// unspecified state) only for a number JSON cannot carry (NaN, infinity).
Status AppendOrderJSON(std::string& out, const OrderV2& order);

// One order, and a batch as a JSON array ([] when empty).
Result<std::string> MarshalOrder(const OrderV2& order);
Result<std::string> MarshalOrders(const std::vector<OrderV2>& orders);

// Reads one order object, and a JSON array of them (null reads as no orders).
Result<OrderV2> ParseOrder(std::string_view json);
Result<std::vector<OrderV2>> ParseOrders(std::string_view json);

}  // namespace tandril::veltra
