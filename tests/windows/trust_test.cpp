// The Windows trust check under Wine: an unsigned and an altered program are
// refused, and the signer's organisation is read from the signature. (Wine
// trusts any self-signed certificate, so the refusal of an untrusted signer is
// left to the Linux tests of the same interface and to real Windows.)
#include "platform/trust.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/utf16.h"

namespace tandril::platform {
namespace {

constexpr int trustNoSignature = static_cast<int>(0x800B0100);  // TRUST_E_NOSIGNATURE
constexpr int trustBadDigest = static_cast<int>(0x80096010);    // TRUST_E_BAD_DIGEST

// The fixtures beside the test program (made after its link).
std::string fixture(const char* name) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  auto dir = std::filesystem::path(std::wstring(buf, n)).parent_path() / L"trust-fixtures" / name;
  return *Utf16ToUtf8(dir.wstring());
}

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::filesystem::path(*Utf8ToUtf16(fixture("signed.exe")))))
      GTEST_SKIP() << "no trust fixtures (openssl or osslsigncode missing at build time)";
  }
};

TEST_F(Trust, SignaturesAreEmbedded) { EXPECT_STREQ(DetachedSignatureSuffix(), ""); }

TEST_F(Trust, AnUnsignedProgramIsRefused) {
  auto st = VerifyTrust(fixture("unsigned.exe"));
  ASSERT_FALSE(st);
  EXPECT_EQ(OsErrorCode(st.error()), trustNoSignature) << st.error().Message();
  EXPECT_TRUE(st.error().Message().starts_with("WinVerifyTrust: ")) << st.error().Message();
}

TEST_F(Trust, AnAlteredProgramIsRefused) {
  auto st = VerifyTrust(fixture("tampered.exe"));
  ASSERT_FALSE(st);
  EXPECT_EQ(OsErrorCode(st.error()), trustBadDigest) << st.error().Message();
}

TEST_F(Trust, AMissingFileIsRefused) { EXPECT_FALSE(VerifyTrust(fixture("none.exe"))); }

TEST_F(Trust, ReadsTheSignerOrganisation) {
  for (const char* name : {"signed.exe", "tampered.exe"}) {
    auto org = SignerOrganisation(fixture(name));
    ASSERT_TRUE(org) << name << ": " << org.error().Message();
    EXPECT_EQ(*org, "Tandril Test Publisher") << name;
  }
  auto none = SignerOrganisation(fixture("unsigned.exe"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Message().starts_with("query signature: ")) << none.error().Message();
}

}  // namespace
}  // namespace tandril::platform
