// Times in the update files as Go-style JSON texts: RFC 3339 with fractional
// seconds when they are not zero; an unset time is 0001-01-01T00:00:00Z.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"

namespace tandril::update {

inline constexpr std::string_view UnsetTimeText = "0001-01-01T00:00:00Z";

std::string FormatJSONTime(const std::optional<Time>& t);
// The unset text (in any of its RFC 3339 spellings) gives nullopt.
Result<std::optional<Time>> ParseJSONTime(std::string_view text);

}  // namespace tandril::update
