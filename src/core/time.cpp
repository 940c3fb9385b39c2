/*
 * Converts between instants, calendar fields and texts, and adds or subtracts times with clamping
 * instead of wrapping. An instant is UTC nanoseconds since 1970 with its offset kept beside it, so
 * Civil adds the offset before splitting into fields and FromCivil takes it off again. The
 * timestamp parsers check the shape of the text, then the field ranges, and finish in
 * fromCivilChecked, which tests the year before nanoseconds are computed. The timestamp formatters
 * go the other way through Civil. Duration texts take a separate path that involves neither
 * calendar nor offset.
 */
#include "core/time.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>
#include <limits>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace tandril {

using namespace std::chrono;

namespace {

// The builtins report overflow through their return value, where a plain signed sum would be
// undefined.
int64_t saturated(int64_t a, int64_t b, bool subtract) {
  int64_t r;
  if (!(subtract ? __builtin_sub_overflow(a, b, &r) : __builtin_add_overflow(a, b, &r))) return r;
  // Overflow: the result has the sign b has when added (the opposite one when subtracted).
  return (b < 0) != subtract ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

Time Time::Add(Duration d) const {
  return Time{sys_time<nanoseconds>(nanoseconds(saturated(utc.time_since_epoch().count(), d.count(), false))),
              offsetSeconds};
}

Duration Time::Sub(const Time& o) const {
  return Duration(saturated(utc.time_since_epoch().count(), o.utc.time_since_epoch().count(), true));
}

// Floor matters before 1970: half a second before the epoch gives -1, where a truncating cast
// would give 0.
int64_t Time::Unix() const { return floor<seconds>(utc).time_since_epoch().count(); }

// The offset is looked up for this instant, not for now, so a summer time keeps its summer offset
// when converted in winter.
Time Time::Local() const { return Time{utc, LocalOffsetAt(floor<seconds>(utc))}; }

system_clock::time_point Time::SystemTime() const { return time_point_cast<system_clock::duration>(utc); }

// The sum is formed in 64-bit nanoseconds, so s must stay within about 9.2 billion seconds of
// 1970.
Time FromUnix(int64_t s, int64_t ns) { return Time{sys_time<nanoseconds>(seconds(s) + nanoseconds(ns)), 0}; }

Time FromSystem(system_clock::time_point tp) { return Time{time_point_cast<nanoseconds>(tp), 0}; }

Time NowUTC() { return FromSystem(system_clock::now()); }

Time NowLocal() { return NowUTC().Local(); }

int LocalOffsetAt(sys_seconds instant) {
  std::time_t tt = instant.time_since_epoch().count();
#ifdef _WIN32
  // Windows' own zone rules for that year. The C runtime has no tm_gmtoff and
  // would follow a TZ variable in its own syntax instead of the system zone.
  constexpr int64_t epochDiff = 11644473600;  // 1601-01-01 to 1970-01-01, seconds
  ULARGE_INTEGER u{};
  // A FILETIME counts 100 ns steps, hence ten million to the second.
  u.QuadPart = static_cast<ULONGLONG>((tt + epochDiff) * 10000000);
  FILETIME ft{u.LowPart, u.HighPart}, localFt{};
  SYSTEMTIME utcSt{}, localSt{};
  TIME_ZONE_INFORMATION tzi{};
  // A null zone means the system's current one. If one of the four calls fails, the offset falls
  // back to 0, which is UTC.
  if (!FileTimeToSystemTime(&ft, &utcSt) || !GetTimeZoneInformationForYear(utcSt.wYear, nullptr, &tzi) ||
      !SystemTimeToTzSpecificLocalTime(&tzi, &utcSt, &localSt) || !SystemTimeToFileTime(&localSt, &localFt))
    return 0;
  ULARGE_INTEGER l{};
  l.LowPart = localFt.dwLowDateTime;
  l.HighPart = localFt.dwHighDateTime;
  // Local minus UTC is positive east of Greenwich: two hours ahead is 72000000000 steps, which
  // gives 7200.
  return static_cast<int>((static_cast<int64_t>(l.QuadPart) - static_cast<int64_t>(u.QuadPart)) / 10000000);
#else
  std::tm tm{};
  localtime_r(&tt, &tm);
  // tm_gmtoff already includes daylight saving time where it is in force.
  return static_cast<int>(tm.tm_gmtoff);
#endif
}

CivilTime Civil(const Time& t) {
  auto wall = t.utc + seconds(t.offsetSeconds);
  // Floor, not truncation, keeps the rest of the day non-negative: 1 ns before 1970 falls on
  // 1969-12-31 with 23:59:59.999999999 left over, not on 1970-01-01 with a negative time.
  auto day = floor<days>(wall);
  year_month_day ymd{day};
  auto rest = wall - day;
  auto h = duration_cast<hours>(rest);
  rest -= h;
  auto m = duration_cast<minutes>(rest);
  rest -= m;
  auto s = duration_cast<seconds>(rest);
  rest -= s;
  return CivilTime{int(ymd.year()),
                   int(unsigned(ymd.month())),
                   int(unsigned(ymd.day())),
                   int(h.count()),
                   int(m.count()),
                   int(s.count()),
                   rest.count()};
}

// Checks nothing: the caller must pass a real date whose nanosecond count fits 64 bits. Parsed
// text therefore comes here through fromCivilChecked.
Time FromCivil(int y, int mo, int d, int h, int mi, int s, int64_t ns, int off) {
  // The type day is written with its full namespace because the variable being declared here
  // already hides the short name.
  auto day = sys_days{year{y} / month{unsigned(mo)} / ::std::chrono::day{unsigned(d)}};
  auto wall = sys_time<nanoseconds>(day) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
  // The offset is taken off to reach UTC: 13:04 at +02:00 (7200) is stored as 11:04.
  return Time{wall - seconds(off), off};
}

namespace {

// Reads exactly n digits and does its own bounds check; out is untouched on failure. The callers
// ask for 2 or 4 digits, so the int cannot overflow.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// m must be 1 to 12, since it indexes the table. Century years are leap only when divisible by
// 400: February has 28 days in 1900 and 29 in 2000.
int daysIn(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return d[m - 1];
}

std::string offsetText(int off) {
  if (off == 0) return "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is split off first so that the divisions see a positive number: -19800 becomes
  // "-05:30".
  int a = off < 0 ? -off : off;
  return fmt::format("{}{:02}:{:02}", sign, a / 3600, (a / 60) % 60);
}

std::string format(const Time& t, int fracMode) {  // 0 none, 1 trimmed nanos, 2 millis
  auto c = Civil(t);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (fracMode == 1 && c.nanos != 0) {
    // Padding to nine digits keeps the leading zeros that give the fraction its value: 5000000
    // becomes "005000000" and then ".005".
    std::string f = fmt::format("{:09}", c.nanos);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.' + f;
  } else if (fracMode == 2) {
    // Cuts rather than rounds, so 999999999 ns prints as ".999" and never carries into the
    // seconds.
    out += fmt::format(".{:03}", c.nanos / 1000000);
  }
  return out + offsetText(t.offsetSeconds);
}

// A Time holds nanoseconds since 1970 in 64 bits: 1677-09-21 to 2262-04-11.
// Years outside the whole years within are refused rather than wrapped; the
// zero time 0001-01-01T00:00:00Z, which servers send for "no time", reads as
// the zero Time, as a missing time does.
constexpr int minYear = 1678, maxYear = 2261;

// Expects month, day, time and offset already checked; s serves the error message alone. The
// result is the zero Time for year 1, which equals 1970-01-01T00:00:00Z.
Result<Time> fromCivilChecked(std::string_view s, int y, int mo, int d, int h, int mi, int se, int64_t ns, int off) {
  // Whole years leave room for the offset: 1678-01-01T00:00:00 at +23:59 lands on 1677-12-31,
  // still inside the 64-bit range.
  if (y >= minYear && y <= maxYear) return FromCivil(y, mo, d, h, mi, se, ns, off);
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && se == 0 && ns == 0 && off == 0) return Time{};
  return Fail(fmt::format("parsing time \"{}\": year out of range", s));
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("parsing time \"{}\": not an RFC 3339 time", s)); };
  int y, mo, d, h, mi, se;
  // The length test must come before the first s[...] access. The shortest valid text,
  // "2024-05-01T13:04:05Z", has 20 characters.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return bad();
  // The month is tested before daysIn uses it as an index. Parsed digits are never negative, so
  // the clock fields need upper limits alone; a leap second (60) is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo) || h > 23 || mi > 59 || se > 59)
    return Fail(fmt::format("parsing time \"{}\": field out of range", s));
  size_t pos = 19;
  int64_t ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit is worth 100 ms: ".123" adds 100000000, 20000000 and 3000000 to make
    // 123000000.
    int64_t scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are consumed but not counted, so longer fractions are cut to the
      // nanosecond.
      if (pos - start < 9) {
        ns += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return bad();
  }
  int off = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The two hour digits may be the last characters, so the colon's position is checked before it
    // is read.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return bad();
    if (oh > 23 || om > 59) return Fail(fmt::format("parsing time \"{}\": time zone offset out of range", s));
    off = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  // Text left over after the zone makes the whole input invalid.
  if (pos != s.size()) return bad();
  return fromCivilChecked(s, y, mo, d, h, mi, se, ns, off);
}

