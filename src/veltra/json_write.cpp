#include "veltra/json_write.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tandril::veltra::jsonwrite {

bool AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  if (v == 0) {  // also -0, which would read back as 0
    out += '0';
    return true;
  }
  char buf[64];
  double a = std::fabs(v);
  // Fixed notation in the range where it stays readable; exponent form outside,
  // as JavaScript and Go print numbers.
  if (a >= 1e-6 && a < 1e16) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
    return true;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (a >= 1e16 && a < 1e21) {
    // Fixed notation would print every digit of the binary value
    // (123456789012345683968); the shortest digits padded with zeros read back
    // the same: 123456789012345680000.
    char* e = static_cast<char*>(std::memchr(buf, 'e', r.ptr - buf));
    int exp = 0;
    std::from_chars(e + 2, r.ptr, exp);  // the sign is '+' in this range
    int digits = 0;
    for (char* p = buf; p < e; ++p) {
      if (*p == '.') continue;
      out += *p;
      if (*p >= '0' && *p <= '9') ++digits;
    }
    out.append(static_cast<size_t>(exp + 1 - digits), '0');
    return true;
  }
  // "1e-07" -> "1e-7": drop leading zeros of the exponent.
  char* e = static_cast<char*>(std::memchr(buf, 'e', r.ptr - buf));
  if (!e) {
    out.append(buf, r.ptr);
    return true;
  }
  out.append(buf, e + 2);  // mantissa, 'e' and sign
  char* d = e + 2;
  while (d + 1 < r.ptr && *d == '0') ++d;
  out.append(d, r.ptr);
  return true;
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

namespace {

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

void AppendString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending stretch copied as it is
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (size_t n = utf8Len(s, i)) {
        i += n;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace tandril::veltra::jsonwrite
