/*
 * Pins the configuration that applies before a file is read, and the helpers that derive paths and
 * choices from it. The path checks build a ProgramData first, because the data, config and log
 * folders are worked out from it when the default functions are called. The remaining tests cover
 * the settings with a fallback: an unset credit note flag and an unknown transaction id source.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tandril::config {
namespace {

using namespace std::chrono_literals;
using tandril::testing::NativePath;
using tandril::testing::ProgramData;

TEST(ConfigDefaults, Values) {
  // Has to exist before DefaultConfig runs, which puts this folder into Logging.Directory.
  ProgramData pd("/srv/data");
  Config c = DefaultConfig();

  EXPECT_EQ(c.JTL.AuthType, "onpremise");
  EXPECT_EQ(c.JTL.BaseURL, "http://127.0.0.1:5883/api/eazybusiness/");
  EXPECT_EQ(c.JTL.AppVersion, "1.0");
  EXPECT_EQ(c.JTL.APIKey, "");
  EXPECT_EQ(c.JTL.ChallengeCode, "");
  EXPECT_EQ(c.Veltra.BaseURL, DefaultVeltraBaseURL());
  EXPECT_EQ(c.Veltra.BearerToken, "");

  EXPECT_EQ(c.Sync.PollInterval, 1h);
  EXPECT_EQ(c.Sync.BatchSize, 1000);
  EXPECT_EQ(c.Sync.RecheckWindowDays, 90);
  EXPECT_TRUE(c.Sync.FullHistoryOnFirstRun);
  // The two dates are optional values, so this checks that they are unset.
  EXPECT_FALSE(c.Sync.HistoryFrom);
  EXPECT_FALSE(c.Sync.EarliestOrderDate);
  EXPECT_EQ(c.Sync.LineItemConcurrency, 10);
  EXPECT_TRUE(c.Sync.ProductTagCustomFields.empty());
  EXPECT_EQ(c.Sync.GATxIDSource, "");
  EXPECT_EQ(c.Sync.FullRecheckIntervalHours, 24);
  // Unset, not switched off: CreditNotesEnabled reads the missing flag as true.
  EXPECT_FALSE(c.Sync.ImportCreditNotes);

  EXPECT_EQ(c.RateLimit.JTLRequestsPerSecond, 5);
  EXPECT_EQ(c.RateLimit.JTLBurst, 10);
  EXPECT_EQ(c.RateLimit.VeltraRequestsPerSecond, 2);
  EXPECT_EQ(c.RateLimit.VeltraBurst, 5);

  EXPECT_EQ(c.Logging.Level, "info");
  EXPECT_EQ(c.Logging.Directory, "/srv/data" + NativePath("/Tandril/logs"));
  EXPECT_EQ(c.Logging.MaxSizeMB, 10);
  EXPECT_EQ(c.Logging.MaxBackups, 7);
  EXPECT_EQ(c.Logging.MaxAgeDays, 7);

  EXPECT_EQ(c.Update.CheckURL, DefaultUpdateURL());
  EXPECT_EQ(c.Update.CheckInterval, 24h);
  EXPECT_EQ(c.Update.Channel, "stable");

  EXPECT_EQ(c.Service.Name, "Tandril");
  EXPECT_EQ(c.Service.DisplayName, "Tandril Service");
  EXPECT_EQ(c.Service.Description, "Synchronizes orders from JTL WaWi to Veltra.");

  EXPECT_TRUE(c.Tenants.empty());
}

// Checks only the scheme and the ending. Values compares these URLs with the same functions and so
// would not notice a malformed one.
TEST(ConfigDefaults, BuildURLs) {
  EXPECT_TRUE(DefaultVeltraBaseURL().starts_with("https://")) << DefaultVeltraBaseURL();
  EXPECT_TRUE(DefaultUpdateURL().starts_with("https://")) << DefaultUpdateURL();
  EXPECT_TRUE(DefaultUpdateURL().ends_with("/jtl/")) << DefaultUpdateURL();
}

TEST(ConfigDefaults, DataDirFollowsProgramData) {
  {
    ProgramData pd("/var/lib");
    EXPECT_EQ(DefaultDataDir(), "/var/lib" + NativePath("/Tandril"));
    EXPECT_EQ(DefaultConfigPath(), "/var/lib" + NativePath("/Tandril/config.yaml"));
  }
  {
    // An empty folder falls back to the current directory, giving ./Tandril and not /Tandril at
    // the root.
    ProgramData pd("");
    EXPECT_EQ(DefaultDataDir(), NativePath("./Tandril"));
    EXPECT_EQ(DefaultConfigPath(), NativePath("./Tandril/config.yaml"));
    EXPECT_EQ(DefaultConfig().Logging.Directory, NativePath("./Tandril/logs"));
  }
}

// The flag has three states, and only an explicit false turns credit notes off.
TEST(ConfigDefaults, CreditNotesEnabled) {
  struct Case {
    std::optional<bool> flag;
    bool want;
  } cases[] = {{std::nullopt, true}, {true, true}, {false, false}};
  for (const auto& c : cases) {
    SyncConfig s;
    s.ImportCreditNotes = c.flag;
    EXPECT_EQ(s.CreditNotesEnabled(), c.want);
  }
}

// The match is exact: another case ("ID") or a leading space (" id") already gives orderNumber, as
// does the empty text.
TEST(ConfigDefaults, NormalizeGATxIDSource) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"orderNumber", "orderNumber"}, {"id", "id"},
      {"orderName", "orderName"},     {"", "orderNumber"},
      {"ID", "orderNumber"},          {"ordername", "orderNumber"},
      {" id", "orderNumber"},         {"name", "orderNumber"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeGATxIDSource(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tandril::config
