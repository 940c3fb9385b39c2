#include <gtest/gtest.h>

#include "config/config.h"
#include "core/text.h"

namespace tandril::config {
namespace {

using namespace std::chrono_literals;

Tenant tenant(std::string id, std::string prefix = "", std::string token = "") {
  Tenant t;
  t.ID = std::move(id);
  t.IDPrefix = std::move(prefix);
  t.Veltra.BearerToken = std::move(token);
  return t;
}

std::string validate(std::vector<Tenant> tenants) {
  Config c;
  c.Tenants = std::move(tenants);
  auto st = c.ValidateTenants();
  return st ? "" : st.error().Message();
}

TEST(ConfigValidateTenants, Ids) {
  struct Case {
    std::string id;
    std::string want;
  } cases[] = {
      {"a", ""},
      {"A_1", ""},
      {"x-y", ""},
      {"default", ""},
      {"", R"(invalid tenant id "": must match [a-zA-Z0-9_-]+)"},
      {"a b", R"(invalid tenant id "a b": must match [a-zA-Z0-9_-]+)"},
      {"shop\xC3\xA4", "invalid tenant id \"shop\xC3\xA4\": must match [a-zA-Z0-9_-]+"},
      {"a.b", R"(invalid tenant id "a.b": must match [a-zA-Z0-9_-]+)"},
      {"../x", R"(invalid tenant id "../x": must match [a-zA-Z0-9_-]+)"},
      {"a\tb", R"(invalid tenant id "a\tb": must match [a-zA-Z0-9_-]+)"},
      {"a\nb", R"(invalid tenant id "a\nb": must match [a-zA-Z0-9_-]+)"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate({tenant(c.id)}), c.want) << c.id;
}

TEST(ConfigValidateTenants, DuplicateAndNone) {
  EXPECT_EQ(validate({}), "");
  EXPECT_EQ(validate({tenant("a"), tenant("b"), tenant("a")}), R"(duplicate tenant id "a")");
  // Ids are compared exactly.
  EXPECT_EQ(validate({tenant("a"), tenant("A")}), "");
}

TEST(ConfigValidateTenants, SharedTokens) {
  struct Case {
    const char* name;
    std::vector<Tenant> tenants;
    std::string want;
  } cases[] = {
      {"distinct prefixes", {tenant("s1", "p1", "T"), tenant("s2", "p2", "T")}, ""},
      {"second without prefix",
       {tenant("s1", "p1", "T"), tenant("s2", "", "T")},
       R"(tenant "s2" shares a Veltra token but has no idPrefix)"},
      {"first without prefix",
       {tenant("s1", "", "T"), tenant("s2", "p2", "T")},
       R"(tenant "s2" shares a Veltra token with another that has no idPrefix)"},
      {"same prefix",
       {tenant("s1", "p1", "T"), tenant("s2", "p1", "T")},
       R"(tenants sharing a Veltra token must have distinct non-empty idPrefix (tenant "s2"))"},
      {"third repeats first",
       {tenant("s1", "p1", "T"), tenant("s2", "p2", "T"), tenant("s3", "p1", "T")},
       R"(tenants sharing a Veltra token must have distinct non-empty idPrefix (tenant "s3"))"},
      {"empty tokens never conflict", {tenant("s1"), tenant("s2"), tenant("s3", "p", "")}, ""},
      {"different tokens", {tenant("s1", "", "T1"), tenant("s2", "", "T2")}, ""},
      {"same prefix, different tokens", {tenant("s1", "p", "T1"), tenant("s2", "p", "T2")}, ""},
      {"id checked before token",
       {tenant("s1", "p1", "T"), tenant("s 2", "", "T")},
       R"(invalid tenant id "s 2": must match [a-zA-Z0-9_-]+)"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.tenants), c.want) << c.name;
}

TEST(ConfigInertSettings, EmptyWithoutTenants) {
  Config c = DefaultConfig();
  c.Sync.BatchSize = 1;
  EXPECT_TRUE(c.InertTopLevelSettings().empty());
  EXPECT_EQ(c.WarnAboutInertSettings(), "");
}

TEST(ConfigInertSettings, ListsOverriddenFieldsInOrder) {
  Config c = DefaultConfig();
  c.Sync.HistoryFrom = ParseRFC3339("2024-01-01T00:00:00Z").value();
  c.Sync.ProductTagCustomFields = {"Color", "Size"};
  c.MigrateTenants();
  Tenant second = c.Tenants[0];
  second.ID = "second";
  c.Tenants.push_back(second);
  EXPECT_TRUE(c.InertTopLevelSettings().empty());

  Tenant& t = c.Tenants[1];
  t.Sync.BatchSize = 200;                                                  // differs
  t.Sync.PollInterval = 2h;                                                // differs
  t.Sync.HistoryFrom = ParseRFC3339("2024-01-01T01:00:00+01:00").value();  // same instant, other offset
  t.Sync.ProductTagCustomFields = {"Size", "Color"};                       // other order
  t.Sync.ImportCreditNotes = false;         // top level absent: a zero value is never reported
  c.Tenants[0].Sync.RecheckWindowDays = 7;  // first tenant differs
  EXPECT_EQ(c.InertTopLevelSettings(), (std::vector<std::string>{"pollInterval", "batchSize", "recheckWindowDays",
                                                                 "historyFrom", "productTagCustomFields"}));
  EXPECT_EQ(c.WarnAboutInertSettings(),
            "the top-level sync settings [pollInterval batchSize recheckWindowDays historyFrom "
            "productTagCustomFields] are being IGNORED: this config has a tenants: section, and the service reads "
            "each tenant's own sync block. Edit the settings under tenants: instead, or they will have no effect.");
}

TEST(ConfigInertSettings, ZeroTopLevelValuesAreSkipped) {
  Config c;  // every top-level sync value is zero
  Tenant t = tenant("a");
  t.Sync.BatchSize = 10;
  t.Sync.FullHistoryOnFirstRun = true;
  t.Sync.GATxIDSource = "id";
  c.Tenants = {t};
  EXPECT_TRUE(c.InertTopLevelSettings().empty());

  c.Sync.ImportCreditNotes = false;  // present, so not zero
  c.Sync.FullHistoryOnFirstRun = true;
  EXPECT_EQ(c.InertTopLevelSettings(), (std::vector<std::string>{"importCreditNotes"}));
}

TEST(ConfigInertSettings, DefaultsAgainstZeroTenant) {
  Config c = DefaultConfig();
  c.Tenants = {tenant("bare")};
  EXPECT_EQ(c.InertTopLevelSettings(),
            (std::vector<std::string>{"pollInterval", "batchSize", "recheckWindowDays", "fullHistoryOnFirstRun",
                                      "lineItemConcurrency", "fullRecheckIntervalHours"}));
}

TEST(ConfigMigrate, TenantsKeepExistingList) {
  Config c = DefaultConfig();
  c.Tenants = {tenant("x", "p")};
  c.MigrateTenants();
  ASSERT_EQ(c.Tenants.size(), 1u);
  EXPECT_EQ(c.Tenants[0].ID, "x");
}

TEST(ConfigMigrate, UpdateHostOnlyBlankIsReplaced) {
  Config c;
  c.Update.CheckURL = " \t\r\n";
  c.MigrateUpdateHost();
  EXPECT_EQ(c.Update.CheckURL, DefaultUpdateURL());
  c.Update.CheckURL = " https://other.example/jtl/ ";
  c.MigrateUpdateHost();
  EXPECT_EQ(c.Update.CheckURL, " https://other.example/jtl/ ");
}

TEST(ConfigQuote, LikeOperatorMessages) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0x", 2), R"("\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"\xC2\x85", R"("\u0085")"},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},
      {"\xE2\x82\xAC 5", "\"\xE2\x82\xAC 5\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"a\xC2\xA0"
       "b",
       R"("a\u00a0b")"},
      {"\xE2\x80\x8B", R"("\u200b")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"\xff"
       "a",
       R"("\xffa")"},
      {"\xC3", R"("\xc3")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace tandril::config
