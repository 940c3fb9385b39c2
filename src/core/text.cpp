/*
 * Quotes text for messages and compares or trims it by ASCII rules that do not depend on the
 * locale. Quote takes one UTF-8 sequence at a time: decodeRune checks it, then invisible decides
 * whether its bytes are copied or escaped. Malformed input is escaped byte by byte, not refused.
 */
#include "core/text.h"

#include <cstdint>

#include <fmt/format.h>

namespace tandril {

namespace {

// Decodes one UTF-8 sequence; returns its length, or 0 when the bytes are not valid UTF-8.
size_t decodeRune(std::string_view s, char32_t& r) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so s must not be empty; the loop in Quote ensures that.
  unsigned char c = b(0);
  size_t n;
  // The smallest code point that needs n bytes, used below to refuse overlong forms such as C0 80
  // for zero.
  char32_t min;
  if (c < 0x80) {
    r = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    r = (r << 6) | (b(i) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

// Characters that print nothing visible: controls, spaces other than ' ',
// line and paragraph separators, format characters, private use, non-characters.
bool invisible(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return true;
  if (r == 0xA0 || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB))
    return true;
  if ((r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E) return true;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xE0000 && r <= 0xE007F) || r >= 0xF0000) return true;
  // Matches the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return true;
  return false;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    char32_t r;
    size_t n = decodeRune(s, r);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
      // Drops one byte only, so valid text right after a bad byte is still decoded.
      s.remove_prefix(1);
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (!invisible(r))
          out.append(s.substr(0, n));
        else if (r < 0x80)
          out += fmt::format("\\x{:02x}", static_cast<uint32_t>(r));
        else if (r <= 0xFFFF)
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
        else
          out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
    }
    s.remove_prefix(n);
  }
  out += '"';
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool EqualsIgnoringASCIICase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    // Only A to Z are folded; bytes of non-ASCII letters must match exactly.
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// The result points into the caller's buffer and must not outlive it; text of white space alone
// gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace tandril
