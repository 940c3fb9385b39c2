// The checker against a local HTTPS update host: publication, re-checks, a
// deleted or wrongly signed installer, stale state, and the interval loop.
#include "update/checker.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <filesystem>

#include "core/base64.h"
#include "logging/log.h"
#include "support/fake_time.h"
#include "support/wait_for.h"
#include "test_server.h"
#include "update/available.h"
#include "update/nag_state.h"
#include "update/settings.h"

namespace tandril::update {
namespace {

using tandril::testing::WaitFor;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tandril::testing::FakeTime;
using tandril::testing::TempDir;
using tandril::testing::WriteFile;
using testing::HttpsServer;
using testing::KeyAndCert;
using testing::TestCA;

// Runs Checker, the cleanup of stale records and the interval loop against a local HTTPS server
// and a temporary data directory. Publish puts an installer, its detached signature where the
// platform uses one, and a manifest with URL, digest and size on the server; cfg() and options()
// point a Checker at them. A check downloads and verifies the installer, stores it under
// dataDir/updates and records it in update.json. The tests read the outcome back through
// LoadAvailable, the server's hit counts and captured log records. Most time is fake, so a test
// moves it by hand between checks.
std::string sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return HexLower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

// Member order matters: srv and dataDir are built from dir, and publisher is issued by codeCA, so
// each must follow what it uses.
struct CheckerTest : ::testing::Test {
  log::Capture quiet;  // tests look at their own captures
  TempDir dir;
  HttpsServer srv{dir};
  TestCA codeCA{"Tandril Test Code Signing Root"};
  KeyAndCert publisher = codeCA.Issue("Release signing", ExpectedPublisher());
  FakeTime clock{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 10h};
  std::string dataDir = (dir.Path() / "data").string();
  // 4096 filler bytes plus 15 of text make 4111 bytes, the size that Publish writes into the
  // manifest.
  std::string installer = std::string(4096, 'x') + "installer 2.0.0";

  // Each test starts with 2.0.0 on offer to a service that runs 1.0.0 by default, so a check has
  // an update to find.
  void SetUp() override {
    codeCA.WritePEM(dir.file("code-ca.pem"));
    Publish("2.0.0", installer, publisher);
  }

  // Puts a release with its installer and detached signature on the server.
  void Publish(const std::string& version, const std::string& bytes, const KeyAndCert& signer) {
    const std::string path = "/files/" + version + "/tandril-setup.exe";
    srv.Serve(path, bytes);
    // The signature is made over the very bytes served, so a release published with another signer
    // is wrong in its signer and in nothing else.
    if (std::string suffix = platform::DetachedSignatureSuffix(); !suffix.empty())
      srv.Serve(path + suffix, testing::SignDetached(signer, bytes));
    // Doubled braces are how fmt writes literal ones. The version goes out as "v2.0.0" while the
    // record is expected to hold "2.0.0", which exercises the normalising of versions.
    srv.Serve("/jtl/manifest.json", fmt::format(R"({{"releases":[{{"version":"v{}","notes":"What is new",
      "installer":{{"url":"{}","sha256":"{}","size":{}}}}}]}})",
                                                version, srv.URL(path), sha256Hex(bytes), bytes.size()));
  }

  CheckerOptions options(std::string running = "1.0.0") {
    CheckerOptions o;
    o.dataDir = dataDir;
    o.runningVersion = std::move(running);
    // Two separate roots are in play: this one vouches for the HTTPS server, and trust.caFile
    // below vouches for the installer's signature.
    o.transport = std::make_shared<http::CurlTransport>(http::CurlTransport::Options{.caFile = srv.CAFile()});
    o.policy = HostPolicy{{"127.0.0.1"}, false};
    o.trust.caFile = dir.file("code-ca.pem");
    // The checker gets the address of the fixture's clock, so Advance in a test changes the time
    // that a living Checker sees.
    o.clock = &clock;
    return o;
  }
  // A zero interval falls back to 24 hours, which the start-up test relies on.
  config::UpdateConfig cfg() { return config::UpdateConfig{srv.URL("/jtl"), Duration::zero(), "stable"}; }
  std::string installerPath(const std::string& v) {
    return (fs::path(dataDir) / "updates" / v / "tandril-setup.exe").string();
  }
};

