// Signature checks of installers: a CA, publisher certificates and detached
// signatures made at run time; the verifier trusts that CA only.
#include "update/authenticode.h"

#include <gtest/gtest.h>

#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "test_pki.h"
#include "update/settings.h"

namespace tandril::update {
namespace {

using tandril::testing::ReadAll;
using tandril::testing::TempDir;
using tandril::testing::WriteFile;
using testing::KeyAndCert;
using testing::SignDetached;
using testing::TestCA;

// Drives PublisherMatches, VerifyAuthenticode, RevocationNote and signerOrganisation with
// certificates issued while the tests run. The SignedInstallers fixture writes its root
// certificate to the path held in `trust`, and installer() lays down a file with a detached
// signature beside it. A test issues a certificate, signs with it and then checks the verdict, the
// notes or the error text. SetUp has to write the root before the first verification, because
// `trust` holds a path and not the certificate itself. Tests that need a detached signature skip
// themselves where the platform reports an empty signature suffix.
TEST(PublisherMatches, IgnoresCaseAndSurroundingBlanks) {
  const std::string& p = ExpectedPublisher();
  std::string upper = p, lower = p;
  // toupper is undefined for negative values, and a plain char above 0x7F can be negative, hence
  // the cast to unsigned char first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(PublisherMatches(p));
  EXPECT_TRUE(PublisherMatches(upper));
  EXPECT_TRUE(PublisherMatches(" \t" + lower + "\n"));
  // The whole name has to match: a name that merely starts with the publisher's is another
  // organisation.
  EXPECT_FALSE(PublisherMatches(p + " Ltd"));
  EXPECT_FALSE(PublisherMatches(""));
}

struct SignedInstallers : ::testing::Test {
  TempDir dir;
  TestCA ca{"Tandril Test Code Signing Root"};
  // Built from dir, so dir must stay declared above it: members are initialised in declaration
  // order. With crlFile left empty, a test supplies revocation data through the CA file or through
  // its own copy of these options.
  platform::TrustOptions trust{.caFile = dir.file("code-ca.pem"), .crlFile = {}};
  const std::string content = "MZ installer bytes";

  void SetUp() override { ca.WritePEM(trust.caFile); }

