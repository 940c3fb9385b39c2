// The release tool refuses what the service would not install, with the
// service's own messages where the service has one.
#include "release/release_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/digest.h"
#include "release/fixture_pe.h"
#include "support/temp_dir.h"
#include "update/download.h"
#include "update/settings.h"

namespace tandril::release {
namespace {

using testing::FixturePE;
using testing::SignedPE;

// The two policies differ only in the flag that admits loopback hosts, so a different result
// between them comes from that flag.
const update::HostPolicy releaseHosts{{"updates.tandril.de"}, false};
const update::HostPolicy devHosts{{"updates.tandril.de"}, true};

class MakeReleaseTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Must stay declared before signedPE: members are initialised in this order, and signing needs
  // the finished CA.
  testing::TestCA ca;
  // Kept in memory so that tests can change a copy, or compare its size and digest with what
  // MakeRelease() reports.
  std::string signedPE = SignedPE(ca, update::ExpectedPublisher());

  // A signedData over plain data, as CMS_sign makes it.
  std::string cmsSignedData() {
    // The organisation is the expected one, so the signer's name gives no reason to refuse; what
    // is wrong is the signed content.
    testing::KeyAndCert signer = ca.Issue("Release signing", "Tandril GmbH");
    const std::string content = "not an Authenticode digest";
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    // CMS_BINARY keeps the bytes as they are, without turning line ends into MIME form. The
    // content is embedded, as no detached flag is given.
    CMS_ContentInfo* cms = CMS_sign(signer.cert, signer.key, nullptr, in, CMS_BINARY);
    BIO_free(in);
    // With a null pointer i2d allocates the buffer itself, so it has to be copied and then freed
    // with OPENSSL_free().
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    return out;
  }

  // A complete input that MakeRelease() accepts. Each call writes the installer again, so a case
  // starts from a good file and alters what it is about.
  ReleaseInput input() {
    ReleaseInput in;
    in.installerPath = dir.write("tandril-setup.exe", signedPE);
    in.version = "1.0.1";
    in.channel = "stable";
    in.url = "https://updates.tandril.de/jtl/1.0.1/tandril-setup.exe";
    in.notes = "Fixes";
    return in;
  }
};

TEST_F(MakeReleaseTest, DescribesASignedInstaller) {
  auto r = MakeRelease(input(), releaseHosts);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->version, "1.0.1");
  EXPECT_FALSE(r->prerelease);
  EXPECT_EQ(r->installer.size, static_cast<int64_t>(signedPE.size()));
  // This is the digest of the whole file, signature included. The one inside the signature leaves
  // out the checksum, the certificate table and its entry.
  EXPECT_EQ(r->installer.sha256, platform::DigestHex(platform::DigestKind::Sha256, signedPE));
  EXPECT_EQ(r->notes, "Fixes");
  EXPECT_TRUE(r->usable(releaseHosts));
}

TEST_F(MakeReleaseTest, AcceptsWhatTheServiceReadsLeniently) {
  struct Case {
    const char* what;
    std::function<void(ReleaseInput&)> change;
    std::string version;
    bool prerelease;
  };
  // Either a pre-release version or the beta channel sets the flag: 1.0.1 on " Beta " gives true.
  // The blanks and capitals in channel and organisation must not matter.
  const Case cases[] = {
      {"a short version is written canonical", [](auto& in) { in.version = "v1.2"; }, "1.2.0", false},
      {"beta marks a pre-release", [](auto& in) { in.version = "1.1.0-rc.1", in.channel = "beta"; }, "1.1.0-rc.1",
       true},
      {"a release on beta is a pre-release too", [](auto& in) { in.channel = " Beta "; }, "1.0.1", true},
      {"the organisation in another case and with blanks",
       [this](auto& in) { in.installerPath = dir.write("o.exe", SignedPE(ca, " tandril gmbh ")); }, "1.0.1", false},
  };
  // Stops with a clear reason if the expected publisher is another one, instead of letting the
  // organisation case fail in a puzzling way.
  ASSERT_EQ(update::ExpectedPublisher(), "Tandril GmbH") << "the case above assumes the default publisher";
  for (const auto& c : cases) {
    auto in = input();
    c.change(in);
    auto r = MakeRelease(in, releaseHosts);
    ASSERT_TRUE(r) << c.what << ": " << r.error().Message();
    EXPECT_EQ(r->version, c.version) << c.what;
    EXPECT_EQ(r->prerelease, c.prerelease) << c.what;
  }
}

