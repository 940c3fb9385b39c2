/*
 * Checks how a Config is written: the exact YAML text, that reading it back gives the same values,
 * and how the file gets onto the disk. Marshal and Unmarshal work on text alone, while Save and
 * Load go through a file in a temporary folder. The later tests look at the disk: folders are
 * created as needed, an existing file is replaced as a whole, and a link is replaced rather than
 * followed. Permissions are checked only outside Windows.
 */
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tandril::config {
namespace {

using tandril::testing::ModeOf;

using namespace std::chrono_literals;
using tandril::testing::NativePath;
using tandril::testing::ProgramData;
using tandril::testing::ReadAll;
using tandril::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// that returns one. After a failed parse the caller goes on with an empty Time, and the test is
// already marked as failed.
Time mustTime(const char* text) {
  auto t = ParseRFC3339(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Time{});
}

class ConfigSave : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay below dir, whose path it takes when it is initialised.
  ProgramData pd{dir.path()};
};

TEST_F(ConfigSave, DefaultConfigText) {
  auto text = Marshal(DefaultConfig());
  ASSERT_TRUE(text) << text.error().Message();
  // The whole text is compared, so the order of the keys, the quotes and the omitted keys are all
  // fixed here. The version is quoted because a plain 1.0 would be a number in YAML. The
  // placeholders take the Veltra URL, the two parts of the log folder and the update URL, in that
  // order.
  std::string want = fmt::format(
      R"(jtl:
  authType: onpremise
  baseUrl: http://127.0.0.1:5883/api/eazybusiness/
  apiKey: ""
  clientId: ""
  clientSecret: ""
  tenantId: ""
  appId: ""
  appVersion: "1.0"
  challengeCode: ""
veltra:
  baseUrl: {}
  bearerToken: ""
  emailHashSalt: ""
sync:
  pollInterval: 1h0m0s
  batchSize: 1000
  recheckWindowDays: 90
  fullHistoryOnFirstRun: true
  lineItemConcurrency: 10
  fullRecheckIntervalHours: 24
  importCreditNotes: null
rateLimit:
  jtlRequestsPerSecond: 5
  jtlBurst: 10
  veltraRequestsPerSecond: 2
  veltraBurst: 5
logging:
  level: info
  directory: {}{}
  maxSizeMB: 10
  maxBackups: 7
  maxAgeDays: 7
update:
  checkUrl: {}
  checkInterval: 24h0m0s
  channel: stable
service:
  name: Tandril
  displayName: Tandril Service
  description: Synchronizes orders from JTL WaWi to Veltra.
tenants: []
)",
      DefaultVeltraBaseURL(), dir.path(), NativePath("/Tandril/logs"), DefaultUpdateURL());
  EXPECT_EQ(*text, want);

  // Save writes exactly this text.
  std::string path = dir.file("config.yaml");
  ASSERT_TRUE(Save(path, DefaultConfig()));
  EXPECT_EQ(ReadAll(path), want);
}

// The seed makes the copies differ, so settings that end up in the wrong tenant are noticed. Seed
// 0 gives 15m0s, a batch of 500 and orderName; seed 1 gives 15m1s, 501 and id, with both flags
// false.
SyncConfig fullSync(int seed) {
  SyncConfig s;
  s.PollInterval = 15min + std::chrono::seconds(seed);
  s.BatchSize = 500 + seed;
  s.RecheckWindowDays = 30 + seed;
  s.FullHistoryOnFirstRun = seed % 2 == 0;
  s.HistoryFrom = mustTime("2022-01-01T00:00:00Z");
  s.EarliestOrderDate = mustTime("2023-06-15T08:30:00.123456789+02:00");
  s.LineItemConcurrency = 4 + seed;
  // The last two look like a number and a boolean, and must still come back as texts.
  s.ProductTagCustomFields = {"Farbe", "Größe", "1.0", "true"};
  s.GATxIDSource = seed % 2 ? "id" : "orderName";
  s.FullRecheckIntervalHours = 12 + seed;
  s.ImportCreditNotes = seed % 2 == 0;
  return s;
}

