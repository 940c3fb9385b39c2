#include "veltra/json_write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tandril::veltra::jsonwrite {

// Only the new room is zero-filled; the string's own reallocation grows the
// capacity geometrically, so a large batch costs linear time.
void Writer::grow(size_t k) { s_.resize(n_ + k + 4096); }

void Writer::Int(int64_t v) {
  char* p = need(24);
  n_ += static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

bool Writer::Number(double v) {
  if (!std::isfinite(v)) return false;
  if (v == 0) {  // also -0, which would read back as 0
    Raw('0');
    return true;
  }
  const double a = std::fabs(v);
  // Whole numbers of ordinary size (quantities, weights, most amounts) are
  // exact as integers and far cheaper to print.
  if (a < 1e15 && v == std::trunc(v)) {
    Int(static_cast<int64_t>(v));
    return true;
  }
  char* p = need(40);
  // Fixed notation in the range where it stays readable; exponent form outside,
  // as JavaScript and Go print numbers.
  if (a >= 1e-6 && a < 1e16) {
    n_ += static_cast<size_t>(std::to_chars(p, p + 40, v, std::chars_format::fixed).ptr - p);
    return true;
  }
  char buf[40];
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  char* e = std::find(buf, end, 'e');
  int exp = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exp);
  char* w = p;
  if (a >= 1e16 && a < 1e21) {
    // Fixed notation would print every digit of the binary value
    // (123456789012345683968); the shortest digits padded with zeros read back
    // the same: 123456789012345680000.
    int digits = 0;
    for (char* q = buf; q < e; ++q) {
      if (*q == '.') continue;
      *w++ = *q;
      if (*q != '-') ++digits;
    }
    w = std::fill_n(w, exp + 1 - digits, '0');
  } else {
    // "1e-07" -> "1e-7": the exponent without leading zeros, with its sign.
    w = std::copy(buf, e, w);
    *w++ = 'e';
    *w++ = exp < 0 ? '-' : '+';
    w = std::to_chars(w, p + 40, exp < 0 ? -exp : exp).ptr;
  }
  n_ += static_cast<size_t>(w - p);
  return true;
}

namespace {

// Bytes copied as they are: printable ASCII other than '"' and '\'.
constexpr std::array<bool, 256> plainTable = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(i);
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void Writer::String(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  // Worst case: every byte becomes \u00XX (or 3 bytes of U+FFFD).
  char* const start = need(s.size() * 6 + 2);
  char* w = start;
  *w++ = '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (plainTable[c]) {
      *w++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (size_t n = utf8Len(s, i)) {
        w = std::copy_n(s.data() + i, n, w);
        i += n;
      } else {
        w = std::copy_n("\xEF\xBF\xBD", 3, w);
        ++i;
      }
      continue;
    }
    *w++ = '\\';
    switch (c) {
      case '"':
        *w++ = '"';
        break;
      case '\\':
        *w++ = '\\';
        break;
      case '\n':
        *w++ = 'n';
        break;
      case '\r':
        *w++ = 'r';
        break;
      case '\t':
        *w++ = 't';
        break;
      case '\b':
        *w++ = 'b';
        break;
      case '\f':
        *w++ = 'f';
        break;
      default:
        w = std::copy_n("u00", 3, w);
        *w++ = hex[c >> 4];
        *w++ = hex[c & 0xF];
    }
    ++i;
  }
  *w++ = '"';
  n_ += static_cast<size_t>(w - start);
}

}  // namespace tandril::veltra::jsonwrite
