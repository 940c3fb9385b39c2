// Enrichment of mapped orders with article and customer master data: per line
// the category path, product tags, brand and shipping weight; per order the
// customer's group and category as tags.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "jtl/item.h"
#include "jtl/master_records.h"
#include "jtl/orders.h"
#include "transform/lookups.h"
#include "veltra/order.h"

namespace tandril::transform {

// `orders[i]` is the mapping of `jtlOrders[i]`; both are used as they stand, the
// Veltra orders are changed in place. A failed article or customer read leaves
// that line or order as mapped (warn record); only a cancelled or expired context
// ends the enrichment, with the context's error. Absent lookups change nothing.
Status EnrichOrders(const Context& ctx, std::vector<veltra::OrderV2>& orders,
                    const std::vector<jtl::SalesOrder>& jtlOrders, const jtl::LineItemsByOrder& lineItems,
                    const Lookups* lookups);

// The customer's group and category names added to the order's customer tags.
// An absent customer changes nothing.
void ApplyCustomerMeta(veltra::OrderV2& order, const jtl::Customer* customer, const Lookups& lookups);
// Collection, tags, brand and shipping weight of one line from its article. An
// absent article changes nothing.
void ApplyItemMeta(veltra::LineItemV2& line, const jtl::Item* item, const Lookups& lookups);
// Category names, product group and the configured custom-field values of an
// article as one flat, de-duplicated list.
std::vector<std::string> productTags(const jtl::Item& item, const Lookups& lookups);

}  // namespace tandril::transform
