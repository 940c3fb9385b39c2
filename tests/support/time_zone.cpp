/*
 * Changes TZ for the whole process and has the C library read it again; a scoped value keeps the
 * earlier setting, nullopt if there was none, and applies it at its end.
 */
#include "support/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace tandril::testing {

namespace {

void apply(const std::optional<std::string>& tz) {
  if (tz) {
#ifdef _WIN32
    ::_putenv_s("TZ", tz->c_str());
#else
    ::setenv("TZ", tz->c_str(), 1);
#endif
  } else {
#ifdef _WIN32
    ::_putenv_s("TZ", "");
#else
    ::unsetenv("TZ");
#endif
  }
#ifdef _WIN32
  ::_tzset();
#else
  ::tzset();
#endif
}

}  // namespace

void SetTimeZone(const char* tz) { apply(std::string(tz)); }

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  SetTimeZone(tz);
}

ScopedTimeZone::~ScopedTimeZone() { apply(old_); }

}  // namespace tandril::testing
