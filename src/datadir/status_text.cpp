/*
 * Words a status record and an import estimate as single lines of display text. The sync lines and
 * the progress line share Thousands for their counts, and percentages come from Progress::Percent
 * so that rounding follows one rule. DescribeImportCost turns orders into requests, requests into
 * a duration, and passes that through HumanEstimate. The functions depend on their arguments alone
 * and can be called in any order.
 */
#include "datadir/status_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace tandril::datadir {

namespace {
constexpr std::string_view middleDot = "\u00b7";
constexpr std::string_view ellipsis = "\u2026";
}  // namespace

std::string Thousands(int64_t n) {
  std::string digits = std::to_string(n);
  // The minus sign would be counted as a digit below, turning -123 into "-.123".
  if (n < 0) return digits;
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A dot goes where the digits still to come are a multiple of three: for 1234567 before index
    // 1 (six left) and index 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

std::string SyncedLine(const SyncStatus& s) {
  if (s.HistoryFrom) {
    auto c = Civil(*s.HistoryFrom);
    return fmt::format("Synced to Veltra: {} orders since {:02}.{:02}.{:04}", Thousands(s.SentToVeltra), c.day, c.month,
                       c.year);
  }
  return fmt::format("Synced to Veltra: {} orders (full history)", Thousands(s.SentToVeltra));
}

std::string LastSyncLine(const SyncStatus& s) {
  if (!s.LastSyncTime) return "Last Sync: Never";
  auto c = Civil(*s.LastSyncTime);
  std::string when =
      fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  if (s.LastSyncCount == 0) return fmt::format("Last Sync: {} {} no changes", when, middleDot);
  if (s.LastSyncCount == 1) return fmt::format("Last Sync: {} {} 1 order", when, middleDot);
  return fmt::format("Last Sync: {} {} {} orders", when, middleDot, Thousands(s.LastSyncCount));
}

// Starts with a space so that it can be appended directly to another line.
std::string JTLTotalSuffix(const SyncStatus& s) {
  if (s.JTLTotal <= 0) return "";
  return fmt::format(" {} {} orders in JTL", middleDot, Thousands(s.JTLTotal));
}

std::string ProgressLine(std::string_view phase, int64_t done, int64_t total) {
  if (total <= 0) {
    if (done <= 0) return fmt::format("{}{}", phase, ellipsis);
    return fmt::format("{}: {} so far", phase, Thousands(done));
  }
  // A temporary Progress lends its percent rule: 999 of 1000 shows 99%, not 100%.
  return fmt::format("{}: {} of {} ({}%)", phase, Thousands(done), Thousands(total),
                     Progress{std::string(phase), done, total}.Percent());
}

std::string HumanEstimate(Duration d) {
  using namespace std::chrono;
  if (d < 60s) return "under a minute";
  // Cut to full minutes, so 8m 59s is "about 8 minutes".
  if (d < 1h) return fmt::format("about {} minutes", duration_cast<minutes>(d).count());
  const double hours = duration<double, std::ratio<3600>>(d).count();
  // From ten hours on minutes no longer matter: 10h 30m rounds to 11 hours.
  if (d >= 10h) return fmt::format("about {} hours", static_cast<int64_t>(std::round(hours)));
  const double mins = duration<double, std::ratio<60>>(d).count();
  // Rounded to five minutes before splitting, so a carry reaches the hours: 63 minutes become 65,
  // "1h 5m", and 118 become 120, "2 hours".
  const auto rounded = static_cast<int64_t>(std::round(mins / 5)) * 5;
  if (rounded % 60 == 0) return fmt::format("about {} hours", rounded / 60);
  return fmt::format("about {}h {}m", rounded / 60, rounded % 60);
}

std::string ShortestNumber(double v) {
  // NaN and infinity have no exponent, which the parsing below needs to find.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Shortest round-trip digits; exponent form when the exponent is below -4 or at least 6.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  // Scientific form is made first just to read the exponent: 2.5 gives "2.5e+00", so 0 and fixed
  // form, while 1000000 gives 6 and stays "1e+06".
  int exp = std::stoi(s.substr(s.find('e') + 1));
  if (exp < -4 || exp >= 6) return s;
  auto fix = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fix.ptr);
}

std::string DescribeImportCost(int64_t orderCount, int batchSize, double requestsPerSecond) {
  if (orderCount <= 0) return "No orders in this period, nothing to import.";
  const int64_t batch = batchSize <= 0 ? defaultEstimatePageSize : batchSize;
  // Rounds up without adding to orderCount first, which could overflow near the largest value.
  const int64_t pages = orderCount / batch + (orderCount % batch != 0 ? 1 : 0);
  const double rps = requestsPerSecond > 0 ? requestsPerSecond : 5;
  // One request per order plus one per page: 2500 orders in pages of 1000 make 2503 requests, at 5
  // per second about 500 seconds, "about 8 minutes".
  const double seconds = static_cast<double>(orderCount + pages) / rps;
  // A tiny rate gives a time beyond what a duration holds: keep it at the largest one.
  const double maxSeconds = static_cast<double>(std::numeric_limits<Duration::rep>::max()) / 1e9;
  // The limit is tested before the cast, because converting a double beyond the integer's range is
  // undefined.
  const Duration d = seconds >= maxSeconds ? Duration::max() : Duration(static_cast<int64_t>(seconds * 1e9));
  return fmt::format("{} orders, {} at {} requests/second.", Thousands(orderCount), HumanEstimate(d),
                     ShortestNumber(requestsPerSecond));
}

}  // namespace tandril::datadir
