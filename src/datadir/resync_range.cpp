#include "datadir/resync_range.h"

#include <fmt/format.h>

#include <cctype>

#include "core/text.h"

namespace tandril::datadir {

namespace {

bool isoShape(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

Result<Time> parseISODate(std::string_view text) {
  // ParseTimeOrDate also takes full timestamps; a day range takes only days.
  if (!isoShape(text)) return Fail(fmt::format("parsing date {}: not in the form YYYY-MM-DD", Quote(text)));
  return ParseTimeOrDate(text);
}

Result<sqliteDayRange> dayRangeToSQLite(std::string_view from, std::string_view to) {
  auto f = parseISODate(from);
  if (!f) return FailWrap(f.error(), fmt::format("invalid from date {} (want YYYY-MM-DD)", Quote(from)));
  auto t = parseISODate(to);
  if (!t) return FailWrap(t.error(), fmt::format("invalid to date {} (want YYYY-MM-DD)", Quote(to)));
  using namespace std::chrono;
  return sqliteDayRange{FormatSQLite(*f), FormatSQLite(t->Add(hours(23) + minutes(59) + seconds(59)))};
}

Status ValidateResyncRange(std::string_view from, std::string_view to, const Time& now) {
  auto f = parseISODate(from);
  if (!f) return Fail(fmt::format("start date {} is not a date", Quote(from)));
  auto t = parseISODate(to);
  if (!t) return Fail(fmt::format("end date {} is not a date", Quote(to)));
  if (*t < *f) return Fail("the end date is before the start date");
  // Today counts by the calendar of the machine's time zone: the window fills in
  // today's local date, and just after midnight east of UTC that day has not yet begun in UTC.
  CivilTime today = Civil(now.Local());
  if (*t > FromCivil(today.year, today.month, today.day, 0, 0, 0, 0, 0)) return Fail("the end date is in the future");
  return {};
}

}  // namespace tandril::datadir