Result<Time> ParseTimeOrDate(std::string_view s) {
  int y, mo, d;
  // A text of another shape falls through to the full parser, so its error is the RFC 3339 one; a
  // well-shaped date with a bad month or day fails here.
  if (s.size() == 10 && digits(s, 0, 4, y) && s[4] == '-' && digits(s, 5, 2, mo) && s[7] == '-' && digits(s, 8, 2, d)) {
    if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo))
      return Fail(fmt::format("parsing time \"{}\": field out of range", s));
    return fromCivilChecked(s, y, mo, d, 0, 0, 0, 0, 0);
  }
  return ParseRFC3339(s);
}

std::string FormatRFC3339(const Time& t) { return format(t, 0); }
std::string FormatRFC3339Nano(const Time& t) { return format(t, 1); }
std::string FormatRFC3339Milli(const Time& t) { return format(t, 2); }

std::string FormatSQLite(const Time& t) {
  // Moves to UTC first because the text carries no zone, and ParseSQLite reads it back as UTC.
  auto c = Civil(t.UTC());
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

Result<Time> ParseSQLite(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  // A T in place of the space marks RFC 3339 text, which must then also carry a zone.
  if (s.size() >= 19 && s[10] == 'T') return ParseRFC3339(s);
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d))
    return Fail(fmt::format("parsing time \"{}\": not a SQLite time", s));
  size_t pos = 10;
  int64_t ns = 0;
  // A bare date skips this block and means midnight; once there is more, the full time down to the
  // seconds is required.
  if (s.size() > 10) {
    if (s.size() < 19 || s[10] != ' ' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, se))
      return Fail(fmt::format("parsing time \"{}\": not a SQLite time", s));
    pos = 19;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      int64_t scale = 100000000;
      while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        ns += (s[pos] - '0') * scale;
        // After nine digits the scale reaches 0, so further digits add nothing.
        scale /= 10;
        ++pos;
      }
    }
    if (pos != s.size()) return Fail(fmt::format("parsing time \"{}\": not a SQLite time", s));
  }
  if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo) || h > 23 || mi > 59 || se > 59)
    return Fail(fmt::format("parsing time \"{}\": field out of range", s));
  return fromCivilChecked(s, y, mo, d, h, mi, se, ns, 0);
}

