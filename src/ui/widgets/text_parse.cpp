/*
 * Reads a decimal number from the front of a text and reports how many bytes it took, a leading
 * plus included.
 */
#include "ui/widgets/text_parse.h"

#include <charconv>
#include <cmath>

namespace tandril::ui {

std::optional<Number> LeadingNumber(std::string_view s) {
  // from_chars takes no leading '+'.
  size_t skip = (!s.empty() && s.front() == '+') ? 1 : 0;
  // Without this, "+-5" would be read as -5.
  if (skip && s.size() > 1 && s[1] == '-') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data() + skip, s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return Number{v, static_cast<size_t>(end - s.data())};
}

}  // namespace tandril::ui