// Sets the fields to values other than the defaults, so that one lost on the way shows up in the
// comparison. Several are awkward in YAML on purpose: a hash sign and a colon inside a secret, a
// trailing space, and the word null as a salt.
Config fullConfig() {
  Config c;
  // The values are assigned by position, so they must follow the order in which the struct
  // declares its fields.
  c.JTL = {"cloud",
           "https://jtl.example/api/",
           "cHJvdGVjdGVkLWtleQ==",
           "client-1",
           "s3cr#t: x",
           "tenant-9",
           "de.example.tandril",
           "2.1",
           "Y2hhbGxlbmdl"};
  c.Veltra = {"https://veltra.example/", "dG9rZW4=", "salt with spaces "};
  c.Sync = fullSync(0);
  c.RateLimit = {7.25, 12, 0.5, 3};
  c.Logging = {"debug", "/var/log/tandril", 20, 3, 14};
  c.Update = {"https://updates.example/jtl/", 6h + 30min, "beta"};
  c.Service = {"Svc", "Svc Display", "A description: with colon"};

  Tenant a;
  a.ID = "shop_a";
  a.IDPrefix = "A-";
  a.JTL = {"onpremise", "http://10.0.0.5:5883/api/eazybusiness/", "a2V5QQ==", "ca", "sa", "", "app.a", "1.0", "Y0E="};
  a.Veltra = {"https://veltra.example/", "dG9rZW4=", "saltA"};
  a.Sync = fullSync(1);
  Tenant b;
  b.ID = "shop-b";
  b.IDPrefix = "B-";
  b.JTL = {"cloud", "https://b.example/", "a2V5Qg==", "cb", "sb", "tb", "app.b", "3", "Y0I="};
  b.Veltra = {"https://veltra-b.example/", "dG9rZW5C", "null"};
  b.Sync = fullSync(2);
  // In UTC this is 2020-03-01T05:29:59, so dropping the offset would change even the day.
  b.Sync.HistoryFrom = mustTime("2020-02-29T23:59:59-05:30");
  c.Tenants = {a, b};
  return c;
}

TEST_F(ConfigSave, RoundTripOfFullConfiguration) {
  Config c = fullConfig();
  std::string path = dir.file("config.yaml");
  ASSERT_TRUE(Save(path, c));
  auto back = Load(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, c);
  // Points in time come back with their offsets, not just the same instants.
  for (size_t i = 0; i < c.Tenants.size(); ++i) {
    EXPECT_TRUE(back->Tenants[i].Sync.HistoryFrom->Identical(*c.Tenants[i].Sync.HistoryFrom));
    EXPECT_TRUE(back->Tenants[i].Sync.EarliestOrderDate->Identical(*c.Tenants[i].Sync.EarliestOrderDate));
  }
  EXPECT_EQ(FormatRFC3339Nano(*back->Sync.EarliestOrderDate), "2023-06-15T08:30:00.123456789+02:00");
  // And the second save gives the same bytes.
  auto again = Marshal(*back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, ReadAll(path));
}

// Each text would be misread if written carelessly: as a number, a boolean, a null, a date, a
// comment or YAML syntax. It is tried as a plain value, as a value left out when empty, as a list
// item and inside a tenant, since each place is written on its own.
TEST_F(ConfigSave, TextsReadBackAsTexts) {
  const char* texts[] = {"",           "1.0",   "007",  "-1",    "true",     "No",          "null",      "~",
                         "2024-01-01", "#hash", "a: b", " lead", "trail ",   "multi\nline", "tab\there", "ä ö ü",
                         "\"q\"",      "'s'",   "[x]",  "{y}",   "*alias",   "&anchor",     "!tag",      "|",
                         ".inf",       "@at",   "%pct", "x #y",  "key: val", "\x01\x7f",    "0x1F",      "1e3"};
  for (const char* text : texts) {
    Config c = DefaultConfig();
    c.JTL.ClientSecret = text;
    c.Sync.GATxIDSource = text;
    c.Sync.ProductTagCustomFields = {text, "plain"};
    Tenant t;
    t.ID = "t";
    t.IDPrefix = text;
    c.Tenants = {t};
    auto yaml = Marshal(c);
    ASSERT_TRUE(yaml) << yaml.error().Message();
    auto back = Unmarshal(*yaml);
    ASSERT_TRUE(back) << text << ": " << back.error().Message() << "\n" << *yaml;
    EXPECT_EQ(back->JTL.ClientSecret, text) << *yaml;
    // For the empty text the key is not written at all, and its absence reads back as empty.
    EXPECT_EQ(back->Sync.GATxIDSource, text);
    EXPECT_EQ(back->Sync.ProductTagCustomFields, c.Sync.ProductTagCustomFields);
    EXPECT_EQ(back->Tenants.at(0).IDPrefix, text);
  }
}

// The credit note flag is not among these keys: when unset it is written as null.
TEST_F(ConfigSave, EmptyOptionalFieldsAreOmitted) {
  Config c = DefaultConfig();
  auto text = Marshal(c);
  ASSERT_TRUE(text);
  for (const char* key :
       {"historyFrom", "earliestOrderDate", "productTagCustomFields", "googleAnalyticsTransactionIdSource"})
    EXPECT_THAT(*text, Not(HasSubstr(key)));

  c.Sync.HistoryFrom = mustTime("2024-01-01T00:00:00Z");
  c.Sync.ProductTagCustomFields = {"Color"};
  c.Sync.ImportCreditNotes = false;
  text = Marshal(c);
  ASSERT_TRUE(text);
  // Once set, the optional keys appear at their fixed places between the others, not at the end.
  // An explicit false is written out, because leaving it out would read back as unset and so as
  // enabled.
  EXPECT_THAT(
      *text, HasSubstr("  fullHistoryOnFirstRun: true\n  historyFrom: 2024-01-01T00:00:00Z\n  lineItemConcurrency: 10\n"
                       "  productTagCustomFields:\n    - Color\n  fullRecheckIntervalHours: 24\n"
                       "  importCreditNotes: false\n"));
}

