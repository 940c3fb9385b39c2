/*
 * Offers the months and years of the history selection, picks its default and turns a selection
 * into a point in time. One table of English names serves both directions, so HorizonFromMonth can
 * read what DefaultHorizonMonth returns.
 */
#include "ui/wizard/horizon.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "core/text.h"

namespace tandril::ui {

const char* const EnglishMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

std::vector<std::string> YearOptions(const Time& now) {
  int year = Civil(now).year;
  std::vector<std::string> out;
  // Both ends are included: in 2024 the list runs from 2009 to 2024.
  for (int y = year - 15; y <= year; ++y) out.push_back(std::to_string(y));
  return out;
}

std::pair<std::string, std::string> DefaultHorizonMonth(const Time& now) {
  using namespace std::chrono;
  CivilTime c = Civil(now);
  // Twenty-four months back on the calendar; a day that month lacks runs over
  // into the next (29 February 2024 gives 1 March 2022).
  year_month ym = year{c.year} / month{static_cast<unsigned>(c.month)} - months{24};
  sys_days day = sys_days(ym / 1) + days{c.day - 1};
  year_month_day back{day};
  return {EnglishMonths[static_cast<unsigned>(back.month()) - 1], std::to_string(static_cast<int>(back.year()))};
}

Result<Time> HorizonFromMonth(std::string_view month, std::string_view year) {
  int m = 0;
  for (int i = 0; i < 12; ++i)
    if (month == EnglishMonths[i]) m = i + 1;
  // The comparison is exact, so "may" or an empty text matches no name and leaves m at 0.
  if (m == 0) return Fail(fmt::format("unknown month {}", Quote(month)));
  int y = 0;
  auto [end, ec] = std::from_chars(year.data(), year.data() + year.size(), y);
  if (ec == std::errc::result_out_of_range)
    return Fail(fmt::format("invalid year {}: value out of range", Quote(year)));
  // from_chars stops at the first character that is no digit: "2024x" yields 2024 without an
  // error, and only the end position shows the rest.
  if (ec != std::errc() || end != year.data() + year.size() || year.empty())
    return Fail(fmt::format("invalid year {}: not a whole number", Quote(year)));
  return FromCivil(y, m, 1, 0, 0, 0, 0, 0);
}

}  // namespace tandril::ui
