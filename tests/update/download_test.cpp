// Installer downloads over real HTTPS into a temp directory.
#include "update/download.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <filesystem>

#include "core/base64.h"
#include "platform/trust.h"
#include "test_server.h"

namespace tandril::update {
namespace {

namespace fs = std::filesystem;
using tandril::testing::ReadAll;
using tandril::testing::TempDir;
using testing::HttpsServer;

// Exercises DownloadAndVerify and VerifyFile with releases served by a local HTTPS server.
// release() puts a body and a placeholder signature on the server and returns the matching
// Release; a test passes that to DownloadAndVerify and inspects the version directory under
// `updates`. An installer ends up there as tandril-setup.exe once size, cap and checksum have
// passed, and a failed download must leave no ".part" file behind. Several tests change the served
// body between two downloads to see what becomes of the earlier installer. The signer is not
// judged here.
std::string sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return HexLower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Files in a directory whose names end in ".part".
int partFiles(const fs::path& dir) {
  int n = 0;
  // With an error code, a directory that does not exist yields an empty range and so a count of 0,
  // where the plain constructor would throw.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().ends_with(".part")) ++n;
  return n;
}

struct DownloadTest : ::testing::Test {
  TempDir dir;
  HttpsServer srv{dir};
  HostClient client = srv.Client();
  // A path and nothing more: the directory is not created here, which lets a test check that a
  // refused version leaves it absent.
  std::string updates = dir.file("updates");
  // 5000 filler bytes plus 15 of text, 5015 in all.
  std::string installer = std::string(5000, 'i') + "installer bytes";

