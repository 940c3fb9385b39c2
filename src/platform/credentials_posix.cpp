/*
 * Encrypts short texts with AES-256-GCM under a key derived from the machine's id, and returns
 * them as base64. Encryption runs from readMachineId through deriveKey and seal to the encoding;
 * decryption decodes and checks the blob first, and only then reads the id, derives the key and
 * calls open. The key is not stored anywhere: it is derived anew for each call and wiped
 * afterwards. The same id, entropy and info text must therefore be present at decryption, or the
 * tag check fails.
 */
#include "platform/credentials.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

#include "core/base64.h"
#include "platform/credentials_posix.h"
#include "platform/env.h"
#include "version/version.h"

namespace tandril::platform {

namespace {

// The operator-facing texts carry the prefixes of the Windows functions, so the
// messages read the same on both systems.
constexpr std::string_view protectPrefix = "CryptProtectData";
constexpr std::string_view unprotectPrefix = "CryptUnprotectData";

// The first byte of each blob. The layout is version (1 byte), nonce (12), ciphertext (as long as
// the plaintext) and tag (16).
constexpr unsigned char formatVersion = 1;
constexpr size_t nonceLen = 12;
constexpr size_t tagLen = 16;
constexpr size_t keyLen = 32;
// Part of the key derivation: changing this text makes everything stored before unreadable.
constexpr std::string_view kdfInfo = "tandril credential protection v1";
constexpr const char* machineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

using Key = std::array<unsigned char, keyLen>;

// Wipes the key when it goes out of scope.
struct KeyGuard {
  // A reference, so the guard must be declared after the key it wipes; it is then destroyed first,
  // while the key still exists.
  Key& key;
  ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

Error opensslError(std::string_view what) {
  // Takes the oldest queued error, which is usually the cause, and drops the others so that a
  // later failure does not report them.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(fmt::format("{} failed", what));
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error(fmt::format("{}: {}", what, buf));
}

Result<std::string> readMachineId(const std::string& path) {
  // Cleared because a stream need not set errno when opening fails; a stale value would name the
  // wrong reason. If it stays 0, a general text is used.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int code = errno;
    return std::unexpected(
        NewOsError(fmt::format("read machine id {}: {}", path,
                               code ? std::generic_category().message(code) : "cannot read the file"),
                   code));
  }
  std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(fmt::format("read machine id {}: read failed", path));
  // Whitespace at both ends is dropped, so an id gives the same key with or without a newline at
  // the end of the file.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!id.empty() && space(id.back())) id.pop_back();
  size_t start = 0;
  while (start < id.size() && space(id[start])) ++start;
  id.erase(0, start);
  // Never a fixed fallback: a key from an empty id would be the same on every such machine.
  if (id.empty()) return Fail(fmt::format("read machine id {}: the file is empty", path));
  return id;
}

Result<std::string> defaultMachineId() {
  // When the variable is set, its file is the only one tried: falling back to another id would
  // silently produce a different key.
  if (std::string path = GetEnv("TANDRIL_MACHINE_ID_FILE"); !path.empty()) return readMachineId(path);
  std::optional<Error> first;
  for (const char* path : machineIdFiles) {
    auto id = readMachineId(path);
    if (id) return id;
    // Keeps the failure of the preferred file, so that the message names /etc/machine-id and not
    // the last one tried.
    if (!first) first = id.error();
  }
  return std::unexpected(*first);
}

// HKDF-SHA256 of the machine id, salted with the build's entropy.
Result<Key> deriveKey(std::string_view machineId) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
  if (!kdf) return std::unexpected(opensslError("fetch HKDF"));
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  if (!ctx) return std::unexpected(opensslError("new HKDF context"));

  // The parameters below only point at these strings, which must stay alive until EVP_KDF_derive
  // has run. They are copies because the construct functions take non-const pointers.
  std::string entropy = version::ProtectionEntropy;
  std::string id(machineId);
  std::string info(kdfInfo);
  char digest[] = "SHA256";
  // Room for digest, key, salt and info plus the end marker; a new parameter needs a larger array.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, id.data(), id.size());
  if (!entropy.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, entropy.data(), entropy.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size());
  params[n] = OSSL_PARAM_construct_end();