TEST_F(CheckerTest, PublishesAVerifiedUpdateAndLaterOnlyReHashesIt) {
  log::Capture logs;
  Checker checker(cfg(), options());
  checker.Check(Context::Background());

  auto a = LoadAvailable(dataDir);
  ASSERT_TRUE(a) << "update.json is written";
  EXPECT_EQ(a->version, "2.0.0") << "the canonical version text";
  EXPECT_EQ(a->installerPath, installerPath("2.0.0"));
  EXPECT_EQ(a->notes, "What is new");
  EXPECT_EQ(a->sha256, sha256Hex(installer));
  EXPECT_TRUE(a->verified);
  EXPECT_EQ(a->detectedAt, FromSystem(clock.Now()));
  // The count is asserted before the element is read, so a missing record ends the test and does
  // not index past the end.
  ASSERT_EQ(logs.Find("update available").size(), 1u);
  EXPECT_EQ(logs.Find("update available")[0].Text("installer"), installerPath("2.0.0"));

  const Time first = *a->detectedAt;
  // Check is called directly, so the interval plays no part. The step makes a rewritten detection
  // time differ from the first one.
  clock.Advance(25h);
  checker.Check(Context::Background());
  EXPECT_EQ(srv.Hits("/files/2.0.0/tandril-setup.exe"), 1) << "the same release is not downloaded again";
  EXPECT_EQ(LoadAvailable(dataDir)->detectedAt, first);
  EXPECT_EQ(logs.Find("update available").size(), 1u);
}

TEST_F(CheckerTest, AForgedRecordNamingAnotherInstallerIsDiscarded) {
  // Right version and checksum, verified, an installer outside updates/ that
  // even hashes right, and a detection in 2020 (the most urgent reminder tier).
  fs::create_directories(dataDir);
  // Lies beside the data directory, not in its updates folder. With the same bytes as the
  // published installer its checksum is right, which leaves the location as the reason to refuse
  // the record.
  const std::string planted = dir.file("planted-setup.exe");
  WriteFile(planted, installer);
  WriteFile(dataDir + "/update.json", fmt::format(R"({{"version":"2.0.0","detectedAt":"2020-01-01T00:00:00Z",
    "notes":"","installerPath":"{}","sha256":"{}","verified":true}})",
                                                  planted, sha256Hex(installer)));
  EXPECT_FALSE(LoadAvailable(dataDir)) << "the tray and the prompt ignore it";

  log::Capture logs;
  Checker(cfg(), options()).Check(Context::Background());
  auto a = LoadAvailable(dataDir);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->installerPath, installerPath("2.0.0"));
  EXPECT_EQ(a->detectedAt, FromSystem(clock.Now())) << "nothing of the forged record is kept";
  // The new detection has age zero and so falls into tier 1, where the forged date of 2020 would
  // have produced a later tier.
  EXPECT_EQ(TierFor(a->detectedAt, FromSystem(clock.Now())), 1);
  // The one hit shows that the installer was fetched and the planted copy not used in its place.
  EXPECT_EQ(srv.Hits("/files/2.0.0/tandril-setup.exe"), 1);
  ASSERT_EQ(logs.Find("discarded an unusable update record").size(), 1u);
}

TEST_F(CheckerTest, TheInstallerAndItsRecordAreReadableByTheDesktopUser) {
  // Fixes the mask so that the expected modes do not depend on the environment. It applies to the
  // whole process, so it is put back right after the check.
  const mode_t old = ::umask(022);
  Checker(cfg(), options()).Check(Context::Background());
  ::umask(old);
  ASSERT_TRUE(LoadAvailable(dataDir));
  // This is mode 0644. The comparisons are exact, so an additional bit, such as group write, fails
  // as well as a missing one.
  const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  EXPECT_EQ(fs::status(dataDir + "/update.json").permissions(), readable);
  EXPECT_EQ(fs::status(installerPath("2.0.0")).permissions(), readable);
  if (std::string suffix = platform::DetachedSignatureSuffix(); !suffix.empty()) {
    EXPECT_EQ(fs::status(installerPath("2.0.0") + suffix).permissions(), readable);
  }
}

