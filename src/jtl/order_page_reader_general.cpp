// The plain-page reader of a build without simdjson (the Windows one): it takes
// no page, so DecodeOrderPage reads every page with the general reader, which
// gives the same records, only more slowly.
#include "jtl/order_page_reader.h"

namespace tandril::jtl {

std::optional<PagedResponse<SalesOrder>> readPlainOrderPage(std::string_view) { return std::nullopt; }

}  // namespace tandril::jtl