  Key key{};
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1)
    return std::unexpected(opensslError("derive key"));
  return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Returns the raw blob. A 5-byte plaintext takes 1 + 12 + 5 + 16 = 34 bytes, with the ciphertext
// at offset 13 and the tag at 18.
Result<std::string> seal(std::string_view plaintext, const Key& key) {
  std::string out(1 + nonceLen + plaintext.size() + tagLen, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  bytes[0] = formatVersion;
  unsigned char* nonce = bytes + 1;
  unsigned char* ct = nonce + nonceLen;
  // A fresh nonce for each call: GCM loses its protection when a nonce repeats under one key. It
  // also means that encrypting the same text twice gives different results.
  if (RAND_bytes(nonce, static_cast<int>(nonceLen)) != 1) return std::unexpected(opensslError("random nonce"));

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Passing a null output buffer feeds data in as authenticated only. The tag can be fetched only
  // after the final step, so the order of the calls below is fixed.
  int len = 0;
  // The version byte is authenticated too, so it cannot be changed unnoticed.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes, 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLen), ct + plaintext.size()) != 1)
    return std::unexpected(opensslError("AES-256-GCM encrypt"));
  return out;
}

// Expects a blob whose length `decrypt` has already checked; with fewer than 29 bytes the
// subtraction for `ctLen` would wrap around.
Result<std::string> open(std::string_view blob, const Key& key) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = bytes + 1;
  const unsigned char* ct = nonce + nonceLen;
  size_t ctLen = blob.size() - 1 - nonceLen - tagLen;
  std::string plain(ctLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::array<unsigned char, tagLen> tag;
  std::memcpy(tag.data(), ct + ctLen, tagLen);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes, 1) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, ct, static_cast<int>(ctLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLen), tag.data()) != 1)
    return std::unexpected(opensslError("AES-256-GCM decrypt"));
  // Only this step compares the tag. Until it succeeds the bytes in `plain` are unverified, so on
  // a mismatch they are wiped and not returned. A wrong key and altered data look the same here,
  // hence one error for both.
  if (EVP_DecryptFinal_ex(ctx.get(), out + len, &len) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::unexpected(ErrProtectedElsewhere());
  }
  return plain;
}

Result<std::string> encrypt(std::string_view plaintext, const Result<std::string>& machineId) {
  if (plaintext.empty()) return std::string();
  // The id arrives as a result already read, and its failure is reported here under the common
  // prefix.
  if (!machineId) return FailWrap(machineId.error(), protectPrefix);
  auto key = deriveKey(*machineId);
  if (!key) return FailWrap(key.error(), protectPrefix);
  KeyGuard guard{*key};
  auto blob = seal(plaintext, *key);
  if (!blob) return FailWrap(blob.error(), protectPrefix);
  return Base64Encode(*blob);
}

// Takes a function rather than an id, so the id file is read only once the text has passed the
// checks; an empty or malformed text is answered without it.
Result<std::string> decrypt(std::string_view text, const std::function<Result<std::string>()>& machineId) {
  auto blob = Base64Decode(text);
  if (!blob) return FailWrap(blob.error(), "base64 decode");
  if (blob->empty()) return std::string();
  // The least is 1 + 12 + 1 + 16 = 30 bytes, because an empty plaintext is never sealed.
  if (blob->size() < 1 + nonceLen + 1 + tagLen)
    return FailWrap(Error(fmt::format("the protected data is too short ({} bytes)", blob->size())), unprotectPrefix);
  if (static_cast<unsigned char>((*blob)[0]) != formatVersion)
    return FailWrap(Error(fmt::format("unknown protection format {}", static_cast<unsigned char>((*blob)[0]))),
                    unprotectPrefix);
  auto id = machineId();
  if (!id) return FailWrap(id.error(), unprotectPrefix);
  auto key = deriveKey(*id);
  if (!key) return FailWrap(key.error(), unprotectPrefix);
  KeyGuard guard{*key};
  auto plain = open(*blob, *key);
  if (!plain) return FailWrap(plain.error(), unprotectPrefix);
  return plain;
}

}  // namespace

const Error& ErrProtectedElsewhere() {
  // One shared object for the life of the process, so the returned reference stays valid.
  static const Error e("the data was protected on another machine or has been altered");
  return e;
}

Result<std::string> EncryptString(std::string_view plaintext) {
  // Tested here as well as in `encrypt`, because defaultMachineId() runs before that function is
  // entered: an empty secret must not fail on a machine without an id.
  if (plaintext.empty()) return std::string();
  return encrypt(plaintext, defaultMachineId());
}

Result<std::string> DecryptString(std::string_view text) { return decrypt(text, defaultMachineId); }

Result<std::string> EncryptStringWithMachineID(std::string_view plaintext, const std::string& machineIdPath) {
  if (plaintext.empty()) return std::string();
  return encrypt(plaintext, readMachineId(machineIdPath));
}

Result<std::string> DecryptStringWithMachineID(std::string_view text, const std::string& machineIdPath) {
  // Capturing the path by reference is enough, as `decrypt` calls the function before it returns
  // and does not keep it.
  return decrypt(text, [&] { return readMachineId(machineIdPath); });
}

}  // namespace tandril::platform
