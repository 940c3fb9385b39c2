/*
 * Translates between option texts and configuration values through one table, whose first row is
 * also the default.
 */
#include "ui/widgets/ga_source.h"

#include "config/config.h"

namespace tandril::ui {

namespace {

struct choice {
  const char* option;
  const char* value;
};
constexpr choice choices[] = {
    {"externalNumber (falls back to number)", "orderNumber"},
    {"id", "id"},
    {"number", "orderName"},
};

}  // namespace

std::vector<std::string> GATxIDOptions() {
  std::vector<std::string> out;
  for (const auto& c : choices) out.push_back(c.option);
  return out;
}

std::string GATxIDOptionFor(std::string_view configValue) {
  std::string value = config::NormalizeGATxIDSource(configValue);
  for (const auto& c : choices)
    if (value == c.value) return c.option;
  // Reached only when the normalized value has no row in the table.
  return choices[0].option;
}

std::string GATxIDValueFor(std::string_view option, std::string_view current) {
  for (const auto& c : choices)
    if (option == c.option) return c.value;
  // Returned as it came, not normalized, so a text without a row can't replace what is configured.
  return std::string(current);
}

}  // namespace tandril::ui
