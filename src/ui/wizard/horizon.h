// The history-horizon choice of the setup wizard: a month and a year.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::ui {

// "January" … "December".
extern const char* const EnglishMonths[12];

// The sixteen years up to the current one, ascending.
std::vector<std::string> YearOptions(const Time& now);
// The month 24 months before now: its English name and its year as text.
std::pair<std::string, std::string> DefaultHorizonMonth(const Time& now);
// The first day of that month, 00:00 UTC.
Result<Time> HorizonFromMonth(std::string_view month, std::string_view year);

}  // namespace tandril::ui
