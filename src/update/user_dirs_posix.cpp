#include "platform/env.h"
#include "update/user_dirs.h"

namespace tandril::update {

std::string UserConfigDir() {
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (auto xdg = platform::GetEnv("XDG_CONFIG_HOME"); !xdg.empty() && xdg[0] == '/') return xdg;
  if (auto home = platform::GetEnv("HOME"); !home.empty()) return platform::JoinPath(home, ".config");
  return {};
}

}  // namespace tandril::update
