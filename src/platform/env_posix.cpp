/*
 * Looks up variables and joins paths as text, without touching the disk.
 */
#include <cstdlib>

#include "platform/env.h"

namespace tandril::platform {

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Without this, a relative b would turn into an absolute path.
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  out += b;
  return out;
}

}  // namespace tandril::platform
