// JTL-Wawi sales orders -> Veltra orders. Pure computation over the order, its
// lines and refunds and the read-only parts of the tenant's lookups; never fails.
#pragma once

#include <cstdint>
#include <vector>

#include "jtl/orders.h"
#include "transform/lookups.h"
#include "transform/return_with_items.h"
#include "veltra/order.h"

namespace tandril::transform {

// `nowUnix` is the mapping time (updatedAt, cancelledAt); the plain form takes the clock's.
veltra::OrderV2 MapOrder(const jtl::SalesOrder& order, const std::vector<jtl::SalesOrderLineItem>& lineItems,
                         const std::vector<ReturnWithItems>& returns, const Lookups& lookups, int64_t nowUnix);
veltra::OrderV2 MapOrder(const jtl::SalesOrder& order, const std::vector<jtl::SalesOrderLineItem>& lineItems,
                         const std::vector<ReturnWithItems>& returns, const Lookups& lookups);

// One Veltra order per JTL order, same order; an order missing from a map has no
// lines or no refunds.
std::vector<veltra::OrderV2> MapOrders(const std::vector<jtl::SalesOrder>& orders,
                                       const jtl::LineItemsByOrder& lineItems, const RefundMap& returns,
                                       const Lookups& lookups, int64_t nowUnix);
std::vector<veltra::OrderV2> MapOrders(const std::vector<jtl::SalesOrder>& orders,
                                       const jtl::LineItemsByOrder& lineItems, const RefundMap& returns,
                                       const Lookups& lookups);

}  // namespace tandril::transform
