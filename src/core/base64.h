// Standard base64 with padding, and lower-case hexadecimal.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril {

std::string Base64Encode(std::string_view bytes);
// Fails on characters outside the alphabet, bad padding or a bad length.
Result<std::string> Base64Decode(std::string_view text);
std::string HexLower(std::string_view bytes);

}  // namespace tandril
