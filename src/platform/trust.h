// Code-signature trust: is a file signed by a certificate the system trusts,
// and which organisation signed it. Windows checks the Authenticode signature
// embedded in the file; Linux checks a detached CMS (PKCS#7) signature that is
// published beside the file.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace tandril::platform {

struct TrustOptions {
  // PEM file of trust anchors (and optionally CRLs) used instead of the
  // system's trust store. Linux only, for tests; Windows always uses the system's.
  std::string caFile;
  // PEM file of certificate revocation lists the operator keeps (Linux; see
  // DefaultCRLFile). Only CRLs are taken from it; a missing file is no error.
  std::string crlFile;
};

// What a successful check could not look at.
struct TrustNotes {
  // Linux: the subjects of the certificates whose revocation was not checked
  // because no CRL for them was at hand (there is no online revocation source).
  std::vector<std::string> revocationUnchecked;
};

// Where the operator may keep CRLs: $TANDRIL_SYSCONFDIR (else /etc) joined with
// "tandril/crl.pem" on Linux; empty on Windows, which fetches revocation itself.
std::string DefaultCRLFile();

// Suffix of the detached signature file beside a signed file (".p7s" on Linux),
// or empty text where the signature is embedded in the file itself (Windows).
const char* DetachedSignatureSuffix();

// Succeeds when the file's signature is intact and its signer chains to a trusted
// root, with revocation checked along the whole chain (on Linux as far as CRLs
// are at hand: the notes name the certificates it could not check).
Result<TrustNotes> VerifyTrust(const std::string& path, const TrustOptions& opts = {});

// The organisation name (2.5.4.10) of the certificate that signed the file.
// Reads the signature only; it does not judge trust (VerifyTrust does).
Result<std::string> SignerOrganisation(const std::string& path);

}  // namespace tandril::platform
