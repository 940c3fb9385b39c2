// The app registration request the wizard and the settings window send to
// JTL-Wawi, and the challenge code that ties the answer to this request.
#pragma once

#include <string>

#include "jtl/registration_messages.h"

namespace tandril::ui {

// 12 secure random bytes as 24 lowercase hexadecimal characters; "veltra-<ns>"
// with the nanoseconds of the current second when no secure random is available.
std::string newChallengeCode();
// Same rule with the random source given (false: it failed), so the fallback is testable.
std::string challengeCodeFrom(bool (*fill)(unsigned char* out, size_t n));

// The wizard's request: the standard one with an empty optional-scope list and
// the embedded Veltra logo as the app icon.
jtl::AppRegistrationRequest wizardRegistrationRequest(const std::string& version);
// The settings window's re-registration: no icon, no optional scopes (both null).
jtl::AppRegistrationRequest settingsRegistrationRequest(const std::string& version);

}  // namespace tandril::ui