TEST_F(MakeReleaseTest, RefusesWhatTheServiceWouldRefuse) {
  const std::string sparse = dir.file("huge.exe");
  // Extends the signed file to exactly the cap, 209715200 bytes, without writing them out. The
  // limit is exclusive: a file of just this size is refused already.
  std::filesystem::resize_file(dir.write("huge.exe", signedPE), update::MaxInstallerBytes);
  struct Case {
    const char* what;
    std::function<void(ReleaseInput&)> change;
    std::string message;  // the refusal contains this
    const update::HostPolicy* hosts = &releaseHosts;
  };
  const Case cases[] = {
      {"version not semantic", [](auto& in) { in.version = "1.0.x"; }, R"(version "1.0.x" is not a semantic version)"},
      {"version empty", [](auto& in) { in.version = ""; }, R"(version "" is not a semantic version)"},
      {"pre-release on stable", [](auto& in) { in.version = "1.1.0-rc.1"; },
       "version 1.1.0-rc.1 is a pre-release: publish it on the beta channel"},
      {"unknown channel", [](auto& in) { in.channel = "preview"; }, R"(channel "preview" is neither stable nor beta)"},
      {"plain http", [](auto& in) { in.url = "http://updates.tandril.de/jtl/x.exe"; },
       "must use https (plain http is allowed for loopback only, and only in a development build)"},
      {"host off the allowlist", [](auto& in) { in.url = "https://updates.example.com/x.exe"; },
       R"(url "https://updates.example.com/x.exe" is not on the update host allowlist [updates.tandril.de])"},
      {"a look-alike host", [](auto& in) { in.url = "https://updates.tandril.de.example.com/x.exe"; },
       "is not on the update host allowlist"},
      {"another scheme", [](auto& in) { in.url = "ftp://updates.tandril.de/x.exe"; }, "must use https"},
      {"no host", [](auto& in) { in.url = "https://:8443/x.exe"; }, R"(url "https://:8443/x.exe" has no host)"},
      {"loopback in a release build", [](auto& in) { in.url = "https://127.0.0.1:8443/x.exe"; },
       "is not on the update host allowlist"},
      {"missing installer", [this](auto& in) { in.installerPath = dir.file("none.exe"); }, "none.exe: "},
      {"empty installer", [this](auto& in) { in.installerPath = dir.write("e.exe", ""); }, "e.exe is empty"},
      {"installer at the download cap", [&](auto& in) { in.installerPath = sparse; },
       "has 209715200 bytes: the service refuses 209715200 or more"},
      {"not a program", [this](auto& in) { in.installerPath = dir.write("t.exe", std::string(100, 'x')); },
       "not a Windows program (no MZ header)"},
      {"unsigned", [this](auto& in) { in.installerPath = dir.write("u.exe", FixturePE()); },
       "the program has no certificate table: it is not signed"},
      {"another organisation", [this](auto& in) { in.installerPath = dir.write("o.exe", SignedPE(ca, "Other GmbH")); },
       R"(o.exe is signed by "Other GmbH", not "Tandril GmbH")"},
      {"a signer without organisation", [this](auto& in) { in.installerPath = dir.write("n.exe", SignedPE(ca, "")); },
       "signer certificate carries no organisation name"},
      {"a certificate table that is no signature",
       [this](auto& in) { in.installerPath = dir.write("g.exe", FixturePE(std::string(64, 'g'))); },
       "the signature is not PKCS#7 signedData"},
      {"changed after signing",
       [this](auto& in) {
         std::string pe = signedPE;
         // Offset 256 lies behind the checksum (152 to 155) and the certificate table entry (232
         // to 239), which the digest skips, and before the end of the headers at 328. The
         // signature can still be found and read, but the digest no longer fits.
         pe[0x100] ^= 1;  // in the headers the digest covers
         in.installerPath = dir.write("x.exe", pe);
       },
       "the file does not match its signature: it was changed after signing"},
      {"a signature made for another file",
       [this](auto& in) {
         // The signature is sound in itself but made for a program that differs in one byte, also
         // within the digested range. It is then attached to the unchanged program.
         std::string other = FixturePE();
         other[0x120] = 'x';
         in.installerPath = dir.write("y.exe", FixturePE(testing::AuthenticodeFor(other, ca, "Tandril GmbH")));
       },
       "it was changed after signing"},
      {"a signature that is not Authenticode",
       [this](auto& in) { in.installerPath = dir.write("z.exe", FixturePE(cmsSignedData())); },
       "the signature carries no Authenticode digest"},
      {"a certificate table beyond the end",
       [this](auto& in) {
         // The table is the last thing in the file, so the cut shortens it while its entry in the
         // headers still gives the full size. Offset plus size then points past the end.
         std::string pe = SignedPE(ca, "Tandril GmbH");
         in.installerPath = dir.write("c.exe", pe.substr(0, pe.size() - 100));
       },
       "the certificate table lies beyond the end of the file"},
  };
  ASSERT_EQ(update::ExpectedPublisher(), "Tandril GmbH") << "the cases above assume the default publisher";
  for (const auto& c : cases) {
    // A fresh input for each case, so that one change cannot carry over into the next.
    auto in = input();
    c.change(in);
    auto r = MakeRelease(in, *c.hosts);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().Message().find(c.message), std::string::npos) << c.what << ": " << r.error().Message();
  }
}

// A development build accepts a loopback update host, as its service does; a
// release build of the same tree refuses it (above).
TEST_F(MakeReleaseTest, LoopbackHostsFollowTheBuild) {
  auto in = input();
  in.url = "http://127.0.0.1:8443/jtl/1.0.1/tandril-setup.exe";
  // The same input goes to both policies. It uses plain http as well, which is accepted here only
  // because the host is loopback and the policy allows it.
  EXPECT_TRUE(MakeRelease(in, devHosts));
  EXPECT_FALSE(MakeRelease(in, releaseHosts));
}

}  // namespace
}  // namespace tandril::release
