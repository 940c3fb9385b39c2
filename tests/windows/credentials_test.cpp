/*
 * Checks that secrets are stored as base64 text around a DPAPI blob bound to the build's entropy,
 * and that reading them back reports each kind of bad input distinctly. The two helpers call DPAPI
 * directly, so EncryptString and DecryptString are each tested against Windows itself and not just
 * against each other. Text that is not base64 fails before DPAPI is called, while altered or
 * foreign blobs fail inside it.
 */
#include "platform/credentials.h"

#include <windows.h>

#include <dpapi.h>
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"
#include "version/version.h"

namespace tandril::platform {
namespace {

// Unprotects base64 text with the given entropy, straight through DPAPI, so that
// the tests see what EncryptString really passed to Windows.
bool unprotectWith(const std::string& base64, const char* entropy, std::string& out) {
  auto bytes = Base64Decode(base64);
  if (!bytes) return false;
  DATA_BLOB in{static_cast<DWORD>(bytes->size()), reinterpret_cast<BYTE*>(bytes->data())};
  // DATA_BLOB takes a non-const pointer, hence the local copy, which must live until the call
  // returns. A null entropy is passed on as no blob at all.
  std::string e = entropy ? entropy : "";
  DATA_BLOB ent{static_cast<DWORD>(e.size()), reinterpret_cast<BYTE*>(e.data())};
  DATA_BLOB plain{};
  // CRYPTPROTECT_UI_FORBIDDEN makes the call fail where it would otherwise show a prompt, which
  // could hang an unattended run.
  if (!CryptUnprotectData(&in, nullptr, entropy ? &ent : nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain))
    return false;
  // Copied by length, so NUL bytes survive. On failure out keeps its former content.
  out.assign(reinterpret_cast<const char*>(plain.pbData), plain.cbData);
  // DPAPI allocates the output and leaves it to the caller to release with LocalFree, once the
  // bytes are copied.
  LocalFree(plain.pbData);
  return true;
}

// Returns an empty string on failure. DecryptString accepts that as an absent secret, so a failure
// here shows up as a wrong result in the calling test. The machine flag lets any account on the
// same computer unprotect the blob.
std::string protectWith(const std::string& plaintext, const std::string& entropy) {
  std::string p = plaintext, e = entropy;
  DATA_BLOB in{static_cast<DWORD>(p.size()), reinterpret_cast<BYTE*>(p.data())};
  DATA_BLOB ent{static_cast<DWORD>(e.size()), reinterpret_cast<BYTE*>(e.data())};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &ent, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE,
                        &out))
    return {};
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return Base64Encode(bytes);
}

TEST(Credentials, RoundTrip) {
  // The explicit length 3 keeps the text after the NUL, which a plain literal would lose.
  for (std::string secret : {std::string("jtl-api-key-0123456789"), std::string("Grüße 😀"), std::string("a\0b", 3),
                             std::string(10000, 'x')}) {
    auto enc = EncryptString(secret);
    ASSERT_TRUE(enc) << enc.error().Message();
    EXPECT_FALSE(enc->empty());
    EXPECT_EQ(enc->find(secret), std::string::npos) << "the stored form never shows the secret";
    ASSERT_TRUE(Base64Decode(*enc)) << "stored as standard base64";
    auto dec = DecryptString(*enc);
    ASSERT_TRUE(dec) << dec.error().Message();
    EXPECT_EQ(*dec, secret);
  }
}

TEST(Credentials, ProtectsWithTheBuildEntropy) {
  ASSERT_NE(std::string(version::ProtectionEntropy), "");
  auto enc = EncryptString("bearer-token");
  ASSERT_TRUE(enc);
  std::string plain;
  ASSERT_TRUE(unprotectWith(*enc, version::ProtectionEntropy, plain));
  EXPECT_EQ(plain, "bearer-token");
  EXPECT_FALSE(unprotectWith(*enc, nullptr, plain)) << "without the entropy the text must not unprotect";
  EXPECT_FALSE(unprotectWith(*enc, "other-entropy", plain));
}

TEST(Credentials, UnprotectsWhatDpapiProtectedWithTheEntropy) {
  auto dec = DecryptString(protectWith("challenge-code", version::ProtectionEntropy));
  ASSERT_TRUE(dec) << dec.error().Message();
  EXPECT_EQ(*dec, "challenge-code");
}

// Empty text passes through both ways unchanged. A real secret gives non-empty text, so the two
// cannot be confused.
TEST(Credentials, EmptyStandsForAbsent) {
  auto enc = EncryptString("");
  ASSERT_TRUE(enc);
  EXPECT_EQ(*enc, "");
  auto dec = DecryptString("");
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, "");
}

// Covers foreign characters, a missing pad, padding alone and a trailing newline. The prefix in
// the message tells these failures from those of DPAPI.
TEST(Credentials, NotBase64) {
  for (const char* text : {"not base64!", "abc", "====", "YWJj\n"}) {
    auto dec = DecryptString(text);
    ASSERT_FALSE(dec) << text;
    EXPECT_TRUE(dec.error().Message().starts_with("base64 decode: ")) << dec.error().Message();
  }
}

TEST(Credentials, TamperedOrForeignTextFails) {
  auto enc = EncryptString("jtl-api-key");
  ASSERT_TRUE(enc);
  auto bytes = Base64Decode(*enc);
  ASSERT_TRUE(bytes);
  // Bytes at the end (the encrypted data and its signature): Wine, unlike
  // Windows, ignores some header fields such as the master-key id.
  auto flip = [&](size_t pos) {
    // Works on a copy, so every case starts from the intact blob. XOR with a nonzero value is sure
    // to change the byte.
    std::string t = *bytes;
    t[pos] ^= 0x5a;
    return Base64Encode(t);
  };

  // Each text is valid base64, so decoding succeeds and the failure comes from DPAPI. For a blob
  // of 200 bytes the flipped positions would be 199 and 150.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"tampered signature", flip(bytes->size() - 1)},
      {"tampered data", flip(bytes->size() * 3 / 4)},
      {"truncated", Base64Encode(bytes->substr(0, bytes->size() - 8))},
      {"other entropy", protectWith("jtl-api-key", "other-entropy")},
      {"no blob at all", Base64Encode("just some bytes, not a protected blob")},
  };
  for (const auto& c : cases) {
    auto dec = DecryptString(c.text);
    ASSERT_FALSE(dec) << c.name;
    const std::string& msg = dec.error().Message();
    EXPECT_TRUE(msg.starts_with("CryptUnprotectData: ")) << c.name << ": " << msg;
    EXPECT_GT(msg.size(), std::string("CryptUnprotectData: ").size()) << c.name << ": the system's text follows";
    // The Windows error code must stay readable from the error, apart from its text.
    EXPECT_EQ(OsErrorCode(dec.error()), ERROR_INVALID_DATA) << c.name << ": " << msg;
  }
}

}  // namespace
}  // namespace tandril::platform
