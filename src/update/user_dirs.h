// Per-user folders of the system.
#pragma once

#include <string>

namespace tandril::update {

// The user's roaming configuration directory (APPDATA on Windows,
// XDG_CONFIG_HOME or ~/.config elsewhere), or empty text when unknown.
std::string UserConfigDir();

}  // namespace tandril::update