TEST_F(CheckerTest, TheLogSaysWhenRevocationCouldNotBeChecked) {
  if (std::string(platform::DetachedSignatureSuffix()).empty()) GTEST_SKIP() << "Windows checks revocation itself";
  log::Capture logs;
  Checker(cfg(), options()).Check(Context::Background());
  auto published = logs.Find("update available");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].Text("revocation"), "revocation not checked: no CRL for O=" + ExpectedPublisher() +
                                                 ",CN=Release signing; CN=Tandril Test Code Signing Root");

  // With the operator's CRL of the signing root at hand, nothing goes unchecked.
  ASSERT_TRUE(ClearAvailable(dataDir));
  // Record and installer must both go. If they stayed, the next check would re-hash the known
  // installer and log no second "update available".
  fs::remove_all(dataDir + "/updates");
  codeCA.WriteCRL(dir.file("crl.pem"));
  auto o = options();
  o.trust.crlFile = dir.file("crl.pem");
  Checker(cfg(), o).Check(Context::Background());
  published = logs.Find("update available");
  // The capture keeps the record from the first check, so two are expected and the new one is at
  // index 1.
  ASSERT_EQ(published.size(), 2u);
  // The attribute is left out altogether when there is nothing to report, and is not logged as an
  // empty string.
  EXPECT_EQ(published[1].Get("revocation"), nullptr);

  // And a CRL there that revokes the signer refuses the installer.
  ASSERT_TRUE(ClearAvailable(dataDir));
  fs::remove_all(dataDir + "/updates");
  // Overwrites the file that o.trust.crlFile already names, so the same options now see the signer
  // revoked.
  codeCA.WriteCRL(dir.file("crl.pem"), {publisher.cert});
  Checker(cfg(), o).Check(Context::Background());
  EXPECT_FALSE(LoadAvailable(dataDir));
  auto refused = logs.Find("downloaded installer is not a signed Veltra build; discarding it");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].Text("err").find("revoked"), std::string::npos) << refused[0].Text("err");
}

TEST_F(CheckerTest, ADeletedInstallerIsDownloadedAgainWithTheFirstDetection) {
  Checker checker(cfg(), options());
  checker.Check(Context::Background());
  const Time first = *LoadAvailable(dataDir)->detectedAt;
  // update.json stays behind, so the next check finds a record whose installer is gone.
  fs::remove(installerPath("2.0.0"));

  log::Capture logs;
  clock.Advance(80h);
  checker.Check(Context::Background());
  auto warn = logs.Find("previously verified installer no longer matches, re-downloading");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].Text("version"), "2.0.0");
  EXPECT_EQ(warn[0].Text("path"), installerPath("2.0.0"));
  // One hit from the first check and one from the repair.
  EXPECT_EQ(srv.Hits("/files/2.0.0/tandril-setup.exe"), 2);
  EXPECT_TRUE(fs::exists(installerPath("2.0.0")));
  auto a = LoadAvailable(dataDir);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->detectedAt, first) << "the reminder tiers keep counting from the first detection";
  // 80 hours after the first detection is tier 2. Had the repair reset the detection time, the age
  // would be zero and the tier 1.
  EXPECT_EQ(TierFor(a->detectedAt, FromSystem(clock.Now())), 2);
}

TEST_F(CheckerTest, AWronglySignedInstallerIsDiscardedWithItsDirectory) {
  KeyAndCert impostor = codeCA.Issue("Release signing", "Someone Else Ltd");
  // Replaces the release from SetUp with the same bytes, hence the same size and digest. The
  // download passes, the root is trusted, and the organisation alone leads to the refusal.
  Publish("2.0.0", installer, impostor);
  log::Capture logs;
  Checker checker(cfg(), options());
  checker.Check(Context::Background());

  auto err = logs.Find("downloaded installer is not a signed Veltra build; discarding it");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].level, log::Level::Error);
  EXPECT_EQ(err[0].Text("version"), "2.0.0");
  EXPECT_EQ(err[0].Text("path"), installerPath("2.0.0"));
  EXPECT_NE(err[0].Text("err").find("Someone Else Ltd"), std::string::npos) << err[0].Text("err");
  // Removal covers the directory with all it holds, so the detached signature goes along with the
  // installer.
  EXPECT_FALSE(fs::exists(fs::path(dataDir) / "updates" / "2.0.0")) << "the version directory is gone";
  EXPECT_FALSE(LoadAvailable(dataDir)) << "never published";
}