  Release release(std::string version, const std::string& body, int64_t size, std::string sha) {
    srv.Serve("/r/" + version + ".exe", body);
    // Where signatures are detached the download fetches one too; its content is judged elsewhere.
    srv.Serve("/r/" + version + ".exe.p7s", "signature");
    Release r;
    // version is moved from here, so it must not be used below this line; the URL is built from
    // r.version instead.
    r.version = std::move(version);
    r.installer = Asset{srv.URL("/r/" + r.version + ".exe"), std::move(sha), size};
    return r;
  }
  fs::path versionDir(const std::string& v) { return fs::path(updates) / v; }
};

TEST_F(DownloadTest, StoresAVerifiedInstallerInItsVersionDirectory) {
  auto r = release("1.2.0", installer, static_cast<int64_t>(installer.size()), sha256Hex(installer));
  auto path = DownloadAndVerify(Context::Background(), client, updates, r);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, (versionDir("1.2.0") / "tandril-setup.exe").string());
  EXPECT_EQ(ReadAll(*path), installer);
  EXPECT_EQ(partFiles(versionDir("1.2.0")), 0);
  if (std::string suffix = platform::DetachedSignatureSuffix(); !suffix.empty()) {
    EXPECT_EQ(ReadAll(*path + suffix), "signature");
  }
  // The stored file is hashed again, against the digest in upper case.
  EXPECT_TRUE(VerifyFile(*path, upper(sha256Hex(installer))));
}

TEST_F(DownloadTest, SizeAndChecksumRules) {
  const std::string sha = sha256Hex(installer);
  const int64_t size = static_cast<int64_t>(installer.size());
  // The size rows use the 5015-byte installer: one byte more is reported as "got 5016, want 5015",
  // one less as "got 5014, want 5015". A size of 0 or below switches this comparison off. The cap
  // is exclusive: with a cap of 1000, a body of 999 bytes passes and one of 1000 fails. It also
  // wins over the size: a manifest size of 999 with a 1000-byte body reports the cap and not a
  // mismatch.
  struct {
    const char* name;
    std::string body;
    int64_t size;
    std::string sha;
    std::string wantError;  // empty: success
    // 1 MiB, far above the 5015-byte installer, so rows that leave it out cannot reach the cap.
    int64_t cap = 1 << 20;
  } cases[] = {
      {"one byte more than the manifest size", installer + "x", size, sha,
       "size mismatch for {url}: got " + std::to_string(size + 1) + ", want " + std::to_string(size)},
      {"one byte less", installer.substr(1), size, sha,
       "size mismatch for {url}: got " + std::to_string(size - 1) + ", want " + std::to_string(size)},
      {"size 0: only the checksum decides", installer, 0, sha, ""},
      {"negative size is unknown too", installer, -1, sha, ""},
      {"upper-case checksum accepted", installer, size, upper(sha), ""},
      {"checksum mismatch shows the expected digest lower-cased", installer + "!", 0, upper(sha),
       "checksum mismatch for {url}: got " + sha256Hex(installer + "!") + ", want " + sha},
      {"reaching the cap", std::string(1000, 'b'), 0, sha, "download {url} exceeds the 1000 byte cap", 1000},
      {"a manifest size above the cap reads to the cap", std::string(1500, 'b'), 1500, sha,
       "download {url} exceeds the 1000 byte cap", 1000},
      {"a manifest size of cap - 1 still reads to the cap", std::string(1000, 'b'), 999, sha,
       "download {url} exceeds the 1000 byte cap", 1000},
      {"one below the cap is fine", std::string(999, 'b'), 999, sha256Hex(std::string(999, 'b')), "", 1000},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A version per row gives each its own directory, so an installer stored by one row cannot
    // hide or fake the result of another.
    const std::string version = "1.0." + std::to_string(++n);
    auto r = release(version, c.body, c.size, c.sha);
    auto got = DownloadAndVerify(Context::Background(), client, updates, r, c.cap);
    std::string want = c.wantError;
    // Rows that expect success have no placeholder, so the position is checked first; replace
    // would throw on npos.
    if (auto pos = want.find("{url}"); pos != std::string::npos) want.replace(pos, 5, r.installer.url);
    if (want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.name;
      // The entire message is compared, including the digests in lower case even where the
      // manifest gave them in upper case.
      EXPECT_EQ(got.error().Message(), want) << c.name;
      EXPECT_FALSE(fs::exists(versionDir(version) / "tandril-setup.exe")) << c.name;
    }
    EXPECT_EQ(partFiles(versionDir(version)), 0) << c.name << ": the temporary file is gone";
  }
}

TEST_F(DownloadTest, AChecksumMismatchAlsoRemovesTheEarlierInstaller) {
  // Size 0 switches the size comparison off, so the changed body below gets as far as the
  // checksum.
  auto good = release("2.0.0", installer, 0, sha256Hex(installer));
  ASSERT_TRUE(DownloadAndVerify(Context::Background(), client, updates, good));
  // The same version once more, now answering with other bytes.
  srv.SetBody("/r/2.0.0.exe", "tampered");
  auto bad = DownloadAndVerify(Context::Background(), client, updates, good);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("checksum mismatch for ")) << bad.error().Message();
  // The second answer contradicts the manifest's digest, and after that the version directory must
  // not offer an installer at all, not even the one that passed before.
  EXPECT_FALSE(fs::exists(versionDir("2.0.0") / "tandril-setup.exe"));
}

TEST_F(DownloadTest, AnEarlierInstallerSurvivesAFailureBeforeTheChecksum) {
  auto good = release("2.1.0", installer, static_cast<int64_t>(installer.size()), sha256Hex(installer));
  ASSERT_TRUE(DownloadAndVerify(Context::Background(), client, updates, good));
  // Four bytes more, 5019 against the announced 5015, so the download stops at the size comparison
  // and the checksum is not reached.
  srv.SetBody("/r/2.1.0.exe", installer + "more");
  auto bad = DownloadAndVerify(Context::Background(), client, updates, good);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("size mismatch")) << bad.error().Message();
  // Up to the checksum a new download must not touch the stored file, so its old bytes are still
  // there in full.
  EXPECT_EQ(ReadAll((versionDir("2.1.0") / "tandril-setup.exe").string()), installer);
}

