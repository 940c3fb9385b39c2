// What the registration windows tell the operator about a failed registration.
#pragma once

#include <string>

#include "core/error.h"

namespace tandril::jtl {

// The help text for a registration error, or the empty text when there is no
// specific advice (the window then shows its own generic message).
std::string RegistrationHelp(const Error& err);

}  // namespace tandril::jtl
