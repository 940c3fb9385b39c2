// Is an installer signed, and by the publisher's own organisation.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/trust.h"

namespace tandril::update {

// The system's verdict on the file's signature (WinVerifyTrust on Windows).
Status winVerifyTrust(const std::string& path, const platform::TrustOptions& trust = {});
// The organisation name of the signer certificate.
Result<std::string> signerOrganisation(const std::string& path);
// The name, trimmed, equals ExpectedPublisher() ignoring case.
bool PublisherMatches(std::string_view name);

// A valid signature whose signer's organisation is the expected publisher.
Status VerifyAuthenticode(const std::string& path, const platform::TrustOptions& trust = {});

}  // namespace tandril::update
