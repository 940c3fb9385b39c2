/*
 * Checks how the text of a configuration file becomes a Config: which defaults survive, how
 * tenants come about, which spellings are accepted and what an error says. Most tests pass a short
 * YAML text to loadText, which writes it to a temporary folder and runs the real Load on it.
 * Top-level sections start from the defaults, tenant entries start from zero values, and a file
 * that names no tenants gets one built from the top level. Errors carry a prefix for the stage
 * that failed, then the line and, for a wrong value, the path of the key.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "core/error.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tandril::config {
namespace {

using namespace std::chrono_literals;
using tandril::testing::NativePath;
using tandril::testing::ProgramData;
using tandril::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ConfigLoad : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay below dir: members are initialised in order of declaration, and this one takes the
  // path of dir. It also puts the default log folder inside the temporary folder.
  ProgramData pd{dir.path()};

  // The file name is the same at each call, so a loop over several texts replaces the file each
  // time.
  Result<Config> loadText(const std::string& text) { return Load(dir.write("config.yaml", text)); }
};

// A missing file differs from an empty one: it leaves the tenant list empty, whereas an empty file
// yields the tenant "default".
TEST_F(ConfigLoad, MissingFileGivesDefaultsWithoutTenants) {
  auto c = Load(dir.file("nope/config.yaml"));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(*c, DefaultConfig());
  EXPECT_TRUE(c->Tenants.empty());
}

TEST_F(ConfigLoad, ReadErrorIsWrapped) {
  // A folder where the file should be cannot be read.
  ASSERT_EQ(std::filesystem::create_directory(dir.file("config.yaml")), true);
  auto c = Load(dir.file("config.yaml"));
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().Message(), StartsWith("read config: "));
  // The prefix must not hide the cause: the code of the operating system stays reachable through
  // the wrapped error.
  EXPECT_TRUE(OsErrorCode(c.error()).has_value());
}

// A missing key, an empty list and a null all mean that no tenants are named. The top-level
// settings are then copied into one tenant with the id "default" and no prefix.
TEST_F(ConfigLoad, SingleShopFileBecomesTenantDefault) {
  for (const char* tenants : {"", "tenants: []\n", "tenants:\n", "tenants: null\n"}) {
    auto c = loadText(std::string("jtl:\n  apiKey: K\n  clientId: cid\nveltra:\n  bearerToken: T\n"
                                  "sync:\n  batchSize: 250\n  historyFrom: 2023-01-01\n") +
                      tenants);
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_EQ(c->Tenants.size(), 1u) << tenants;
    const Tenant& t = c->Tenants[0];
    EXPECT_EQ(t.ID, "default");
    EXPECT_EQ(t.IDPrefix, "");
    EXPECT_EQ(t.JTL, c->JTL);
    EXPECT_EQ(t.Veltra, c->Veltra);
    EXPECT_EQ(t.Sync, c->Sync);
    EXPECT_EQ(t.JTL.APIKey, "K");
    EXPECT_EQ(t.Sync.BatchSize, 250);
    // The tenant took over the top-level settings, so none of them counts as inert and there is
    // nothing to warn about.
    EXPECT_TRUE(c->InertTopLevelSettings().empty());
    EXPECT_EQ(c->WarnAboutInertSettings(), "");
  }
}

TEST_F(ConfigLoad, PresentKeysReplaceAbsentKeysKeepDefaults) {
  auto c = loadText(
      "jtl:\n  authType: cloud\n"
      "sync:\n  pollInterval: 30m\n  recheckWindowDays: 30\n"
      "rateLimit:\n  jtlRequestsPerSecond: 2.5\n"
      "logging:\n  level: debug\n"
      "tenants:\n  - id: shop1\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->JTL.AuthType, "cloud");
  // A section that is present replaces only the keys it names: authType changed, its neighbours
  // keep their defaults.
  EXPECT_EQ(c->JTL.BaseURL, "http://127.0.0.1:5883/api/eazybusiness/");
  EXPECT_EQ(c->JTL.AppVersion, "1.0");
  EXPECT_EQ(c->Sync.PollInterval, 30min);
  EXPECT_EQ(c->Sync.RecheckWindowDays, 30);
  EXPECT_EQ(c->Sync.BatchSize, 1000);
  EXPECT_TRUE(c->Sync.FullHistoryOnFirstRun);
  EXPECT_EQ(c->RateLimit.JTLRequestsPerSecond, 2.5);
  EXPECT_EQ(c->RateLimit.JTLBurst, 10);
  EXPECT_EQ(c->Logging.Level, "debug");
  EXPECT_EQ(c->Logging.Directory, dir.path() + NativePath("/Tandril/logs"));
  EXPECT_EQ(c->Update.Channel, "stable");
  EXPECT_EQ(c->Service.Name, "Tandril");
}

// Neither the defaults nor the top-level settings flow into a listed tenant. Entry a sets only
// batchSize, so its poll interval is 0 and not the usual hour. A bare dash is a null entry, and it
// still counts as a tenant with nothing set.
TEST_F(ConfigLoad, TenantEntriesStartFromZeroValues) {
  auto c = loadText("tenants:\n  - id: a\n    sync:\n      batchSize: 50\n  - id: b\n  -\n");
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_EQ(c->Tenants.size(), 3u);
  const Tenant& a = c->Tenants[0];
  EXPECT_EQ(a.ID, "a");
  EXPECT_EQ(a.Sync.BatchSize, 50);
  EXPECT_EQ(a.Sync.PollInterval, 0ns);
  EXPECT_FALSE(a.Sync.FullHistoryOnFirstRun);
  EXPECT_EQ(a.JTL.AuthType, "");
  EXPECT_EQ(a.JTL.BaseURL, "");
  EXPECT_EQ(a.Veltra.BaseURL, "");
  Tenant zeroB;
  zeroB.ID = "b";
  EXPECT_EQ(c->Tenants[1], zeroB);
  EXPECT_EQ(c->Tenants[2], Tenant{});
}

// Covers both list notations, in brackets and with dashes. The list of the tenant stands alone: it
// holds Material and nothing from the top level.
TEST_F(ConfigLoad, PresentListReplaces) {
  auto c = loadText(
      "sync:\n  productTagCustomFields: [Color, Size]\n"
      "tenants:\n  - id: a\n    sync:\n      productTagCustomFields:\n        - Material\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Sync.ProductTagCustomFields, (std::vector<std::string>{"Color", "Size"}));
  EXPECT_EQ(c->Tenants[0].Sync.ProductTagCustomFields, (std::vector<std::string>{"Material"}));
}

// Blank means empty or only white space, including the tab that YAML makes of the escape in the
// third case. Another text is taken as it is.
TEST_F(ConfigLoad, BlankUpdateURLGetsDefault) {
  struct Case {
    const char* yaml;
    std::string want;
  } cases[] = {
      {"update:\n  checkUrl: \"   \"\n", DefaultUpdateURL()},
      {"update:\n  checkUrl: \"\"\n", DefaultUpdateURL()},
      {"update:\n  checkUrl: \" \\t \"\n", DefaultUpdateURL()},
      {"update:\n  checkUrl: https://mirror.example/jtl/\n", "https://mirror.example/jtl/"},
  };
  for (const auto& c : cases) {
    auto cfg = loadText(c.yaml);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    EXPECT_EQ(cfg->Update.CheckURL, c.want) << c.yaml;
  }
}

TEST_F(ConfigLoad, ImportCreditNotesFlag) {
  struct Case {
    const char* line;
    std::optional<bool> want;
    bool enabled;
  } cases[] = {
      {"", std::nullopt, true},
      {"  importCreditNotes: null\n", std::nullopt, true},
      {"  importCreditNotes:\n", std::nullopt, true},
      {"  importCreditNotes: ~\n", std::nullopt, true},
      {"  importCreditNotes: true\n", true, true},
      {"  importCreditNotes: false\n", false, false},
  };
  for (const auto& c : cases) {
    // The line under test continues the sync section, which is why the cases are indented by two
    // spaces. The empty case leaves the key out altogether.
    auto cfg = loadText(std::string("sync:\n  batchSize: 5\n") + c.line);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    EXPECT_EQ(cfg->Sync.ImportCreditNotes, c.want) << c.line;
    EXPECT_EQ(cfg->Sync.CreditNotesEnabled(), c.enabled) << c.line;
    // The flag must also reach the tenant that is built from the top level.
    EXPECT_EQ(cfg->Tenants.at(0).Sync.CreditNotesEnabled(), c.enabled) << c.line;
  }
}

TEST_F(ConfigLoad, PointsInTimeAndDurations) {
  auto c = loadText(
      "sync:\n  historyFrom: 2024-02-29\n  earliestOrderDate: 2024-03-01T10:15:30.5+02:00\n"
      "  pollInterval: 1h30m\n"
      "update:\n  checkInterval: 90s\n");
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE(c->Sync.HistoryFrom);
  // A date without a time is midnight UTC.
  EXPECT_EQ(FormatRFC3339(*c->Sync.HistoryFrom), "2024-02-29T00:00:00Z");
  ASSERT_TRUE(c->Sync.EarliestOrderDate);
  // The offset and the fraction are kept, not converted to UTC, which would read 08:15:30.5Z.
  EXPECT_EQ(FormatRFC3339Nano(*c->Sync.EarliestOrderDate), "2024-03-01T10:15:30.5+02:00");
  EXPECT_EQ(c->Sync.PollInterval, 90min);
  EXPECT_EQ(c->Update.CheckInterval, 90s);
}

// Null is treated like an absent key at both levels: for whole sections (jtl, logging) and for
// single values (batchSize).
TEST_F(ConfigLoad, NullValuesKeepDefaults) {
  auto c = loadText("jtl:\nsync:\n  batchSize:\n  historyFrom: null\n  productTagCustomFields: ~\nlogging: null\n");
  ASSERT_TRUE(c) << c.error().Message();
  Config want = DefaultConfig();
  // Load also builds the default tenant for a file without tenants, so the expected value needs
  // the same step before the two can be equal.
  want.MigrateTenants();
  EXPECT_EQ(*c, want);
}

// The value of an unknown key is not checked either. A tenant has no rateLimit section, so the
// text x for jtlBurst passes there.
TEST_F(ConfigLoad, UnknownKeysAreIgnored) {
  auto c = loadText(
      "legacy: {a: 1}\njtl:\n  unknownKey: [1, 2]\n  appId: my.app\n"
      "tenants:\n  - id: a\n    rateLimit: {jtlBurst: x}\n    extra: 1\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->JTL.AppID, "my.app");
  ASSERT_EQ(c->Tenants.size(), 1u);
  EXPECT_EQ(c->Tenants[0].ID, "a");
}

// The file exists but holds no settings, which is enough to get the default tenant.
TEST_F(ConfigLoad, EmptyOrCommentOnlyFileGivesDefaultTenant) {
  for (const char* text : {"", "# nothing yet\n", "---\n"}) {
    auto c = loadText(text);
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_EQ(c->Tenants.size(), 1u);
    EXPECT_EQ(c->Tenants[0].ID, "default");
  }
}

// The mark is the three bytes EF BB BF. Left in the text, they would become part of the first key,
// and jtl would go unrecognised.
TEST_F(ConfigLoad, ByteOrderMarkIsAccepted) {
  // Windows editors like to start UTF-8 files with a byte-order mark.
  auto c = loadText("\xEF\xBB\xBFjtl:\n  appId: bom\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->JTL.AppID, "bom");
}

TEST_F(ConfigLoad, MalformedYAMLNamesTheLine) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"jtl:\n  appId: a\nsync: [1, 2\n", "line 4"},
      {"jtl:\n  appId: a: b\n", "line 2"},
      {"jtl:\n  appId: a\n bad indent: b\n", "line 3"},
      {"jtl: {a: 1\n", "line 2"},
      {"sync:\n  batchSize: 1\n\tpollInterval: 1h\n", "line 3"},
  };
  for (const auto& c : cases) {
    auto cfg = loadText(c.text);
    ASSERT_FALSE(cfg) << c.text;
    EXPECT_THAT(cfg.error().Message(), StartsWith("parse config: ")) << c.text;
    EXPECT_THAT(cfg.error().Message(), HasSubstr(c.line)) << cfg.error().Message();
  }
}

TEST_F(ConfigLoad, WrongTypesNameTheKey) {
  struct Case {
    const char* text;
    const char* want;  // the line and key the message must carry
  } cases[] = {
      {"sync:\n  batchSize: many\n", "line 2: sync.batchSize"},
      {"sync:\n  batchSize: 1.5\n", "line 2: sync.batchSize"},
      {"sync:\n  batchSize: 99999999999\n", "line 2: sync.batchSize"},
      {"sync:\n  recheckWindowDays: [1]\n", "line 2: sync.recheckWindowDays"},
      {"sync:\n  fullHistoryOnFirstRun: maybe\n", "line 2: sync.fullHistoryOnFirstRun"},
      {"sync:\n  pollInterval: soon\n", "line 2: sync.pollInterval"},
      {"sync:\n  pollInterval: 3600\n", "line 2: sync.pollInterval"},
      {"sync:\n  historyFrom: yesterday\n", "line 2: sync.historyFrom"},
      {"sync:\n  earliestOrderDate: 2024-02-30\n", "line 2: sync.earliestOrderDate"},
      {"sync:\n  importCreditNotes: perhaps\n", "line 2: sync.importCreditNotes"},
      {"sync:\n  productTagCustomFields: Color\n", "line 2: sync.productTagCustomFields"},
      {"sync:\n  productTagCustomFields:\n    - {a: b}\n", "line 3: sync.productTagCustomFields[0]"},
      {"rateLimit:\n  jtlRequestsPerSecond: fast\n", "line 2: rateLimit.jtlRequestsPerSecond"},
      {"update:\n  checkInterval: 1d\n", "line 2: update.checkInterval"},
      {"jtl:\n  baseUrl:\n    host: x\n", "line 3: jtl.baseUrl"},
      {"jtl: [a, b]\n", "line 1: jtl"},
      {"sync: fast\n", "line 1: sync"},
      {"tenants: {id: a}\n", "line 1: tenants"},
      {"tenants:\n  - abc\n", "line 2: tenants[0]"},
      {"tenants:\n  - id: a\n  - id: b\n    sync:\n      batchSize: x\n", "line 5: tenants[1].sync.batchSize"},
      {"tenants:\n  - id: [x]\n", "line 2: tenants[0].id"},
      {"- a\n- b\n", "line 1: expected a mapping"},
      {"just text\n", "line 1: expected a mapping"},
  };
  for (const auto& c : cases) {
    auto cfg = loadText(c.text);
    ASSERT_FALSE(cfg) << c.text;
    // Only the start is compared, so the explanation after the key can be reworded freely.
    EXPECT_THAT(cfg.error().Message(), StartsWith(std::string("parse config: ") + c.want)) << c.text;
  }
}

// What the fuzzer found (fuzz/config_yaml; the whole inputs are in
// fuzz/corpus/config_yaml/regression-*): each is an error of the file.
TEST_F(ConfigLoad, InputsTheFuzzerFound) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      // A year a point in time cannot hold wrapped around (undefined behaviour).
      {"sync:\n  earliestOrderDate: 1011-06-01T00:00:00+02:00\n", "line 2: sync.earliestOrderDate"},
      {"tenants:\n  - id: a\n    sync:\n      historyFrom: 9999-12-31\n", "line 4: tenants[0].sync.historyFrom"},
  };
  for (const auto& c : cases) {
    auto cfg = loadText(c.text);
    ASSERT_FALSE(cfg) << c.text;
    EXPECT_THAT(cfg.error().Message(), StartsWith(std::string("parse config: ") + c.want)) << c.text;
    // Both dates are well formed, so the message has to blame the year and not the notation.
    EXPECT_THAT(cfg.error().Message(), HasSubstr("year out of range")) << c.text;
  }
}

TEST_F(ConfigLoad, DuplicateKeyIsRefused) {
  auto c = loadText("sync:\n  batchSize: 1\n  batchSize: 2\n");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "parse config: line 3: mapping key \"batchSize\" already defined at line 2");
}

TEST_F(ConfigLoad, AcceptedScalarForms) {
  auto c = loadText(
      "jtl:\n  appVersion: 2.0\n  tenantId: 12345\n"
      "sync:\n  batchSize: +500\n  lineItemConcurrency: 0x10\n  fullHistoryOnFirstRun: no\n"
      "rateLimit:\n  veltraRequestsPerSecond: 3\n  jtlRequestsPerSecond: .5\n");
  ASSERT_TRUE(c) << c.error().Message();
  // A text field keeps the characters as written. Read as a number first, 2.0 could come back as
  // 2.
  EXPECT_EQ(c->JTL.AppVersion, "2.0");
  EXPECT_EQ(c->JTL.TenantID, "12345");
  EXPECT_EQ(c->Sync.BatchSize, 500);
  // Hexadecimal is accepted: 0x10 is 16.
  EXPECT_EQ(c->Sync.LineItemConcurrency, 16);
  // The word no counts as false here, although the default is true.
  EXPECT_FALSE(c->Sync.FullHistoryOnFirstRun);
  EXPECT_EQ(c->RateLimit.VeltraRequestsPerSecond, 3.0);
  EXPECT_EQ(c->RateLimit.JTLRequestsPerSecond, 0.5);
}

}  // namespace
}  // namespace tandril::config
