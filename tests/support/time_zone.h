// The local time zone of a test. POSIX systems follow the TZ variable. Windows
// takes its zone from the system, which Wine derives from TZ when the test process
// starts: the Windows test runs set TZ for the binaries that need a zone.
#pragma once

#include <optional>
#include <string>

namespace tandril::testing {

// Makes tz (an IANA name such as "Europe/Berlin") the local zone of this process.
void SetTimeZone(const char* tz);

// The zone for the life of a value; the previous one afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace tandril::testing