Result<Duration> ParseDuration(std::string_view text) {
  auto bad = [&] { return Fail(fmt::format("time: invalid duration \"{}\"", text)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "-0" and "+0" count as zero too. Other numbers need a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return bad();
  long double total = 0;
  // One pass takes one number with its unit: "1h30m" adds 3600e9 and then 30 times 60e9, giving
  // 5400000000000 ns.
  while (!s.empty()) {
    size_t i = 0;
    long double v = 0;
    bool any = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 10 + (s[i] - '0');
      ++i;
      any = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        any = true;
      }
    }
    // One digit on either side of the point is enough: ".5s" and "5.s" pass, ".s" does not.
    if (!any) return bad();
    size_t u = i;
    while (u < s.size() && !std::isdigit(static_cast<unsigned char>(s[u])) && s[u] != '.') ++u;
    // The unit runs to the next digit or point and is compared whole, so "ms" is not taken for
    // "m".
    std::string_view unit = s.substr(i, u - i);
    long double mult;
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      mult = 1e3L;
    else if (unit == "ms")
      mult = 1e6L;
    else if (unit == "s")
      mult = 1e9L;
    else if (unit == "m")
      mult = 60e9L;
    else if (unit == "h")
      mult = 3600e9L;
    else if (unit.empty())
      return Fail(fmt::format("time: missing unit in duration \"{}\"", text));
    else
      return Fail(fmt::format("time: unknown unit \"{}\" in duration \"{}\"", unit, text));
    total += v * mult;
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return bad();
    s.remove_prefix(u);
  }
  // Adding a half rounds to the nearest nanosecond, as decimal fractions are not exact in binary
  // and could end just below the whole number. The total is non-negative here; the sign follows
  // afterwards.
  auto n = static_cast<int64_t>(total + 0.5L);
  return Duration(neg ? -n : n);
}

std::string FormatDuration(Duration d) {
  int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  // The smallest int64_t has no positive counterpart, so one is added before negating and again
  // after: -5 gives 4, then 5.
  uint64_t u = neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  auto frac = [](uint64_t value, int prec) {
    // value in units of 10^-prec; prints whole.fraction with trailing zeros dropped
    uint64_t p = 1;
    for (int i = 0; i < prec; ++i) p *= 10;
    std::string out = std::to_string(value / p);
    std::string f = fmt::format("{:0{}}", value % p, prec);
    while (!f.empty() && f.back() == '0') f.pop_back();
    if (!f.empty()) out += '.' + f;
    return out;
  };
  std::string out;
  // Below one second a single unit is used: 1500 ns prints as "1.5µs" and 1500000 as "1.5ms".
  if (u < 1000000000ULL) {
    if (u < 1000)
      out = std::to_string(u) + "ns";
    else if (u < 1000000)
      out = frac(u, 3) + "\xC2\xB5s";
    else
      out = frac(u, 6) + "ms";
  } else {
    // From one second on, 90500000000 ns splits into 1 minute and 30500000000 ns, printed as
    // "1m30.5s".
    uint64_t secNanos = u % 60000000000ULL;
    uint64_t mins = u / 60000000000ULL;
    out = frac(secNanos, 9) + "s";
    if (mins > 0) {
      uint64_t h = mins / 60;
      // Built from the right, and minutes are written even when 0 so that an hour reads "1h0m0s".
      out = std::to_string(mins % 60) + "m" + out;
      if (h > 0) out = std::to_string(h) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace tandril