TEST_F(CheckerTest, FailuresAreLoggedAndEndTheCheck) {
  log::Capture logs;
  auto broken = cfg();
  // The manifest name is appended to this URL, so the request goes to a path the server does not
  // serve and is answered with 404.
  broken.CheckURL = srv.URL("/nowhere");
  Checker(broken, options()).Check(Context::Background());
  auto warn = logs.Find("update check failed");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_NE(warn[0].Text("err").find("HTTP 404"), std::string::npos) << warn[0].Text("err");

  // A size that does not match: the download fails, nothing is published.
  srv.Serve("/jtl/manifest.json", fmt::format(R"({{"releases":[{{"version":"2.0.0",
      "installer":{{"url":"{}","sha256":"{}","size":1}}}}]}})",
                                              srv.URL("/files/2.0.0/tandril-setup.exe"), sha256Hex(installer)));
  // The manifest now announces 1 byte while the server sends 4111. Its digest is correct, so the
  // size decides.
  Checker(cfg(), options()).Check(Context::Background());
  auto failed = logs.Find("update download failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].Text("err").find("size mismatch"), std::string::npos) << failed[0].Text("err");
  EXPECT_FALSE(LoadAvailable(dataDir));
}

TEST_F(CheckerTest, OnceCaughtUpTheRecordAndOldDirectoriesGo) {
  Checker(cfg(), options()).Check(Context::Background());
  ASSERT_TRUE(LoadAvailable(dataDir));
  const fs::path updates = fs::path(dataDir) / "updates";
  // Candidates for the cleanup: an older version, a newer one, a name that is no version, and a
  // short version with a "v" prefix.
  for (const char* d : {"1.9.0", "2.1.0", "not-a-version", "v1.0"}) fs::create_directories(updates / d);
  // Its name is an older version, yet it has to survive because the cleanup removes directories
  // and not plain files.
  testing::WriteFile((updates / "1.0.0").string(), "a file, not a directory");

  // The service now runs 2.0.0 and the manifest offers nothing newer.
  log::Capture logs;
  // The published version equals the running one, which is enough to make the record stale.
  Checker(cfg(), options("2.0.0")).Check(Context::Background());
  EXPECT_FALSE(LoadAvailable(dataDir));
  ASSERT_EQ(logs.Find("cleared stale published update").size(), 1u);
  EXPECT_EQ(logs.Find("cleared stale published update")[0].Text("version"), "2.0.0");
  // 2.0.0 equals the running version, 1.9.0 is older, and "v1.0" still reads as a version below
  // it.
  for (const char* gone : {"2.0.0", "1.9.0", "v1.0"}) EXPECT_FALSE(fs::exists(updates / gone)) << gone;
  // 2.1.0 is newer, "not-a-version" cannot be compared, and 1.0.0 is the plain file.
  for (const char* kept : {"2.1.0", "not-a-version", "1.0.0"}) EXPECT_TRUE(fs::exists(updates / kept)) << kept;
  EXPECT_EQ(logs.Find("removed a stale installer directory").size(), 3u);
}

TEST(ClearStalePublishedUpdate, KeepsANewerOrIncomparableRecord) {
  TempDir dir;
  const std::string d = dir.Path().string();
  // The path must be the expected one for this version, since a record naming another installer is
  // refused on loading. No file is created there, and the record loads all the same.
  Available a{.version = "3.0.0",
              .detectedAt = NowUTC(),
              .notes = "",
              .installerPath = ExpectedInstallerPath(d, "3.0.0"),
              .sha256 = "",
              .verified = true};
  ASSERT_TRUE(SaveAvailable(d, a));
  clearStalePublishedUpdate(d, "2.0.0");
  EXPECT_TRUE(LoadAvailable(d)) << "newer than the running version";

  log::Capture logs;
  // "dev-build" cannot be ordered against 3.0.0. When in doubt the record stays and a warning is
  // logged.
  clearStalePublishedUpdate(d, "dev-build");
  EXPECT_TRUE(LoadAvailable(d));
  auto warn = logs.Find("cannot compare published update version against this binary, leaving it in place");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].Text("published"), "3.0.0");
  EXPECT_EQ(warn[0].Text("running"), "dev-build");

  // Equal versions count as caught up, so the record is cleared at 3.0.0 and not first at a later
  // version.
  clearStalePublishedUpdate(d, "3.0.0");
  EXPECT_FALSE(LoadAvailable(d));
}

TEST(CheckInterval, ZeroOrNegativeMeansADay) {
  // Zero and negative intervals both give 24 hours; the 6 hours below are taken as they are.
  EXPECT_EQ(CheckIntervalOf({"u", Duration::zero(), ""}), 24h);
  EXPECT_EQ(CheckIntervalOf({"u", -5min, ""}), 24h);
  EXPECT_EQ(CheckIntervalOf({"u", 6h, ""}), 6h);
}

