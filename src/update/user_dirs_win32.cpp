#include "platform/env.h"
#include "update/user_dirs.h"

namespace tandril::update {

std::string UserConfigDir() { return platform::GetEnv("APPDATA"); }

}  // namespace tandril::update