TEST_F(DownloadTest, RefusesPathSegmentsBeforeTouchingAnything) {
  // Dot names, an empty name, a slash, a drive prefix and a backslash could each lead out of the
  // updates directory or name no directory in it. They are refused whatever the platform's own
  // path separator is.
  for (const char* version : {"..", ".", "", "1.0/..", "C:", "a\\b"}) {
    Release r;
    r.version = version;
    r.installer = Asset{srv.URL("/r/x.exe"), std::string(64, 'a'), 0};
    auto got = DownloadAndVerify(Context::Background(), client, updates, r);
    ASSERT_FALSE(got) << version;
    // The version is quoted in the message and a backslash is doubled, so a\b appears as a\\b.
    EXPECT_EQ(got.error().Message(), std::string("refusing to use \"") +
                                         (std::string(version) == "a\\b" ? "a\\\\b" : version) +
                                         "\" as a path segment");
  }
  // The name has to be checked before the directory is made and before the first request; moving
  // either ahead of the check fails here.
  EXPECT_FALSE(fs::exists(updates)) << "nothing was created";
  EXPECT_EQ(srv.Hits("/r/x.exe"), 0) << "nothing was downloaded";
}

TEST_F(DownloadTest, ReportsHTTPFailures) {
  Release r;
  r.version = "3.0.0";
  r.installer = Asset{srv.URL("/r/missing.exe"), std::string(64, 'a'), 0};
  // The signature is available, so the 404 can come from the installer alone, in whichever order
  // the two are fetched.
  srv.Serve("/r/missing.exe.p7s", "signature");
  auto got = DownloadAndVerify(Context::Background(), client, updates, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "download " + r.installer.url + ": HTTP 404");
  EXPECT_EQ(partFiles(versionDir("3.0.0")), 0);
}

TEST_F(DownloadTest, AnAnswerBrokenOffLeavesNoTemporaryFile) {
  // Half of the announced body arrives, then the connection is dropped.
  srv.Raw().Get("/r/broken.exe", [&](const httplib::Request&, httplib::Response& res) {
    // The full 5015 bytes are announced as the length, which lets the client notice that the body
    // ends early.
    res.set_content_provider(installer.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call starts at offset 0 and sends 2507 bytes. The next
                               // call has a higher offset, and returning false makes the server
                               // give up the answer.
                               if (offset > 0) return false;
                               sink.write(installer.data(), installer.size() / 2);
                               return true;
                             });
  });
  srv.Serve("/r/broken.exe.p7s", "signature");
  Release r;
  r.version = "4.0.0";
  // Size and digest are those of the complete installer, so the broken transfer is the one thing
  // that can fail.
  r.installer = Asset{srv.URL("/r/broken.exe"), sha256Hex(installer), static_cast<int64_t>(installer.size())};
  auto got = DownloadAndVerify(Context::Background(), client, updates, r);
  ASSERT_FALSE(got);
  // The error names the temporary file, whose name continues after "tandril-setup.exe." with a
  // part the test leaves open.
  EXPECT_TRUE(got.error().Message().starts_with("write " + versionDir("4.0.0").string() + "/tandril-setup.exe."))
      << got.error().Message();
  EXPECT_EQ(partFiles(versionDir("4.0.0")), 0) << "a failed copy does not leave a partial installer behind";
}

TEST(VerifyFile, ComparesTheDigestIgnoringCase) {
  TempDir dir;
  const std::string path = dir.file("f.bin");
  testing::WriteFile(path, "content");
  const std::string sha = sha256Hex("content");
  EXPECT_TRUE(VerifyFile(path, sha));
  EXPECT_TRUE(VerifyFile(path, upper(sha)));
  // The expected digest goes in as upper case and comes back in the message as lower case, so both
  // digests there can be compared by eye.
  auto wrong = VerifyFile(path, upper(sha256Hex("other")));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "checksum mismatch for " + path + ": got " + sha + ", want " + sha256Hex("other"));
  // A file that cannot be opened is reported as such and not as a checksum mismatch.
  auto missing = VerifyFile(dir.file("none"), sha);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("open " + dir.file("none") + ": ")) << missing.error().Message();
}

}  // namespace
}  // namespace tandril::update
