// Dates as German users type them (1.2.2024, 01.02.2024), and the month layout
// of the date picker's calendar.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::ui {

// "Januar" … "Dezember" and the weekday heads "Mo" … "So" (the week starts on Monday).
extern const char* const GermanMonths[12];
extern const char* const GermanWeekdays[7];

// The date as ISO text (YYYY-MM-DD).
Result<std::string> ParseGermanDate(std::string_view text);
// Empty text is no date; otherwise midnight of that day in the local time zone.
Result<std::optional<Time>> ParseOptionalGermanDate(std::string_view text);
// DD.MM.YYYY in the local time zone; no date gives empty text.
std::string FormatOptionalGermanDate(const std::optional<Time>& date);

// Midnight of a calendar day in the local time zone.
Time LocalMidnight(int year, int month, int day);

// Zeros for the empty cells before the first in a Monday-first week, then 1 … the
// number of days in the month.
std::vector<int> MonthGrid(int year, int month);

}  // namespace tandril::ui
