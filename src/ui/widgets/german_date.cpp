/*
 * Converts between typed German dates, ISO text and local midnights, and lays out a month for the
 * calendar. Typed text passes through one strict parser, which takes it apart from the left and
 * then checks the result against the real calendar. The optional variants add "no date" as a valid
 * value of its own, apart from a failure.
 */
#include "ui/widgets/german_date.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "core/text.h"
#include "ui/widgets/text_parse.h"

namespace tandril::ui {

const char* const GermanMonths[12] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
const char* const GermanWeekdays[7] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

namespace {

// Reads min..max digits; advances `s`.
std::optional<int> digits(std::string_view& s, size_t min, size_t max) {
  // Stops at the maximum even if more digits follow; the caller's next step then fails on the
  // rest. On failure the text is left unconsumed.
  size_t n = 0;
  int v = 0;
  while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
  if (n < min) return std::nullopt;
  s.remove_prefix(n);
  return v;
}

bool dot(std::string_view& s) {
  if (s.empty() || s.front() != '.') return false;
  s.remove_prefix(1);
  return true;
}

// Day and month of one or two digits, the year of four: this covers both the
// short form (1.2.2024) and DD.MM.YYYY.
std::optional<std::chrono::year_month_day> parse(std::string_view s) {
  auto d = digits(s, 1, 2);
  if (!d || !dot(s)) return std::nullopt;
  auto m = digits(s, 1, 2);
  if (!m || !dot(s)) return std::nullopt;
  auto y = digits(s, 4, 4);
  // Leftover text is refused, so "1.2.20245" fails: the year takes 2024 and the 5 remains.
  if (!y || !s.empty()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                  std::chrono::day{static_cast<unsigned>(*d)}};
  // The digit counts alone would let 31.02.2024 or month 0 through.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

Result<std::string> ParseGermanDate(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return Fail("enter a date as DD.MM.YYYY");
  auto ymd = parse(text);
  if (!ymd) return Fail(fmt::format("{} is not a date in the form DD.MM.YYYY", Quote(text)));
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd->year()), static_cast<unsigned>(ymd->month()),
                     static_cast<unsigned>(ymd->day()));
}

Result<std::optional<Time>> ParseOptionalGermanDate(std::string_view text) {
  // A success that holds no date, so blank input is not reported as an error.
  if (TrimSpace(text).empty()) return std::optional<Time>();
  auto iso = ParseGermanDate(text);
  if (!iso) return Fail(iso.error());
  int y = std::stoi(iso->substr(0, 4)), m = std::stoi(iso->substr(5, 2)), d = std::stoi(iso->substr(8, 2));
  return std::optional<Time>(LocalMidnight(y, m, d));
}

std::string FormatOptionalGermanDate(const std::optional<Time>& date) {
  if (!date) return {};
  // The conversion to local time comes first, since a local midnight east of UTC still belongs to
  // the previous day in UTC.
  CivilTime c = Civil(date->Local());
  return fmt::format("{:02}.{:02}.{:04}", c.day, c.month, c.year);
}

Time LocalMidnight(int year, int month, int day) {
  std::tm tm{};
  // mktime counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;  // the zone's own rule for that day
  std::time_t t = std::mktime(&tm);
  return FromUnix(t).Local();
}

std::vector<int> MonthGrid(int year, int month) {
  using namespace std::chrono;
  year_month ym{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}};
  // Expects a month from 1 to 12. The encoding counts from Sunday as 0.
  unsigned sundayBased = weekday{sys_days{ym / 1}}.c_encoding();
  unsigned last = static_cast<unsigned>((ym / std::chrono::last).day());
  // Adding 6 modulo 7 shifts the count to Monday as 0. March 2024 starts on a Friday: (5 + 6) % 7
  // gives 4 empty cells. A month starting on Sunday gets 6.
  std::vector<int> cells((sundayBased + 6) % 7, 0);
  for (unsigned d = 1; d <= last; ++d) cells.push_back(static_cast<int>(d));
  return cells;
}

}  // namespace tandril::ui
