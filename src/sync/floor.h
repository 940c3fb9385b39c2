// The earliest-order-date floor: orders and payloads created before it are never sent.
#pragma once

#include <optional>
#include <vector>

#include "core/time.h"
#include "veltra/order.h"

namespace tandril::sync {

// The later of two optional points in time (a when they are equal); absent only when both are.
std::optional<Time> laterOf(const std::optional<Time>& a, const std::optional<Time>& b);

// The payloads created at or after the floor, in their order; all of them without a floor.
std::vector<veltra::OrderV2> keepPayloadsFromFloor(std::vector<veltra::OrderV2> payloads,
                                                   const std::optional<Time>& floor);

// The floor as an ISO date (YYYY-MM-DD) at its own offset, for log records.
std::string floorDate(const Time& floor);

}  // namespace tandril::sync