  // Writes the installer and, unless `signer` is null, its detached signature.
  std::string installer(const std::string& name, const KeyAndCert* signer, const std::string& signedContent) {
    std::string path = dir.file(name);
    WriteFile(path, content);
    // The signature covers signedContent while the file holds content. Passing two different texts
    // therefore yields an installer that no longer fits its signature, without rewriting the file.
    if (signer) WriteFile(path + platform::DetachedSignatureSuffix(), SignDetached(*signer, signedContent));
    return path;
  }
};

TEST_F(SignedInstallers, AcceptsOnlyATrustedIntactSignatureOfThePublisher) {
  if (std::string(platform::DetachedSignatureSuffix()).empty()) GTEST_SKIP() << "signatures are embedded here";
  KeyAndCert publisher = ca.Issue("Release signing", ExpectedPublisher());
  // Two leading blanks and one trailing blank, which the comparison has to trim before it accepts
  // the name.
  KeyAndCert sloppy = ca.Issue("Release signing", "  " + ExpectedPublisher() + " ");
  // Same root and common name as the publisher's certificate, so the organisation is the one
  // ground for refusal.
  KeyAndCert other = ca.Issue("Release signing", "Other Software GmbH");
  KeyAndCert noOrg = ca.Issue("Release signing", "");
  // Right organisation and trusted root, but the extended key usage names TLS servers. This
  // isolates the check of the certificate's purpose.
  KeyAndCert tlsOnly = ca.Issue("Release signing", ExpectedPublisher(),
                                {{NID_key_usage, "critical,digitalSignature"}, {NID_ext_key_usage, "serverAuth"}});
  // This root is not written to trust.caFile, so a certificate with the publisher's exact names
  // still has no trusted chain.
  TestCA stranger{"Stranger Root"};
  KeyAndCert untrusted = stranger.Issue("Release signing", ExpectedPublisher());

  // Expected errors are compared as prefixes, so a row may stop where the detail begins, as the
  // unsigned and tampered rows do.
  struct {
    const char* name;
    const KeyAndCert* signer;
    std::string signedContent;
    std::string wantPrefix;  // empty: accepted; "{path}" stands for the file
  } cases[] = {
      {"publisher", &publisher, content, ""},
      {"organisation differing in case and blanks", &sloppy, content, ""},
      {"another organisation", &other, content,
       "{path} is signed by \"Other Software GmbH\", not \"" + ExpectedPublisher() + "\""},
      {"no organisation", &noOrg, content,
       "could not read the signer of {path}: signer certificate carries no organisation name"},
      {"unsigned", nullptr, content, "authenticode verification failed for {path}: "},
      {"tampered", &publisher, content + " changed", "authenticode verification failed for {path}: "},
      {"signer of an untrusted root", &untrusted, content, "authenticode verification failed for {path}: "},
      {"certificate not meant for code signing", &tlsOnly, content,
       "authenticode verification failed for {path}: verify signature: the signer certificate is not meant for code "
       "signing"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own file, setup-1.exe and so on. With a shared name, the unsigned fifth
    // row would find the signature left by the row before it.
    std::string path = installer("setup-" + std::to_string(++n) + ".exe", c.signer, c.signedContent);
    auto st = VerifyAuthenticode(path, trust);
    if (c.wantPrefix.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().Message();
      continue;
    }
    std::string want = c.wantPrefix;
    // Each refused row must contain "{path}", six characters long: without it find returns npos
    // and replace throws.
    want.replace(want.find("{path}"), 6, path);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Message().starts_with(want)) << c.name << ": " << st.error().Message();
  }
}

TEST_F(SignedInstallers, ARevokedCertificateIsRefused) {
  if (std::string(platform::DetachedSignatureSuffix()).empty()) GTEST_SKIP() << "signatures are embedded here";
  KeyAndCert revoked = ca.Issue("Release signing", ExpectedPublisher());
  KeyAndCert good = ca.Issue("Release signing", ExpectedPublisher());
  // Replaces the file from SetUp, this time with a revocation of the first certificate. It has to
  // follow Issue, which makes that certificate, and precede the verification. trust.crlFile stays
  // empty, so the revocation is picked up from the CA file.
  ca.WritePEM(trust.caFile, {revoked.cert});
  auto bad = VerifyAuthenticode(installer("revoked.exe", &revoked, content), trust);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("revoked"), std::string::npos) << bad.error().Message();
  // Both certificates carry the same names, so passing here shows that revocation hits the listed
  // certificate and not its subject.
  auto ok = VerifyAuthenticode(installer("good.exe", &good, content), trust);
  EXPECT_TRUE(ok) << "a certificate not on the list passes: " << ok.error().Message();
}

TEST_F(SignedInstallers, NamesWhatItCouldNotCheckForRevocationAndTakesTheOperatorsCRLs) {
  if (std::string(platform::DetachedSignatureSuffix()).empty()) GTEST_SKIP() << "signatures are embedded here";
  KeyAndCert publisher = ca.Issue("Release signing", ExpectedPublisher());
  const std::string path = installer("setup.exe", &publisher, content);
  // No CRL has been written yet. Verification succeeds all the same and reports the gap in its
  // notes.
  auto notes = VerifyAuthenticode(path, trust);
  ASSERT_TRUE(notes) << notes.error().Message();
  const std::string signer = "O=" + ExpectedPublisher() + ",CN=Release signing";
  // The signer comes first, then its root, and RevocationNote joins them in that order with "; ".
  EXPECT_EQ(notes->revocationUnchecked, (std::vector<std::string>{signer, "CN=Tandril Test Code Signing Root"}));
  EXPECT_EQ(RevocationNote(*notes),
            "revocation not checked: no CRL for " + signer + "; CN=Tandril Test Code Signing Root");

  platform::TrustOptions withCRL = trust;
  withCRL.crlFile = dir.file("missing-crl.pem");
  EXPECT_TRUE(VerifyAuthenticode(path, withCRL)) << "the operator's file is optional";

  ca.WriteCRL(dir.file("crl.pem"));
  withCRL.crlFile = dir.file("crl.pem");
  // One CRL issued by the root settles both names listed before, so the list is empty and the note
  // becomes an empty string.
  notes = VerifyAuthenticode(path, withCRL);
  ASSERT_TRUE(notes) << notes.error().Message();
  EXPECT_TRUE(notes->revocationUnchecked.empty());
  EXPECT_EQ(RevocationNote(*notes), "");

  // Certificates in the CRL file add no trust.
  TestCA stranger{"Stranger Root"};
  KeyAndCert untrusted = stranger.Issue("Release signing", ExpectedPublisher());
  stranger.WritePEM(dir.file("stranger.pem"));
  WriteFile(dir.file("mixed.pem"), ReadAll(dir.file("stranger.pem")) + ReadAll(dir.file("crl.pem")));
  withCRL.crlFile = dir.file("mixed.pem");
  EXPECT_FALSE(VerifyAuthenticode(installer("stranger.exe", &untrusted, content), withCRL));

  // The PEM frame is intact but its body cannot be decoded. A missing CRL file is tolerated above,
  // whereas one that is present and unreadable must fail the check. The installer is the one that
  // passed before, so the CRL file is the sole difference.
  WriteFile(dir.file("broken.pem"), "-----BEGIN X509 CRL-----\nnot base64\n-----END X509 CRL-----\n");
  withCRL.crlFile = dir.file("broken.pem");
  auto broken = VerifyAuthenticode(path, withCRL);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().Message().find("load CRLs from " + dir.file("broken.pem")), std::string::npos)
      << broken.error().Message();
}

TEST_F(SignedInstallers, TheSystemStoreDoesNotTrustATestRoot) {
  if (std::string(platform::DetachedSignatureSuffix()).empty()) GTEST_SKIP() << "signatures are embedded here";
  KeyAndCert publisher = ca.Issue("Release signing", ExpectedPublisher());
  // No trust options are passed, so the test root in the fixture's file plays no part.
  auto st = VerifyAuthenticode(installer("setup.exe", &publisher, content));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("authenticode verification failed for ")) << st.error().Message();
}

TEST_F(SignedInstallers, ReadsTheSignerOrganisation) {
  if (std::string(platform::DetachedSignatureSuffix()).empty()) GTEST_SKIP() << "signatures are embedded here";
  // The non-ASCII letter checks that the name comes back with the same bytes it was issued with.
  KeyAndCert umlaut = ca.Issue("Release signing", "Müller Software GmbH");
  auto org = signerOrganisation(installer("setup.exe", &umlaut, content));
  ASSERT_TRUE(org) << org.error().Message();
  EXPECT_EQ(*org, "Müller Software GmbH");
  auto none = signerOrganisation(installer("unsigned.exe", nullptr, content));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Message().starts_with("query signature: ")) << none.error().Message();
}

}  // namespace
}  // namespace tandril::update
