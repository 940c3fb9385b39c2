/*
 * Applies an optional earliest date to outgoing payloads and to list bounds, where an absent date
 * means no limit.
 */
#include "sync/floor.h"

#include <fmt/format.h>

#include <algorithm>

#include "logging/log.h"

namespace tandril::sync {

std::optional<Time> laterOf(const std::optional<Time>& a, const std::optional<Time>& b) {
  if (!b) return a;
  if (a && !(*a < *b)) return a;
  return b;
}

std::string floorDate(const Time& floor) {
  auto c = Civil(floor);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::vector<veltra::OrderV2> keepPayloadsFromFloor(std::vector<veltra::OrderV2> payloads,
                                                   const std::optional<Time>& floor) {
  if (!floor) return payloads;
  // The comparison is in whole seconds, so a fraction in the floor is dropped: with a floor at
  // 100.5 s, an order with CreatedAt 100 is kept.
  const int64_t min = floor->Unix();
  auto before = payloads.size();
  std::erase_if(payloads, [&](const veltra::OrderV2& o) { return o.CreatedAt < min; });
  if (auto skipped = before - payloads.size(); skipped > 0)
    log::Info("payloads before the earliest order date not sent to Veltra",
              {{"skipped", skipped}, {"earliestOrderDate", floorDate(*floor)}});
  return payloads;
}

}  // namespace tandril::sync
