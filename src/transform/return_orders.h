// Filing a return under the orders it refunds.
#pragma once

#include <vector>

#include "jtl/returns.h"
#include "transform/return_with_items.h"

namespace tandril::transform {

// Adds the return with its lines to the refund map. A return that names its
// order goes under that order whole. One that names none (it spans several
// orders) is split: each line goes under the order the line names, in one entry
// per order that keeps the return's id and date; lines naming no order either
// cannot be refunded and are logged.
void AddReturn(RefundMap& map, const jtl::Return& ret, std::vector<jtl::ReturnLineItem> lines);

}  // namespace tandril::transform
