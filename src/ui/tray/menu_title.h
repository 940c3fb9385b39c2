// Menu items of the tray hold one line of modest length: long texts (errors,
// status lines) are cut to their first sentence or to a word boundary.
#pragma once

#include <string>
#include <string_view>

namespace tandril::ui {

// At most 52 characters (code points), on one line.
std::string TruncateMenuTitle(std::string_view text);

}  // namespace tandril::ui
