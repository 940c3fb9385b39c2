// Small text helpers of the JTL-Wawi client.
#pragma once

#include <string_view>

namespace tandril::jtl {

// Without surrounding ASCII white space (blank, tab, line breaks, vertical tab, form feed).
std::string_view TrimSpace(std::string_view s);

}  // namespace tandril::jtl
