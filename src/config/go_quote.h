// Double-quoted text with escapes, as operator messages print names (%q).
#pragma once

#include <string>
#include <string_view>

namespace tandril::config {

// "a\tb" -> "\"a\\tb\"": \" \\ \a \b \f \n \r \t \v, other control and
// invisible characters as \xNN, \uNNNN or \UNNNNNNNN, bytes that are not UTF-8
// as \xNN; printable characters, including non-ASCII letters, stay as they are.
std::string Quote(std::string_view text);

}  // namespace tandril::config
