/*
 * Tests the wipe of a data directory, the small file that carries JTL keys across it, and the
 * reset that joins the two. The tests lay out real files in a temporary folder, call the service
 * functions and compare what is left on disk, the returned Removal and the log. Full resets go
 * through ResetFixture, where the service manager, permissions and clock are fakes. Together they
 * pin an order: check the path, stop the service, write the kept file, wipe, then re-apply
 * permissions. A failure before the wipe must leave the data as it was, while a later one must
 * still report what was removed.
 */
#include "service/factory_reset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "control_fakes.h"
#include "fake_systemd.h"
#include "logging/log.h"

namespace tandril::testing {
namespace {

namespace fs = std::filesystem;
using service::KeptJTLCredentials;
using service::KeptJTLTenant;

// Only shop-a has an apiKey. A record of kept credentials made from this text therefore holds one
// tenant, not two.
constexpr const char* twoTenants = R"(tenants:
  - id: shop-a
    idPrefix: A-
    jtl:
      authType: onpremise
      baseUrl: http://127.0.0.1:5883/api/eazybusiness/
      apiKey: AQAAAKEYA==
      appId: tandril/a
      appVersion: "1.0"
      challengeCode: AQAAACHALA==
    veltra:
      bearerToken: AQAAATOKEN==
  - id: shop-b
    idPrefix: B-
    jtl:
      authType: cloud
      baseUrl: https://api.jtl-cloud.com/erp/
      appId: tandril/b
)";

// What must be kept of the first tenant above, in the order id, base URL, authentication type, app
// id, app version, key, challenge code. The values have to match the YAML exactly; idPrefix and
// the Veltra token are not part of the record.
const KeptJTLTenant shopA{
    "shop-a",      "http://127.0.0.1:5883/api/eazybusiness/", "onpremise", "tandril/a", "1.0", "AQAAAKEYA==",
    "AQAAACHALA=="};

// Names directly inside `dir`, sorted because a directory iterator promises no order. It throws
// when the directory does not exist, so a test using it also relies on the directory still being
// there.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A data directory as a running installation leaves it.
void fillDataDir(const std::string& dir, const std::string& config = twoTenants) {
  // Leaves four entries at the top level: config.yaml, logs, service.lock and shop-a. Many checks
  // below count on that 4, so a new entry here changes them too.
  fs::create_directories(dir + "/shop-a");
  fs::create_directories(dir + "/logs");
  WriteFile(dir + "/config.yaml", config);
  WriteFile(dir + "/shop-a/sync.db", "SQLite format 3");
  WriteFile(dir + "/logs/tandril.log", "{}\n");
  WriteFile(dir + "/service.lock", "");
}

TEST(WipeDataDir, RefusesWhatIsNotPlainlyADataDirectory) {
  TempDir tmp;
  WriteFile(tmp / "keep", "x");
  // A link to the root has a harmless looking name, so the refusal must depend on where the path
  // leads and not on how it is spelled.
  fs::create_directory_symlink("/", tmp / "root-link");
  // With a temporary folder two levels deep, such as /tmp/x, the path /tmp/x/../../ is the root as
  // well. Refusals quote the path as it was given, while the message about "keep" shows its double
  // slash reduced to one.
  struct Case {
    std::string path;
    std::string want;  // the whole message, or its start when it ends in "..."
  } cases[] = {
      {"", "refusing to wipe an empty path"},
      {"Tandril", "refusing to wipe \"Tandril\": not an absolute path"},
      {"./Tandril", "refusing to wipe \"./Tandril\": not an absolute path"},
      {tmp.path() + "//keep", "\"" + tmp.path() + "/keep\" is not a directory"},
      {tmp.path() + "/missing/", "stat data dir: ..."},
      {"/", "refusing to wipe \"/\": not a data directory"},
      {tmp.path() + "/../../", "refusing to wipe \"" + tmp.path() + "/../../\": not a data directory"},
      {tmp.path() + "/root-link", "refusing to wipe \"" + tmp.path() + "/root-link\": not a data directory"},
  };
  for (const auto& c : cases) {
    auto r = service::WipeDataDir(c.path);
    // Must stop the test on failure, because the message of the error is read right below.
    ASSERT_TRUE(r.err) << c.path;
    // Drops the three dots and compares only the start: "stat data dir: ..." becomes the 15
    // characters "stat data dir: ". The system's own error text after it stays open.
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(r.err->Message().starts_with(c.want.substr(0, c.want.size() - 3))) << r.err->Message();
    } else {
      EXPECT_EQ(r.err->Message(), c.want);
    }
    EXPECT_TRUE(r.removed.empty());
  }
  // None of the refused calls may have touched the temporary folder, although several of the paths
  // lead through it.
  EXPECT_TRUE(fs::exists(tmp / "keep"));
}