// Only the id and the prefix are set. The other keys are written with their zero values, such as
// 0s for a duration, while the optional ones are left out as at the top level.
TEST_F(ConfigSave, TenantKeysInOrder) {
  Config c = DefaultConfig();
  Tenant t;
  t.ID = "shop";
  t.IDPrefix = "S";
  c.Tenants = {t};
  auto text = Marshal(c);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"(tenants:
  - id: shop
    idPrefix: S
    jtl:
      authType: ""
      baseUrl: ""
      apiKey: ""
      clientId: ""
      clientSecret: ""
      tenantId: ""
      appId: ""
      appVersion: ""
      challengeCode: ""
    veltra:
      baseUrl: ""
      bearerToken: ""
      emailHashSalt: ""
    sync:
      pollInterval: 0s
      batchSize: 0
      recheckWindowDays: 0
      fullHistoryOnFirstRun: false
      lineItemConcurrency: 0
      fullRecheckIntervalHours: 0
      importCreditNotes: null
)"));
}

#ifndef _WIN32  // Windows files have access lists, not modes
TEST_F(ConfigSave, CreatesFoldersAndSetsModes) {
  std::string path = dir.file("a/b/config.yaml");
  ASSERT_TRUE(Save(path, DefaultConfig()));
  EXPECT_EQ(ModeOf(dir.file("a")) & 0755, 0755);
  EXPECT_EQ(ModeOf(dir.file("a/b")) & 0755, 0755);
  // Only the umask may take permissions away from the folders; the file is
  // readable by the tray whatever the umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can be read only by setting it, hence the change to 0 and straight back. With the
  // common 022 the result is 0755, as 022 takes away only write permissions that 0755 does not
  // grant.
  EXPECT_EQ(ModeOf(dir.file("a/b")), 0755 & ~static_cast<int>(mask));
  EXPECT_EQ(ModeOf(path), 0644);
}
#endif

TEST_F(ConfigSave, ReplacesInOnePieceAndLeavesNoTempFiles) {
  std::string path = dir.file("config.yaml");
  Config c = DefaultConfig();
  ASSERT_TRUE(Save(path, c));
#ifndef _WIN32
  // Differs from the 0644 of a new file, so the check below can tell whether the mode was carried
  // over.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
#endif
  c.JTL.AppID = "second";
  ASSERT_TRUE(Save(path, c));
  auto back = Load(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->JTL.AppID, "second");
#ifndef _WIN32
  EXPECT_EQ(ModeOf(path), 0600) << "the replaced file keeps its permissions";
#endif
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // A temporary file left beside the target would show up as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"config.yaml"});
}

#ifndef _WIN32  // the Windows file layer's own tests cover links
TEST_F(ConfigSave, ReplacesALinkInsteadOfWritingThroughIt) {
  // A desktop user could plant the link; the wizard may save with administrator rights.
  std::string victim = dir.write("victim", "root: only\n");
  // A mode unlike that of a new file shows both that the target was left alone and that its mode
  // was not copied.
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  std::string link = dir.file("config.yaml");
  std::filesystem::create_symlink(victim, link);
  Config c = DefaultConfig();
  c.JTL.AppID = "saved";
  ASSERT_TRUE(Save(link, c));
  // The link itself must be gone, with a regular file in its place.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Load(link)->JTL.AppID, "saved");
  EXPECT_EQ(ReadAll(victim), "root: only\n");
  EXPECT_EQ(ModeOf(victim), 0600);
  EXPECT_EQ(ModeOf(link), 0644) << "a new file, not the mode of the link's target";
}
#endif

// A regular file stands where a parent folder is needed, so creating the folders fails before
// there is anything to write. The error names that step and keeps the code of the operating
// system.
TEST_F(ConfigSave, FolderThatCannotBeCreated) {
  dir.write("blocker", "a file, not a folder");
  auto st = Save(dir.file("blocker/sub/config.yaml"), DefaultConfig());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("create config dir: mkdir "));
  EXPECT_TRUE(OsErrorCode(st.error()).has_value());
}

// Writing and checking are separate steps. An id with a space and an exclamation mark, used twice,
// goes through Save and Load unchanged, and only ValidateTenants reports it. A caller that wants
// valid tenants has to ask for the check itself.
TEST_F(ConfigSave, SaveDoesNotValidate) {
  Config c = DefaultConfig();
  Tenant bad;
  bad.ID = "not valid!";
  c.Tenants = {bad, bad};
  std::string path = dir.file("config.yaml");
  ASSERT_TRUE(Save(path, c));
  auto back = Load(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Tenants, c.Tenants);
  EXPECT_FALSE(back->ValidateTenants());
}

}  // namespace
}  // namespace tandril::config
