/*
 * Turns intervals into labels for a choice list and labels back into intervals. The list is built
 * from fixed presets plus the configured interval, and the parser accepts the wording that the
 * labels use.
 */
#include "ui/widgets/intervals.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "ui/widgets/text_parse.h"

namespace tandril::ui {

namespace {

using namespace std::chrono_literals;

constexpr Duration presets[] = {15min, 30min, 1h, 2h, 4h, 8h, 12h, 24h};

}  // namespace

std::string IntervalLabel(Duration d) {
  if (d <= Duration::zero()) d = 1h;
  if (d < 1h) return fmt::format("{} minutes", std::chrono::duration_cast<std::chrono::minutes>(d).count());
  if (d == 1h) return "1 hour";
  // Exactly one hour was handled above, so the plural is right for whole hours here.
  if (d % 1h == Duration::zero()) return fmt::format("{} hours", d / 1h);
  // Other lengths are shown with one decimal: 90 minutes becomes "1.5 hours".
  std::string hours = fmt::format("{:.1f}", std::chrono::duration<double, std::ratio<3600>>(d).count());
  if (hours.ends_with(".0")) hours.resize(hours.size() - 2);
  return hours + " hours";
}

std::optional<Duration> ParseIntervalLabel(std::string_view text) {
  text = TrimSpace(text);
  auto number = LeadingNumber(text);
  if (!number) return std::nullopt;
  std::string_view rest = text.substr(number->length);
  // The word must be set apart from the number, and is the next run of non-space.
  if (rest.empty() || !IsSpace(rest.front())) return std::nullopt;
  rest = TrimSpace(rest);
  // With no space after the word, find_first_of returns npos, and the minimum turns that into the
  // rest of the text.
  std::string_view word = rest.substr(0, std::min(rest.size(), rest.find_first_of(" \t\n\r\v\f")));
  double unitSeconds = 0;
  // A prefix test accepts both singular and plural.
  if (word.starts_with("minute"))
    unitSeconds = 60;
  else if (word.starts_with("hour"))
    unitSeconds = 3600;
  else
    return std::nullopt;
  // Computed in fractional seconds so that "1.5 hours" becomes 5400 seconds.
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(number->value * unitSeconds));
}

std::vector<std::string> IntervalOptions(Duration current) {
  std::vector<Duration> ds(std::begin(presets), std::end(presets));
  // Zero and negative values are left out because their label would repeat "1 hour". A current
  // value of 45 minutes is added and sorted in between 30 minutes and 1 hour.
  if (current > Duration::zero() && std::find(ds.begin(), ds.end(), current) == ds.end()) {
    ds.push_back(current);
    std::sort(ds.begin(), ds.end());
  }
  std::vector<std::string> labels;
  labels.reserve(ds.size());
  for (Duration d : ds) labels.push_back(IntervalLabel(d));
  return labels;
}

}  // namespace tandril::ui