TEST(WipeDataDir, RemovesEveryEntryWithoutFollowingLinks) {
  TempDir tmp;
  const std::string data = tmp / "Tandril";
  fillDataDir(data);
  fs::create_directories(tmp / "outside");
  WriteFile(tmp / "outside/precious", "x");
  // A link to a folder inside the data directory. The wipe has to remove the link as an entry of
  // its own; descending into it would delete outside/precious.
  fs::create_directory_symlink(tmp / "outside", data + "/linked");
  // The trailing slash is deliberate input: a data directory spelled this way is accepted.
  auto r = service::WipeDataDir(data + "/");
  EXPECT_FALSE(r.err) << r.err->Message();
  // The names are sorted and cover the top level only; shop-a stands for everything below it, so
  // sync.db is not listed.
  EXPECT_EQ(r.removed, (std::vector<std::string>{"config.yaml", "linked", "logs", "service.lock", "shop-a"}));
  EXPECT_TRUE(entries(data).empty());
  EXPECT_TRUE(fs::exists(tmp / "outside/precious"));
}

// The opposite of a link found inside: when the given path is itself a link, the folder it points
// to is emptied.
TEST(WipeDataDir, FollowsTheDataDirectoryItselfWhenItIsALink) {
  TempDir tmp;
  fillDataDir(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "Tandril");
  auto r = service::WipeDataDir(tmp / "Tandril");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.removed.size(), 4u);
  EXPECT_TRUE(entries(tmp / "real").empty());
}

TEST(KeptCredentials, ReadKeepsTenantsWithAKeyAsStored) {
  TempDir tmp;
  WriteFile(tmp / "config.yaml", twoTenants);
  auto kept = service::ReadJTLCredentials(tmp / "config.yaml");
  // The result has two layers: the outer one tells whether reading worked, the inner one whether
  // there was anything to keep. Both must be tested before the record is used.
  ASSERT_TRUE(kept) << kept.error().Message();
  ASSERT_TRUE(*kept);
  // Comparing the full list shows that shop-b, which has no key, was left out, and that the
  // strings of shop-a came through unchanged.
  EXPECT_EQ((*kept)->Tenants, std::vector<KeptJTLTenant>{shopA});
  EXPECT_EQ((*kept)->Note, service::keptCredentialsNote);
}

TEST(KeptCredentials, ReadGivesNoneWithoutKeysOrFileAndFailsOnBadYaml) {
  TempDir tmp;
  // No config.yaml is not an error: the call succeeds with an empty inner value.
  auto missing = service::ReadJTLCredentials(tmp / "config.yaml");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // An appId alone is not worth keeping. Without an apiKey the result is the same as for a missing
  // file.
  WriteFile(tmp / "config.yaml", "tenants:\n  - id: x\n    jtl:\n      appId: a\n");
  auto noKeys = service::ReadJTLCredentials(tmp / "config.yaml");
  ASSERT_TRUE(noKeys);
  EXPECT_FALSE(*noKeys);

  // The single-shop form is the tenant "default".
  WriteFile(tmp / "config.yaml", "jtl:\n  apiKey: AQAAAOLD==\n  appId: old/app\n");
  auto single = service::ReadJTLCredentials(tmp / "config.yaml");
  ASSERT_TRUE(single && *single);
  ASSERT_EQ((*single)->Tenants.size(), 1u);
  EXPECT_EQ((*single)->Tenants[0].TenantID, "default");
  EXPECT_EQ((*single)->Tenants[0].APIKey, "AQAAAOLD==");

  // The open bracket is never closed, so parsing fails. That must be an error and not "nothing to
  // keep", or a reset could go on and delete keys it was unable to read.
  WriteFile(tmp / "config.yaml", "tenants: [\n");
  auto bad = service::ReadJTLCredentials(tmp / "config.yaml");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("load config for credential preservation: parse config: "))
      << bad.error().Message();
}

