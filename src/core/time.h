// Points in time that keep the UTC offset they were decoded with (so that they
// print back as they came), and the time and duration texts of the system.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril {

using Duration = std::chrono::nanoseconds;

struct Time {
  std::chrono::sys_time<std::chrono::nanoseconds> utc{};  // the instant
  int offsetSeconds = 0;                                  // wall clock = utc + offset

  bool IsZero() const { return utc.time_since_epoch().count() == 0 && offsetSeconds == 0; }
  int64_t Unix() const;  // whole seconds, floored
  // Same instant and same offset.
  bool Identical(const Time& o) const { return utc == o.utc && offsetSeconds == o.offsetSeconds; }
  Time In(int offsetSeconds) const { return Time{utc, offsetSeconds}; }
  Time UTC() const { return Time{utc, 0}; }
  Time Local() const;  // the same instant in the machine's local offset
  // Both saturate at the largest span 64 bits of nanoseconds hold (292 years):
  // two times read from a file may lie further apart than that.
  Time Add(Duration d) const;
  Duration Sub(const Time& o) const;
  std::chrono::system_clock::time_point SystemTime() const;

  // Instants compare; the offset does not take part.
  friend bool operator==(const Time& a, const Time& b) { return a.utc == b.utc; }
  friend auto operator<=>(const Time& a, const Time& b) { return a.utc <=> b.utc; }
};

Time FromUnix(int64_t seconds, int64_t nanos = 0);
Time FromSystem(std::chrono::system_clock::time_point tp);  // UTC offset
Time NowUTC();
Time NowLocal();
// The local offset (seconds east of UTC) in force at the given instant.
int LocalOffsetAt(std::chrono::sys_seconds instant);

// RFC 3339: "2024-05-01T13:04:05.123+02:00" or "...Z". Fractional seconds up to 9 digits.
Result<Time> ParseRFC3339(std::string_view text);
// RFC 3339, or a plain date "2024-05-01" read as midnight UTC.
Result<Time> ParseTimeOrDate(std::string_view text);
// Whole seconds, offset as decoded ("Z" for zero).
std::string FormatRFC3339(const Time& t);
// Fractional seconds up to nanoseconds with trailing zeros dropped.
std::string FormatRFC3339Nano(const Time& t);
// Fixed three fractional digits (2024-05-01T13:04:05.000+02:00).
std::string FormatRFC3339Milli(const Time& t);

// SQLite's own UTC text: "YYYY-MM-DD HH:MM:SS".
std::string FormatSQLite(const Time& t);
// Reads SQLite text (optionally with fractional seconds) as UTC, or RFC 3339.
Result<Time> ParseSQLite(std::string_view text);

// Calendar parts of the wall clock at the time's offset.
struct CivilTime {
  int year, month, day, hour, minute, second;
  int64_t nanos;
};
CivilTime Civil(const Time& t);
// A wall-clock time at a fixed offset.
Time FromCivil(int year, int month, int day, int hour, int minute, int second, int64_t nanos, int offsetSeconds);

// Duration texts: decimal numbers each followed by a unit (h, m, s, ms, us, µs, ns),
// an optional sign; "0" alone is zero. 30m, 1h, 1h0m0s, 1.5h, 500ms.
Result<Duration> ParseDuration(std::string_view text);
// The full form: 1h0m0s, 1m30s, 1.5s, 500ms, 0s.
std::string FormatDuration(Duration d);

}  // namespace tandril
