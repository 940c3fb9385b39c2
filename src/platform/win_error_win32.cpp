/*
 * Turns a Windows error number into an Error holding the system's message as UTF-8 and the number,
 * with a numbered text where no message is found.
 */
#include "platform/win_error.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/utf16.h"

namespace tandril::platform {

Error WindowsError(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.remove_suffix(1);
    if (auto u = Utf16ToUtf8(w)) text = std::move(*u);
  }
  // The system allocated buf, so it must go back through LocalFree, after the text was converted.
  if (buf) LocalFree(buf);
  if (text.empty()) text = fmt::format("Windows error {}", code);
  return NewOsError(std::move(text), static_cast<int>(code));
}

Error LastWindowsError() { return WindowsError(GetLastError()); }

}  // namespace tandril::platform
