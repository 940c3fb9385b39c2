// URL texts: validation, host extraction and form encoding of query strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tandril::http {

// Fails when `url` is not an absolute URL with a scheme and host.
Status ValidateURL(std::string_view url);

// The host of an absolute URL (lower case, without port), or empty text.
std::string HostOf(std::string_view url);

// Form encoding of one value: unreserved characters stay, a blank becomes "+",
// everything else is percent-escaped with upper-case hex digits (":" -> %3A, "+" -> %2B).
std::string QueryEscape(std::string_view s);

// "k1=v1&k2=v2" with the keys in ascending order (stable for equal keys).
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> values);

}  // namespace tandril::http
