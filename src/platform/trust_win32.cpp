// Windows: the Authenticode signature embedded in the file, checked by
// WinVerifyTrust with revocation along the whole chain, and the signer's
// organisation read from the signature's certificate store.
#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstddef>
#include <vector>

#include "platform/trust.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

namespace {

// The current WINTRUST_DATA ends in pSignatureSettings, which the MinGW headers
// lack; Windows reads the structure by the size given in cbStruct.
struct wintrustData {
  WINTRUST_DATA data;
  void* signatureSettings;
};
// Holds for a 64-bit build whose header lacks the last field: 80 bytes plus an 8-byte pointer make
// 88. A header that already has the field would give 96 and stop the build here.
static_assert(sizeof(wintrustData) == 88, "WINTRUST_DATA of the current Windows SDK");
static_assert(sizeof(WINTRUST_FILE_INFO) == 32, "WINTRUST_FILE_INFO");

}  // namespace

const char* DetachedSignatureSuffix() { return ""; }

std::string DefaultCRLFile() { return {}; }

// Calls WinVerifyTrustEx twice on one structure: the first call verifies and leaves its state
// there, the second releases that state. The verdict comes from the first call alone. The options
// have no effect here.
Result<TrustNotes> VerifyTrust(const std::string& path, const TrustOptions&) {
  auto wide = Utf8ToUtf16(path);
  if (!wide) return std::unexpected(wide.error());

  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(WINTRUST_FILE_INFO);
  // Only the pointer is stored, so wide has to outlive both calls.
  file.pcwszFilePath = wide->c_str();

  wintrustData wtd{};
  wtd.data.cbStruct = sizeof(wintrustData);
  wtd.data.dwUIChoice = WTD_UI_NONE;
  wtd.data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  wtd.data.dwUnionChoice = WTD_CHOICE_FILE;
  wtd.data.pFile = &file;
  wtd.data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // This value in place of a window tells WinVerifyTrustEx that no user is present; a null handle
  // would mean the interactive desktop.
  HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
  const LONG result = WinVerifyTrustEx(noWindow, &action, &wtd.data);
  // The verification state is released whatever the outcome.
  wtd.data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrustEx(noWindow, &action, &wtd.data);

  // The status is the return value itself, not GetLastError. TRUST_E_NOSIGNATURE, for one, is a
  // negative LONG, and the cast keeps its bits, 0x800B0100.
  if (result != ERROR_SUCCESS) return FailWrap(WindowsError(static_cast<unsigned long>(result)), "WinVerifyTrust");
  return TrustNotes{};
}

// Opens the embedded signature, reads which certificate its first signer names, finds that
// certificate in the store that came with the signature, and takes the organisation from its
// subject.
Result<std::string> SignerOrganisation(const std::string& path) {
  auto wide = Utf8ToUtf16(path);
  if (!wide) return std::unexpected(wide.error());

  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide->c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &msg, nullptr))
    return FailWrap(LastWindowsError(), "query signature");
  // Owns the handles from here on, so each return below releases them, the certificate before its
  // store.
  struct handles {
    HCERTSTORE store;
    HCRYPTMSG msg;
    PCCERT_CONTEXT cert = nullptr;
    ~handles() {
      if (cert) CertFreeCertificateContext(cert);
      if (store) CertCloseStore(store, 0);
      if (msg) CryptMsgClose(msg);
    }
  } h{store, msg};

  // The first call only asks for the size. The buffer is then rounded up to whole elements: 100
  // bytes in 16-byte elements take (100 + 15) / 16 = 7.
  DWORD size = 0;
  if (!CryptMsgGetParam(h.msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size))
    return FailWrap(LastWindowsError(), "signer info size");
  // CERT_INFO holds pointers: keep the buffer aligned for them.
  std::vector<std::max_align_t> buf((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
  if (!CryptMsgGetParam(h.msg, CMSG_SIGNER_CERT_INFO_PARAM, 0, buf.data(), &size))
    return FailWrap(LastWindowsError(), "signer info");
  auto* info = reinterpret_cast<CERT_INFO*>(buf.data());

  // The lookup matches issuer and serial number. Both are reached through pointers in info, so buf
  // must still be alive here.
  h.cert = CertFindCertificateInStore(h.store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, info,
                                      nullptr);
  if (!h.cert) return FailWrap(LastWindowsError(), "find signer certificate");

  // A writable array, because the parameter is a plain void pointer.
  char oid[] = szOID_ORGANIZATION_NAME;
  DWORD len = CertGetNameStringW(h.cert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  // The length counts the closing NUL, so 1 means that the attribute is missing or empty.
  if (len <= 1) return Fail("signer certificate carries no organisation name");
  std::wstring name(len, L'\0');
  len = CertGetNameStringW(h.cert, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), len);
  if (len <= 1) return Fail("signer certificate carries no organisation name");
  // Drops the closing NUL: "Acme" is reported as 5 and ends up as 4 characters.
  name.resize(len - 1);
  return Utf16ToUtf8(name);
}

}  // namespace tandril::platform
