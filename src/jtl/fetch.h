// The one-request pattern of the order, return and document endpoints.
#pragma once

#include <string>
#include <string_view>

#include "jtl/client.h"

namespace tandril::jtl {

// GET of `path`; a request or send failure comes back as "<prefix>: <cause>".
Result<http::Response> fetch(const Client& c, const Context& ctx, const std::string& path, std::string_view prefix);

}  // namespace tandril::jtl
