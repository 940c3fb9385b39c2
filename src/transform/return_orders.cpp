#include "transform/return_orders.h"

#include <cstdint>
#include <utility>

#include "logging/log.h"

namespace tandril::transform {

void AddReturn(RefundMap& map, const jtl::Return& ret, std::vector<jtl::ReturnLineItem> lines) {
  if (ret.SalesOrderID != 0) {
    map[ret.SalesOrderID].push_back(ReturnWithItems{ret, std::move(lines)});
    return;
  }
  // One entry per order, in the order the lines first name them.
  std::vector<ReturnWithItems> parts;
  int64_t withoutOrder = 0;
  for (auto& line : lines) {
    if (line.SalesOrderID == 0) {
      ++withoutOrder;
      continue;
    }
    ReturnWithItems* part = nullptr;
    for (auto& p : parts)
      if (p.Return.SalesOrderID == line.SalesOrderID) part = &p;
    if (!part) {
      part = &parts.emplace_back(ReturnWithItems{ret, {}});
      part->Return.SalesOrderID = line.SalesOrderID;
    }
    part->Items.push_back(std::move(line));
  }
  for (auto& p : parts) {
    const int64_t order = p.Return.SalesOrderID;
    map[order].push_back(std::move(p));
  }
  if (withoutOrder > 0) {
    log::Warn("return lines without an order skipped", {{"return_id", ret.ID}, {"lines", withoutOrder}});
  }
}

}  // namespace tandril::transform
