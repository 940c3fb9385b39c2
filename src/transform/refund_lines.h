// Refunded lines of an order: only credited return lines count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jtl/returns.h"
#include "transform/return_with_items.h"
#include "veltra/order.h"

namespace tandril::jtl {
class ReturnReasonCache;
}

namespace tandril::transform {

// The decimal line id for a JTL return line; "<source>-<document>-<line>" for a
// line derived from another document (a credit note: "gs-<document>-<position>").
std::string refundLineID(int64_t documentID, const jtl::ReturnLineItem& line);

// The reason's name and the trimmed comment, "name: comment" when both say
// something different; otherwise whichever is there. `reasons` may be absent.
std::string refundReason(const jtl::ReturnLineItem& line, const jtl::ReturnReasonCache* reasons);

std::vector<veltra::RefundLineItem> mapRefunds(const std::vector<ReturnWithItems>& returns,
                                               const jtl::ReturnReasonCache* reasons);

}  // namespace tandril::transform
