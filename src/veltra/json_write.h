// Low-level JSON writing into a std::string: the number and text forms the
// order payload uses. Fast enough for tens of thousands of orders per second,
// so no intermediate tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandril::veltra::jsonwrite {

// The shortest decimal form that reads back to the same value: 2, 0.19, 12.5,
// 1714521600; exponent form only below 1e-6 and from 1e21 on (1e-7, 1e+21).
// -0 is written as 0. Returns false (and writes nothing) for NaN and infinities,
// which JSON cannot carry.
bool AppendNumber(std::string& out, double v);
void AppendInt(std::string& out, int64_t v);

// A JSON string with quotes. Control characters, '"' and '\' are escaped;
// invalid UTF-8 bytes become U+FFFD so that the text always reads back.
void AppendString(std::string& out, std::string_view s);

}  // namespace tandril::veltra::jsonwrite
