#include <windows.h>

#include "platform/env.h"
#include "platform/utf16.h"

namespace tandril::platform {

// Reads the process environment itself (not the C runtime's copy), so values
// set with SetEnvironmentVariableW are seen. A name or value that is not valid
// Unicode reads as unset.
std::string GetEnv(const char* name) {
  auto wname = Utf8ToUtf16(name ? name : "");
  if (!wname || wname->empty()) return {};
  std::wstring buf(256, L'\0');
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wname->c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};  // unset, or set to the empty text
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.assign(n, L'\0');  // too small: n is the size needed, terminator included
  }
  auto value = Utf16ToUtf8(buf);
  return value ? std::move(*value) : std::string();
}

// Both separators are accepted in the pieces; the one added is a backslash.
std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (!IsPathSeparator(out.back())) out += '\\';
  while (!b.empty() && IsPathSeparator(b.front())) b.remove_prefix(1);
  out += b;
  return out;
}

}  // namespace tandril::platform
