#include <gtest/gtest.h>

#include "ui/tray/menu_title.h"

namespace tandril::ui {
namespace {

size_t characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(TruncateMenuTitle, Table) {
  struct {
    std::string in, want;
  } cases[] = {
      {"  Synced to Veltra \r\n", "Synced to Veltra"},
      {"line one\nline two", "line one line two"},
      {std::string(52, 'x'), std::string(52, 'x')},
      // A long text whose first sentence is short enough.
      {"The JTL-Wawi REST server could not be found. Check its address!",
       "The JTL-Wawi REST server could not be found."},
      {"Veltra refused the token! Please paste a new one in the settings window.", "Veltra refused the token!"},
      // No usable sentence: cut at the last space beyond byte 26, trailing punctuation removed.
      {"connection refused while talking to the JTL-Wawi server, retrying, with backoff",
       "connection refused while talking to the JTL-Wawi…"},
      {"the service will retry the request in one minute; nothing is lost",
       "the service will retry the request in one minute…"},
      // The first sentence is itself too long.
      {"a sentence of sixty-odd characters that is far too long for a menu. Next",
       "a sentence of sixty-odd characters that is far…"},
      // A dot as the very first byte starts no sentence.
      {".hidden file name that goes on and on and on and on and on and on",
       ".hidden file name that goes on and on and on and…"},
      // Dots inside numbers and addresses end no sentence.
      {"Post https://api.veltra.example/v2/orders: timeout. Retrying soon",
       "Post https://api.veltra.example/v2/orders: timeout."},
      {"JTL: ✓ · Veltra: ✗ · UNLICENSED · 12.345 orders in JTL", "JTL: ✓ · Veltra: ✗ · UNLICENSED · 12.345 orders…"},
      // No space beyond byte 26: cut hard at 51 characters.
      {std::string(70, 'y'), std::string(51, 'y') + "…"},
  };
  for (const auto& c : cases) {
    std::string got = TruncateMenuTitle(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_LE(characters(got), 52u) << c.in;
  }
}

TEST(TruncateMenuTitle, CountsCharactersNotBytes) {
  // 52 two-byte letters stay whole; 60 of them are cut to 51 and an ellipsis.
  std::string umlauts;
  for (int i = 0; i < 52; ++i) umlauts += "ä";
  EXPECT_EQ(TruncateMenuTitle(umlauts), umlauts);
  std::string longer = umlauts + "ääääääää";
  std::string got = TruncateMenuTitle(longer);
  EXPECT_EQ(characters(got), 52u);
  EXPECT_TRUE(got.ends_with("…"));
}

}  // namespace
}  // namespace tandril::ui
