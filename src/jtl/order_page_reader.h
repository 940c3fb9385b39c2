// A fast reader of the order list's pages for the plain case; see the source.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"

#include "jtl/orders.h"
#include "jtl/paged.h"

namespace tandril::jtl {

// The page, when every key appears once (in any capitalisation) and every value
// has its field's type; otherwise nothing, and the caller reads the page with
// the general reader, which also names what is wrong.
std::optional<PagedResponse<SalesOrder>> readPlainOrderPage(std::string_view body);

// A page of the order list as ListOrders reads it: the fast reader where the
// page is plain, the general reader otherwise.
Result<PagedResponse<SalesOrder>> DecodeOrderPage(std::string_view body);

}  // namespace tandril::jtl
