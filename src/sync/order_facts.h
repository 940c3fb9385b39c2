// What the engine keeps of a listed JTL order beside its fingerprints, and the
// refunds the cycle's refund map holds for it.
#pragma once

#include <vector>

#include "jtl/orders.h"
#include "sync/order_state.h"
#include "transform/return_with_items.h"

namespace tandril::sync {

inline orderFacts factsOf(const jtl::SalesOrder& o) {
  return orderFacts{o.PaymentDetails.PaymentStatus, o.ShippingDetail.DeliveryCompleteStatus, o.IsCancelled,
                    o.SalesOrderDate};
}

// The order's refunds; an empty list when it has none.
inline const std::vector<transform::ReturnWithItems>& refundsOf(const transform::RefundMap& m, int64_t id) {
  static const std::vector<transform::ReturnWithItems> none;
  auto it = m.find(id);
  return it == m.end() ? none : it->second;
}

// The JTL ids of the orders, in their order.
inline std::vector<int64_t> orderIDs(const std::vector<jtl::SalesOrder>& orders) {
  std::vector<int64_t> ids;
  ids.reserve(orders.size());
  for (const auto& o : orders) ids.push_back(o.ID);
  return ids;
}

}  // namespace tandril::sync
