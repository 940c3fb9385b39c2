// Day ranges of the operator's re-export and resync commands: their check (also
// used by the resync window before it writes the command) and their bounds in
// the store's text form.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"

namespace tandril::datadir {

// A day in ISO form (YYYY-MM-DD, nothing else) as midnight UTC.
Result<Time> parseISODate(std::string_view text);

// Bounds compared with order_hashes.jtl_created_at: the first day at 00:00:00
// and the last day at 23:59:59.
struct sqliteDayRange {
  std::string from;
  std::string to;
};
Result<sqliteDayRange> dayRangeToSQLite(std::string_view from, std::string_view to);

// Both days must be dates, the last not before the first and not after the day
// of `now` in the machine's time zone.
// One day (from equal to to) is a valid range.
Status ValidateResyncRange(std::string_view from, std::string_view to, const Time& now);

}  // namespace tandril::datadir
