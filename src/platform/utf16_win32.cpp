/*
 * Converts text between UTF-8 and UTF-16 with two Windows calls per direction: the first measures
 * the result, the second fills a string of exactly that size. The strict flags make malformed
 * input fail already while measuring.
 */
#include "platform/utf16.h"

#include <windows.h>

#include <climits>

#include "platform/win_error.h"

namespace tandril::platform {

namespace {

// The conversion functions take int lengths.
Status checkLength(size_t n) {
  // A larger size would not survive the cast to int in the callers.
  if (n > static_cast<size_t>(INT_MAX)) return Fail(WindowsError(ERROR_ARITHMETIC_OVERFLOW));
  return {};
}

}  // namespace

Result<std::wstring> Utf8ToUtf16(std::string_view text) {
  // The Windows functions treat a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return std::wstring();
  if (auto st = checkLength(text.size()); !st) return Fail(st.error());
  int in = static_cast<int>(text.size());
  // With an explicit length the view needs no closing NUL and n counts none: the two bytes of "é"
  // give n = 1. A NUL inside the text is converted like other characters.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
  if (n <= 0) return Fail(LastWindowsError());
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, out.data(), n) != n)
    return Fail(LastWindowsError());
  return out;
}

Result<std::string> Utf16ToUtf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (auto st = checkLength(text.size()); !st) return Fail(st.error());
  int in = static_cast<int>(text.size());
  // An unpaired surrogate fails here. One unit can grow to three bytes, as "€" does.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return Fail(LastWindowsError());
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in, out.data(), n, nullptr, nullptr) != n)
    return Fail(LastWindowsError());
  return out;
}

}  // namespace tandril::platform
