// The request-rate choice of the windows: three presets and a custom rate, as
// labels that read back to their rate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::ui {

struct RatePreset {
  const char* name;
  double rate;  // requests per second
  const char* description;
};
extern const RatePreset RatePresets[3];

std::vector<std::string> RateOptions();
// The preset's label when the rate is a preset's exactly, else "Custom (%g requests/second)".
std::string RateLabel(double rate);
// The rate within "( … requests/second)"; only a number above zero.
std::optional<double> ParseRateLabel(std::string_view text);

}  // namespace tandril::ui
