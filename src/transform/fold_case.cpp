#include "transform/fold_case.h"

#include <cstdint>

namespace tandril::transform {
namespace {

char32_t lowerRune(char32_t r) {
  if (r >= U'A' && r <= U'Z') return r + 32;
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
  // Latin Extended-A pairs upper/lower case as even/odd, except for the block
  // 0x139...0x148 and 0x179...0x17E, which start on an odd code point.
  if (r >= 0x100 && r <= 0x137 && r != 0x130) return r | 1;
  if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r & 1) ? r + 1 : r;
  if (r >= 0x14A && r <= 0x177) return r | 1;
  if (r == 0x178) return 0xFF;
  return r;
}

void appendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  }
}

}  // namespace

std::string lowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Two-byte sequences hold every letter that changes; anything else is copied.
    if (b >= 0xC2 && b <= 0xC5 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      char32_t r = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      appendUTF8(out, lowerRune(r));
      i += 2;
      continue;
    }
    out += char(b < 0x80 ? char(lowerRune(b)) : char(b));
    ++i;
  }
  return out;
}

}  // namespace tandril::transform
