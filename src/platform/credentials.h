// Machine-bound protection of the credentials stored in config.yaml, as base64
// text. The empty text stands for an absent secret in both directions.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::platform {

Result<std::string> EncryptString(std::string_view plaintext);
Result<std::string> DecryptString(std::string_view text);

}  // namespace tandril::platform
