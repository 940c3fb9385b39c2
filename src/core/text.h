// Small text helpers every module uses: white space and quoting names the way
// operator messages print them.
#pragma once

#include <string>
#include <string_view>

namespace tandril {

// ASCII white space: blank, tab, line breaks, vertical tab, form feed.
bool IsSpace(char c);
// Without surrounding ASCII white space.
std::string_view TrimSpace(std::string_view s);
// Equal when ASCII letters are compared without their case.
bool EqualsIgnoringASCIICase(std::string_view a, std::string_view b);

// "a\tb" -> "\"a\\tb\"": \" \\ \a \b \f \n \r \t \v, other control and
// invisible characters as \xNN, \uNNNN or \UNNNNNNNN, bytes that are not UTF-8
// as \xNN; printable characters, including non-ASCII letters, stay as they are.
std::string Quote(std::string_view text);

}  // namespace tandril