TEST(KeptCredentials, WriteAndLoadRoundTripReadableForTheGroupOnly) {
  TempDir tmp;
  KeptJTLCredentials kept;
  // Values that change their meaning when written without quotes: YAML would read 123 as a number,
  // true as a boolean, null as no value and "- x" as a list item. The round trip works only if the
  // writer quotes them. The empty base URL must survive too.
  KeptJTLTenant odd{"123", "", "true", "null", "1.0", "AQAA:KEY#1", "- x"};
  kept.Tenants = {shopA, odd};
  ASSERT_TRUE(service::WriteJTLCredentials(tmp.path(), kept));
  const std::string path = tmp / "jtl-credentials-kept.yaml";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Owner may read and write, the group may read, others get nothing. The mask 07777 also covers
  // the set-id and sticky bits, so none of these may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::string text = ReadAll(path);
  // The test gave the record no note of its own, yet the file must open with one.
  EXPECT_TRUE(text.starts_with("note: JTL API credentials preserved by a factory reset.")) << text;
  EXPECT_NE(text.find("apiKey: AQAAAKEYA=="), std::string::npos) << text;
  // The quotes keep this id a string for any YAML reader.
  EXPECT_NE(text.find("tenantId: \"123\""), std::string::npos) << text;

  auto loaded = service::LoadKeptJTLCredentials(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().Message();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, kept);

  // A smaller record replaces the file completely and keeps the mode.
  kept.Tenants = {odd};
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(service::WriteJTLCredentials(tmp.path(), kept));
  EXPECT_EQ((*service::LoadKeptJTLCredentials(tmp.path()))->Tenants, std::vector<KeptJTLTenant>{odd});
  // The file was opened up to 0644 just before the second write, so finding 0640 again shows that
  // the writer sets the mode itself and does not take over the old one.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// No record and a record without tenants are treated alike: the write reports success and creates
// nothing.
TEST(KeptCredentials, NothingToKeepWritesNoFile) {
  TempDir tmp;
  ASSERT_TRUE(service::WriteJTLCredentials(tmp.path(), std::nullopt));
  ASSERT_TRUE(service::WriteJTLCredentials(tmp.path(), KeptJTLCredentials{}));
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(KeptCredentials, LoadMissingEmptyAndMalformed) {
  TempDir tmp;
  auto missing = service::LoadKeptJTLCredentials(tmp.path());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A well-formed file with an empty tenant list loads as "nothing kept", the same as a missing
  // file.
  WriteFile(tmp / "jtl-credentials-kept.yaml", "note: x\ntenants: []\n");
  auto empty = service::LoadKeptJTLCredentials(tmp.path());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  // The first text is broken YAML. The other two parse but have the wrong shape: a map where the
  // tenant list belongs, and a list at the top level. All three must give the same message prefix.
  for (const char* bad : {"tenants: [\n", "tenants: {a: 1}\n", "- 1\n"}) {
    WriteFile(tmp / "jtl-credentials-kept.yaml", bad);
    auto r = service::LoadKeptJTLCredentials(tmp.path());
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Message().starts_with("parse jtl-credentials-kept.yaml: ")) << r.error().Message();
  }
}

// Everything a full reset needs, with fakes around a real Controller. The order of the members
// matters: they are initialized from top to bottom, and `data`, `manager` and `control` are each
// built from members above them. Tests change `svc` or `permissions` before calling Reset.
struct ResetFixture {
  TempDir tmp;
  std::string data = tmp / "Tandril";
  ScriptedService svc;
  ScriptedManager manager{svc};
  RecordingPermissions permissions;
  FakeTime time;
  service::Controller control{manager, permissions, data, time, time};

  ResetFixture() { svc.queries = {State::Stopped}; }
  service::Removal Reset() { return service::FactoryReset(data, control, permissions); }
};

TEST(FactoryReset, KeepsOnlyTenantsWithKeysAndWipesTheRest) {
  ResetFixture f;
  fillDataDir(f.data);
  // Has to exist before the reset starts, since the log entries checked below are written during
  // it.
  log::Capture logs;
  auto r = f.Reset();
  EXPECT_FALSE(r.err) << r.err->Message();
  EXPECT_EQ(r.removed, (std::vector<std::string>{"config.yaml", "logs", "service.lock", "shop-a"}));
  // The kept file is the one thing left, and it is missing from `removed` above, so the wipe must
  // have spared it.
  EXPECT_EQ(entries(f.data), std::vector<std::string>{"jtl-credentials-kept.yaml"});
  auto kept = service::LoadKeptJTLCredentials(f.data);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->Tenants, std::vector<KeptJTLTenant>{shopA});
  // Permissions are applied once, to the data directory itself.
  EXPECT_EQ(f.permissions.applied, std::vector<std::string>{f.data});
  EXPECT_EQ(f.svc.calls.front(), "open");
  EXPECT_EQ(std::count(f.svc.calls.begin(), f.svc.calls.end(), "stop"), 1);

  ASSERT_EQ(logs.Find("factory reset: service stopped").size(), 1u);
  auto wiped = logs.Find("factory reset: data dir wiped");
  ASSERT_EQ(wiped.size(), 1u);
  // The count matches the four names in `removed`; the kept file does not add to it. A missing
  // error is logged as null.
  EXPECT_EQ(wiped[0].Text("entries"), "4");
  EXPECT_EQ(wiped[0].Text("err"), "null");
  auto preserved = logs.Find("factory reset: preserved JTL credentials for the setup wizard");
  ASSERT_EQ(preserved.size(), 1u);
  EXPECT_EQ(preserved[0].Text("tenants"), "1");
  EXPECT_EQ(preserved[0].Text("file"), "jtl-credentials-kept.yaml");
}

