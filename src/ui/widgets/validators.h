// Field checks of the windows. Each returns the first failing message; the
// entries show it as the user types.
#pragma once

#include <functional>
#include <string_view>

#include "core/error.h"

namespace tandril::ui {

using Validator = std::function<Status(std::string_view)>;

Status ValidateJTLBaseURL(std::string_view text);
Status ValidateVeltraBaseURL(std::string_view text);
Status ValidatePositiveDays(std::string_view text);
// A tenant id names a folder under the data directory.
Status ValidateTenantID(std::string_view text);

}  // namespace tandril::ui
