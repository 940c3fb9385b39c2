// The Authenticode signature embedded in a Windows program (PE file): the
// PKCS#7 signedData in the certificate table, and the organisation of its signer.
// Only reads the signature; whether the signed digest matches the file and the
// chain is trusted is left to osslsigncode verify and, on the operator's
// machine, to WinVerifyTrust.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::release {

// The DER bytes of the first WIN_CERTIFICATE of type PKCS_SIGNED_DATA.
Result<std::string> EmbeddedSignature(std::string_view pe);

// The organisation name (2.5.4.10) of the certificate that made the signature.
Result<std::string> SignerOrganisationOf(std::string_view signatureDer);

}  // namespace tandril::release
