// The poll-interval choice of the windows: the presets, their labels and the
// way back from a label to a duration.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace tandril::ui {

// The presets in order; a configured interval that is no preset is listed in its place.
std::vector<std::string> IntervalOptions(Duration current);
// "45 minutes", "1 hour", "4 hours", "1.5 hours"; zero and negative read as one hour.
std::string IntervalLabel(Duration d);
// Every label of IntervalLabel parses back; anything else is nullopt.
std::optional<Duration> ParseIntervalLabel(std::string_view text);

}  // namespace tandril::ui
