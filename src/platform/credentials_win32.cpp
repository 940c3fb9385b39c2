// DPAPI in machine scope: any account on this machine can unprotect (the
// interactive user writes the secrets, the service account reads them), a copy
// on another machine cannot.
#include <windows.h>

#include <dpapi.h>

#include <cstring>

#include "core/base64.h"
#include "platform/credentials.h"
#include "platform/win_error.h"
#include "version/version.h"

namespace tandril::platform {

namespace {

DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The build's entropy; none when the build setting is empty.
DATA_BLOB* entropy(DATA_BLOB& storage) {
  std::string_view e = version::ProtectionEntropy;
  if (e.empty()) return nullptr;
  storage = blobOf(e);
  return &storage;
}

// Copies and releases a system-allocated output buffer; plaintext is wiped first.
std::string takeOutput(DATA_BLOB& out, bool wipe) {
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  if (wipe) SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  out.pbData = nullptr;
  return bytes;
}

}  // namespace

Result<std::string> EncryptString(std::string_view plaintext) {
  if (plaintext.empty()) return std::string();
  if (plaintext.size() > MAXDWORD) return FailWrap(WindowsError(ERROR_INVALID_PARAMETER), "CryptProtectData");
  DATA_BLOB in = blobOf(plaintext);
  DATA_BLOB ent{};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, entropy(ent), nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out))
    return FailWrap(LastWindowsError(), "CryptProtectData");
  return Base64Encode(takeOutput(out, false));
}

Result<std::string> DecryptString(std::string_view text) {
  auto bytes = Base64Decode(text);
  if (!bytes) return FailWrap(bytes.error(), "base64 decode");
  if (bytes->empty()) return std::string();
  if (bytes->size() > MAXDWORD) return FailWrap(WindowsError(ERROR_INVALID_PARAMETER), "CryptUnprotectData");
  DATA_BLOB in = blobOf(*bytes);
  DATA_BLOB ent{};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, entropy(ent), nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return FailWrap(LastWindowsError(), "CryptUnprotectData");
  return takeOutput(out, true);
}

}  // namespace tandril::platform
