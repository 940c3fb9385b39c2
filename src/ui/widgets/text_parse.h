// Small text helpers of the option parsers: white space and a leading decimal number.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/text.h"

namespace tandril::ui {

struct Number {
  double value;
  size_t length;  // bytes of text the number took
};
// A decimal number (optional sign, digits, fraction, exponent) at the start of
// the text; nullopt when there is none. Infinity and NaN are no numbers here.
std::optional<Number> LeadingNumber(std::string_view s);

}  // namespace tandril::ui
