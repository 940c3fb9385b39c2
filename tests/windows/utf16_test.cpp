/*
 * Checks the UTF-8 and UTF-16 conversions in both directions and the helpers that turn Windows
 * error numbers into errors. Malformed input has to fail with ERROR_NO_UNICODE_TRANSLATION, not
 * come back with replacement characters.
 */
#include "platform/utf16.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win_error.h"

namespace tandril::platform {
namespace {

TEST(Utf16, RoundTrip) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"C:\\ProgramData\\Tandril", L"C:\\ProgramData\\Tandril"},
      {"Grüße ÄÖÜ", L"Grüße ÄÖÜ"},
      {"€", L"€"},
      {"😀", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},  // emoji: a surrogate pair
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},     // embedded NUL kept
  };
  // Both directions are compared with the written literals, not with each other's output, so two
  // mistakes that cancel out still show.
  for (const auto& c : cases) {
    auto w = Utf8ToUtf16(c.utf8);
    ASSERT_TRUE(w) << c.utf8 << ": " << w.error().Message();
    EXPECT_EQ(*w, c.utf16) << c.utf8;
    auto u = Utf16ToUtf8(c.utf16);
    ASSERT_TRUE(u) << c.utf8 << ": " << u.error().Message();
    EXPECT_EQ(*u, c.utf8);
  }
}

TEST(Utf16, InvalidUtf8Fails) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated sequence", "Gr\xC3"},
      {"stray continuation byte", "a\x80z"},
      {"byte never used", "\xFF"},
      {"truncated emoji", "\xF0\x9F\x98"},
  };
  for (const auto& c : cases) {
    auto w = Utf8ToUtf16(c.bytes);
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(OsErrorCode(w.error()), ERROR_NO_UNICODE_TRANSLATION) << c.name << ": " << w.error().Message();
    EXPECT_FALSE(w.error().Message().empty());
  }
}

TEST(Utf16, LoneSurrogateFails) {
  // First a high surrogate at the end of the text, then a low surrogate between letters with no
  // high one before it.
  for (std::wstring bad : {std::wstring{wchar_t(0xD800)}, std::wstring{L'a', wchar_t(0xDE00), L'b'}}) {
    auto u = Utf16ToUtf8(bad);
    ASSERT_FALSE(u);
    EXPECT_EQ(OsErrorCode(u.error()), ERROR_NO_UNICODE_TRANSLATION) << u.error().Message();
  }
}

TEST(WindowsError, CarriesNumberAndSystemText) {
  Error e = WindowsError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OsErrorCode(e), 2);
  EXPECT_FALSE(e.Message().empty());
  EXPECT_NE(e.Message().back(), '\n') << "line breaks of the system text are trimmed";
  // 0x2FFFFFFF is 805306367 in decimal; the expected message is the bare number, without any
  // system text.
  Error unknown = WindowsError(0x2FFFFFFF);
  EXPECT_EQ(unknown.Message(), "Windows error 805306367");
  // Nothing may come between this and LastWindowsError, since another call could overwrite the
  // thread's last error.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(OsErrorCode(Wrap(LastWindowsError(), "open")), 5);
}

}  // namespace
}  // namespace tandril::platform
