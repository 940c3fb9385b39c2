// The shipping block of an order: address, provider and the charges of its
// shipping lines with their taxes per rate.
#pragma once

#include <vector>

#include "jtl/orders.h"
#include "veltra/order.h"

namespace tandril::transform {

struct Lookups;

// Empty for no method (id 0), else the method's name or its id in decimal.
std::string shippingProvider(int64_t shippingMethodID, const Lookups& lookups);

veltra::Shipping mapShipping(const std::vector<const jtl::SalesOrderLineItem*>& lines, const jtl::SalesOrder& order,
                             const Lookups& lookups);

}  // namespace tandril::transform
