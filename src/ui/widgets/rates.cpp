/*
 * Offers request rates as labels and reads the rate back out of a label. Presets and custom rates
 * share the bracketed number with its unit, and the parser relies on that part alone.
 */
#include "ui/widgets/rates.h"

#include <fmt/format.h>

#include "ui/widgets/text_parse.h"

namespace tandril::ui {

const RatePreset RatePresets[3] = {
    {"Conservative", 5, "gentlest on the JTL machine"},
    {"Balanced", 15, "a good default on a dedicated JTL server"},
    {"Fast", 30, "for a machine that does nothing else"},
};

namespace {

std::string presetLabel(const RatePreset& p) {
  return fmt::format("{} ({} requests/second): {}", p.name, p.rate, p.description);
}

}  // namespace

std::vector<std::string> RateOptions() {
  std::vector<std::string> out;
  for (const auto& p : RatePresets) out.push_back(presetLabel(p));
  return out;
}

std::string RateLabel(double rate) {
  for (const auto& p : RatePresets)
    if (p.rate == rate) return presetLabel(p);
  return fmt::format("Custom ({} requests/second)", rate);
}

std::optional<double> ParseRateLabel(std::string_view text) {
  size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  constexpr std::string_view unit = " requests/second)";
  size_t close = text.find(unit, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // In "Custom (12.5 requests/second)" the bracket is at 7 and the unit starts at 12, which leaves
  // the four characters "12.5".
  std::string_view inner = TrimSpace(text.substr(open + 1, close - open - 1));
  auto n = LeadingNumber(inner);
  // The whole text between the brackets must be the number.
  if (!n || n->length != inner.size() || n->value <= 0) return std::nullopt;
  return n->value;
}

}  // namespace tandril::ui
