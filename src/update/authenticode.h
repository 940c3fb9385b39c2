// Is an installer signed, and by the publisher's own organisation.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/trust.h"

namespace tandril::update {

// The system's verdict on the file's signature (WinVerifyTrust on Windows).
Result<platform::TrustNotes> winVerifyTrust(const std::string& path, const platform::TrustOptions& trust = {});
// The organisation name of the signer certificate.
Result<std::string> signerOrganisation(const std::string& path);
// The name, trimmed, equals ExpectedPublisher() ignoring case.
bool PublisherMatches(std::string_view name);

// A valid signature whose signer's organisation is the expected publisher,
// with what the check could not look at.
Result<platform::TrustNotes> VerifyAuthenticode(const std::string& path, const platform::TrustOptions& trust = {});

// "revocation not checked: no CRL for CN=a, CN=b", or empty text when every
// certificate's revocation was checked.
std::string RevocationNote(const platform::TrustNotes& notes);

}  // namespace tandril::update