TEST(FactoryReset, WithoutAnyKeyNoFileIsLeft) {
  ResetFixture f;
  // This tenant has an appId but no apiKey, so nothing is preserved and the directory ends up
  // empty.
  fillDataDir(f.data, "tenants:\n  - id: shop-b\n    jtl:\n      appId: b\n");
  auto r = f.Reset();
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(entries(f.data).empty());
}

// The kept file is the only copy of keys JTL-Wawi never issues again: a second
// reset before the wizard has run must not lose it.
TEST(FactoryReset, SecondResetCarriesTheKeptCredentialsOver) {
  ResetFixture f;
  fillDataDir(f.data);
  ASSERT_FALSE(f.Reset().err);
  // The text is saved to be compared as a whole, so the second reset must reproduce the file
  // exactly and not just its tenants.
  const std::string first = ReadAll(f.data + "/jtl-credentials-kept.yaml");

  // Before the wizard: no config.yaml, the service made some files again.
  fs::create_directories(f.data + "/logs");
  auto r = f.Reset();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(ReadAll(f.data + "/jtl-credentials-kept.yaml"), first);

  // A new configuration: its tenants first (its key for shop-a wins), then the kept ones it lacks.
  KeptJTLTenant shopC{"shop-c", "http://c/", "onpremise", "tandril/c", "2.0", "AQAAAKEYC==", ""};
  // Puts an older key for shop-a and a tenant unknown to the new configuration into the kept file,
  // which sets up both cases of the merge.
  ASSERT_TRUE(service::WriteJTLCredentials(f.data, KeptJTLCredentials{service::keptCredentialsNote, {shopA, shopC}}));
  WriteFile(f.data + "/config.yaml",
            "tenants:\n"
            "  - id: shop-d\n    jtl:\n      apiKey: AQAAAKEYD==\n"
            "  - id: shop-a\n    jtl:\n      apiKey: AQAAAKEYA2==\n");
  // Capturing starts only now, so entry [0] looked up below belongs to this third reset and not to
  // the earlier ones.
  log::Capture logs;
  r = f.Reset();
  EXPECT_FALSE(r.err);
  auto kept = service::LoadKeptJTLCredentials(f.data);
  ASSERT_TRUE(kept && *kept);
  std::vector<std::string> ids, keys;
  for (const auto& t : (*kept)->Tenants) {
    ids.push_back(t.TenantID);
    keys.push_back(t.APIKey);
  }
  // The configuration supplies shop-d and shop-a with key AQAAAKEYA2==. Of the kept tenants,
  // shop-a is already present and is skipped, shop-c is appended, which makes the three that are
  // logged.
  EXPECT_EQ(ids, (std::vector<std::string>{"shop-d", "shop-a", "shop-c"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"AQAAAKEYD==", "AQAAAKEYA2==", "AQAAAKEYC=="}));
  EXPECT_EQ(logs.Find("factory reset: preserved JTL credentials for the setup wizard")[0].Text("tenants"), "3");
}

TEST(FactoryReset, RefusesARelativePathBeforeStoppingAnything) {
  ResetFixture f;
  auto r = service::FactoryReset("Tandril", f.control, f.permissions);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "refusing to factory reset \"Tandril\": not an absolute path (is $PROGRAMDATA set?)");
  // No call at all, not even the "open" that begins a normal reset: the path is checked before the
  // service is touched.
  EXPECT_TRUE(f.svc.calls.empty());
  EXPECT_TRUE(f.permissions.applied.empty());
}

TEST(FactoryReset, GoesOnWhenTheServiceIsNotInstalled) {
  ResetFixture f;
  fillDataDir(f.data);
  // A service that is not installed has nothing to stop, so this gives a warning and the wipe
  // still removes all four entries.
  f.svc.exists = false;
  log::Capture logs;
  auto r = f.Reset();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.removed.size(), 4u);
  auto warn = logs.Find("factory reset: service is not installed, continuing with the wipe");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, log::Level::Warn);
}

