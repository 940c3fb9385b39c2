// The Windows build has no simdjson: every order page goes through the general
// reader, which gives the same records (only more slowly).
#include "jtl/order_page_reader.h"

namespace tandril::jtl {

std::optional<PagedResponse<SalesOrder>> readPlainOrderPage(std::string_view) { return std::nullopt; }

}  // namespace tandril::jtl
