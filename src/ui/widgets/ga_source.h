// The Google Analytics transaction id source as the settings window offers it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tandril::ui {

// "externalNumber (falls back to number)", "id", "number".
std::vector<std::string> GATxIDOptions();
// The option of a configured value; a value that is no valid source counts as "orderNumber".
std::string GATxIDOptionFor(std::string_view configValue);
// The configuration value of an option; an unknown option keeps `current`.
std::string GATxIDValueFor(std::string_view option, std::string_view current);

}  // namespace tandril::ui