TEST(RunEvery, ChecksAtStartThenPerIntervalWithoutOverlap) {
  FakeTime clock(std::chrono::system_clock::time_point{} + 1000h);
  const auto start = clock.Now();
  auto [ctx, cancel] = WithCancel(Context::Background());
  // How long each check takes; the loop ends after the last.
  std::vector<Duration> durations{1min, 1min, 50h, 2min, 1min};
  std::vector<Duration> startedAt;
  // One fake fills both clock parameters, so waiting moves the same time that the checks read.
  // Ticks are counted from the start and not from the end of a check: after a first check of one
  // minute, the second begins at 24h and not at 24h 1min.
  RunEvery(ctx, 24h, clock, clock, [&](const Context&) {
    // The start is recorded before the clock moves. That also makes size() - 1 the index of this
    // check's own duration, for example 50h for the third.
    startedAt.push_back(clock.Now() - start);
    clock.Advance(durations[startedAt.size() - 1]);
    // Cancelling inside the last check is what ends RunEvery. Without it the next call would index
    // past the end of durations.
    if (startedAt.size() == durations.size()) cancel();
  });
  // 0: at once; 24h, 48h: on the ticks; the 50 h check ends at 98h having
  // missed the ticks at 72h and 96h: one runs at once, then the tick at 120h.
  EXPECT_EQ(startedAt, (std::vector<Duration>{0h, 24h, 48h, 98h, 120h}));
}

TEST(RunEvery, StopsWhenTheContextEndsDuringAWait) {
  FakeTime clock(std::chrono::system_clock::time_point{} + 1000h);
  auto [ctx, cancel] = WithCancel(Context::Background());
  int checks = 0;
  RunEvery(ctx, 1h, clock, clock, [&](const Context&) {
    if (++checks == 3) cancel();
  });
  EXPECT_EQ(checks, 3);
  // Three checks have two waits between them, and no third wait follows the cancel. Each wait is
  // the full hour because these checks take no fake time.
  EXPECT_EQ(clock.Waits(), (std::vector<std::chrono::nanoseconds>{1h, 1h}));
}

TEST_F(CheckerTest, StartRunsAFirstCheckAtOnceAndStopsPromptly) {
  log::Capture logs;
  auto c = cfg();
  c.Channel = "beta";
  auto opts = options();
  opts.clock = nullptr;  // real time: the loop would wait a day for its next check
  auto running = StartUpdateChecker(c, opts);
  auto started = logs.Find("update checker started");
  // The record is expected as soon as StartUpdateChecker returns, without waiting for the
  // background check.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Text("channel"), "beta");
  EXPECT_EQ(started[0].Text("url"), srv.URL("/jtl"));
  // The interval is logged as a count of nanoseconds, 86400000000000 for the default day.
  EXPECT_EQ(started[0].Text("interval"), std::to_string(std::chrono::nanoseconds(24h).count()));
  EXPECT_TRUE(WaitFor([&] { return LoadAvailable(dataDir).has_value(); }, 10s)) << "the first check ran";
  const auto t0 = std::chrono::steady_clock::now();
  // By now the first check has published its result and the next is a day away, so a Stop that sat
  // out the interval would break the five-second bound.
  running->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(CheckerTest, TheCheckURLsCredentialNeverReachesTheLog) {
  log::Capture logs;
  auto c = cfg();
  // Inserts user and password right behind "://". For an https URL find returns 5, and adding 3
  // gives position 8, where the host begins.
  c.CheckURL.replace(c.CheckURL.find("://") + 3, 0, "ops:hunter2@");
  auto opts = options();
  opts.clock = nullptr;
  auto running = StartUpdateChecker(c, opts);
  EXPECT_TRUE(WaitFor([&] { return LoadAvailable(dataDir).has_value(); }, 10s)) << "the check ran with the credential";
  // Stopping before the log is read lets the scan below also cover what was logged up to the end
  // of the check.
  running->Stop();
  auto started = logs.Find("update checker started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Text("url"), srv.URL("/jtl"));
  // Looks at the message and at each attribute, since a URL could slip into either, for instance
  // inside an error text.
  for (const auto& r : logs.Records()) {
    EXPECT_EQ(r.msg.find("hunter2"), std::string::npos) << r.msg;
    for (const auto& a : r.attrs) EXPECT_EQ(r.Text(a.key).find("hunter2"), std::string::npos) << r.Text(a.key);
  }
}

}  // namespace
}  // namespace tandril::update