TEST(FactoryReset, DeletesNothingWhileTheServiceRuns) {
  {
    ResetFixture f;  // the stop fails
    fillDataDir(f.data);
    f.svc.stopResult = Fail(osErr(5));
    auto r = f.Reset();
    ASSERT_TRUE(r.err);
    // The prefix appears twice because two layers each add it to the error.
    EXPECT_EQ(r.err->Message(), "stop service: stop service: Windows error 5");
    // Still the original four. A fifth entry would mean that the kept file had been written before
    // the service was known to be stopped.
    EXPECT_EQ(entries(f.data).size(), 4u);
  }
  {
    ResetFixture f;  // a service started by hand holds the data directory
    fillDataDir(f.data);
    f.svc.exists = false;
    // A service that is not installed would only cause a warning. The running process is what
    // turns it into a refusal here.
    f.svc.processRunning = true;
    auto r = f.Reset();
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->Message(),
              "refusing to factory reset \"" + f.data + "\": a Tandril service is still running on it");
    EXPECT_EQ(entries(f.data).size(), 4u);
  }
}

TEST(FactoryReset, FailedPermissionsFailTheResetAfterTheWipe) {
  ResetFixture f;
  fillDataDir(f.data);
  f.permissions.applyError = Error("set data dir permissions: chmod /x: operation not permitted");
  log::Capture logs;
  auto r = f.Reset();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(),
            "data was wiped but the folder permissions could not be re-applied: set data dir permissions: chmod /x: "
            "operation not permitted\nRun \"tandril --install\" as root to restore them");
  // The long message only wraps the cause; callers can still recognize the original error inside
  // it.
  EXPECT_TRUE(Is(*r.err, *f.permissions.applyError));
  // Although the reset failed, the removed names are returned, since the wipe was already complete
  // by then.
  EXPECT_EQ(r.removed.size(), 4u);
  EXPECT_TRUE(fs::exists(f.data + "/jtl-credentials-kept.yaml"));
  EXPECT_EQ(logs.Find("factory reset: failed to re-apply data dir ACLs").size(), 1u);
}

TEST(FactoryReset, ACrashRightAfterTheWipeLeavesTheKeptKeys) {
  ResetFixture f;
  fillDataDir(f.data);
  // The process dies the moment the wipe is done.
  auto crashAfterWipe = [](const std::string& dir, const std::set<std::string>& keep) {
    (void)service::WipeDataDir(dir, keep);
    // Ends the process on the spot, without destructors or exit handlers, so nothing later can
    // write the kept file. The return below it is never reached; it gives the lambda its result
    // type.
    std::_Exit(3);
    return service::Removal{};
  };
  // The reset runs in a child process, which exits with 3. This process carries on and inspects
  // the directory the child left behind.
  EXPECT_EXIT(service::FactoryReset(f.data, f.control, f.permissions, crashAfterWipe), ::testing::ExitedWithCode(3),
              "");
  // The kept file survives for two reasons: it was written before the wipe, and its name was in
  // the `keep` set passed to the wipe.
  EXPECT_EQ(entries(f.data), std::vector<std::string>{"jtl-credentials-kept.yaml"});
  auto kept = service::LoadKeptJTLCredentials(f.data);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->Tenants, std::vector<KeptJTLTenant>{shopA});
}

TEST(FactoryReset, NothingIsDeletedWhenTheKeysCannotBeKept) {
  ResetFixture f;
  fillDataDir(f.data);
  // Something the kept file cannot replace (as a full disk would fail its write).
  fs::create_directories(f.data + "/jtl-credentials-kept.yaml/occupied");
  log::Capture logs;
  auto r = f.Reset();
  ASSERT_TRUE(r.err);
  // The message must say up front that nothing was deleted. What follows the path is the system's
  // reason and is left open.
  EXPECT_TRUE(r.err->Message().starts_with("nothing was deleted: the JTL credentials could not be preserved: write " +
                                           f.data + "/jtl-credentials-kept.yaml: "))
      << r.err->Message();
  EXPECT_TRUE(r.removed.empty());
  EXPECT_EQ(ReadAll(f.data + "/config.yaml"), twoTenants) << "still the only copy of the key";
  // With no such entry in the log, the wipe was not even started.
  EXPECT_TRUE(logs.Find("factory reset: data dir wiped").empty());
  EXPECT_EQ(logs.Find("factory reset: could not write the preserved JTL credentials").size(), 1u);
}

// The fixture only names the data directory and never creates it. A reset then removes nothing,
// succeeds and leaves an empty place for the setup.
TEST(FactoryReset, CreatesAMissingDataDirectory) {
  ResetFixture f;
  auto r = f.Reset();
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.removed.empty());
  EXPECT_TRUE(fs::is_directory(f.data));
}

}  // namespace
}  // namespace tandril::testing
