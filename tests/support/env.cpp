/*
 * Swaps one environment variable of the process in the constructor and puts it back in the
 * destructor, so nested values for the same name must end in reverse order.
 */
#include "support/env.h"

#include <cstdlib>

namespace tandril::testing {

namespace {

void Set(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

void Unset(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");  // an empty value removes the variable there
#else
  ::unsetenv(name);
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Copied before the change, since a later setenv or unsetenv may invalidate the pointer from
  // getenv.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    Set(name, *value);
  else
    Unset(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    Set(name_.c_str(), *old_);
  else
    Unset(name_.c_str());
}

}  // namespace tandril::testing
