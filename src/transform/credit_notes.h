// Credit notes and invoice corrections as refund entries, the reasons they borrow
// from the order's returns, and the merge of both sources into one refund map.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jtl/documents.h"
#include "transform/return_with_items.h"

namespace tandril::transform {

// Article id -> SKU; the empty text when the article or its SKU is unknown.
using SKUResolver = std::function<std::string(int64_t itemID)>;

// The refund entries of the credit notes, per order. Lines that cannot be tied
// to an order or an article are counted and logged, never converted.
RefundMap CreditNotesToRefunds(const std::vector<jtl::AccountingDocument>& docs, const SKUResolver& resolveSKU);

// For orders with credit notes the credit notes replace the returns (borrowing
// their reasons); other orders keep their returns. Without credit notes the
// returns map itself comes back, moved rather than copied.
RefundMap MergeRefunds(RefundMap returns, const RefundMap* creditNotes);

// Copies of the credit entries whose lines take the reason of the first return
// line with the same SKU. The inputs are not modified.
std::vector<ReturnWithItems> enrichWithReturnReasons(const std::vector<ReturnWithItems>& credits,
                                                     const std::vector<ReturnWithItems>& returns);

}  // namespace tandril::transform
