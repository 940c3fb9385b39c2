// UTF-8 <-> UTF-16 for the Windows API (implemented on Windows only). Both
// directions are strict: invalid input fails with Windows error 1113
// (ERROR_NO_UNICODE_TRANSLATION) instead of being replaced silently.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::platform {

Result<std::wstring> Utf8ToUtf16(std::string_view text);
Result<std::string> Utf16ToUtf8(std::wstring_view text);

}  // namespace tandril::platform
