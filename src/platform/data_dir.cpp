/*
 * Computes the data folder's path as text; nothing is created here.
 */
#include "platform/env.h"

namespace tandril::platform {

std::string DataDirFromEnvironment() {
  std::string base = GetEnv("PROGRAMDATA");
  if (base.empty()) base = ".";
  return JoinPath(base, "Tandril");
}

}  // namespace tandril::platform
