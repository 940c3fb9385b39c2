// The Authenticode signature embedded in a Windows program (PE file): the
// PKCS#7 signedData in the certificate table, and the organisation of its signer.
// Whether the signer's chain is trusted is left to the operator's Windows
// (WinVerifyTrust).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::release {

// The DER bytes of the first WIN_CERTIFICATE of type PKCS_SIGNED_DATA.
Result<std::string> EmbeddedSignature(std::string_view pe);

// The signature verifies over its signed content, and that content's digest is
// the file's Authenticode digest: the file was not changed after signing.
Status VerifyEmbeddedDigest(std::string_view pe);

// The organisation name (2.5.4.10) of the certificate that made the signature.
Result<std::string> SignerOrganisationOf(std::string_view signatureDer);

}  // namespace tandril::release
