// The tenant manager's own steps that need no connection: the tenant's folder
// and the live reload of one tenant's settings.
#include "sync/tenant_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_support.h"

namespace tandril::sync {
namespace {

namespace fs = std::filesystem;
using tandril::testing::TempDir;

// Hands each text back as a success, so the keys written into the YAML below reach the config
// unchanged.
Result<std::string> clear(std::string_view text) { return std::string(text); }

TEST(ReloadTenantConfig, TakesTheFirstTenantWithTheId) {
  TempDir dir;
  // Two entries with one id pass no validation, but the reload does not validate.
  std::ofstream(dir.file("config.yaml")) << "rateLimit:\n  jtlRequestsPerSecond: 7\n"
                                            "tenants:\n"
                                            "  - id: shop\n    jtl: {apiKey: first-key}\n    sync: {batchSize: 100}\n"
                                            "  - id: shop\n    jtl: {apiKey: second-key}\n    sync: {batchSize: 200}\n";
  auto cfg = reloadTenantConfig(dir.Path().string(), "shop", clear);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  // The two entries differ in both values, so first-key together with 100 rules out a later entry
  // winning or a mix of the two.
  EXPECT_EQ(cfg->JTL.APIKey, "first-key");
  EXPECT_EQ(cfg->Sync.BatchSize, 100);
  // rateLimit stands outside the tenants list, yet it comes back with the tenant's own settings.
  EXPECT_EQ(cfg->RateLimit.JTLRequestsPerSecond, 7);

  auto gone = reloadTenantConfig(dir.Path().string(), "other", clear);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "tenant other no longer in config");
}

TEST(BuildTenantRuntime, AFolderThatCannotBeMadeIsNamed) {
  TempDir dir;
  const std::string base = dir.Path().string();
  config::Tenant t;
  t.ID = "shop";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string want;
  } cases[] = {
      {"a file where the tenants folder goes", [&] { std::ofstream(base + "/tenants") << "x"; },
       "tenant shop: create data dir: mkdir " + base + "/tenants: not a directory"},
      {"a link planted for the tenant's folder",
       [&] {
         // The link needs its parent folder, and its target is a real directory, so code that
         // simply followed the link would find a usable folder and report no error.
         fs::create_directories(base + "/tenants");
         fs::create_directories(base + "/elsewhere");
         fs::create_directory_symlink(base + "/elsewhere", base + "/tenants/shop");
       },
       "tenant shop: create data dir: mkdir " + base + "/tenants/shop: is a symbolic link"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case planted. The regular file named tenants would otherwise keep
    // the second case from creating a folder there. The elsewhere folder is outside this path and
    // stays.
    fs::remove_all(base + "/tenants");
    c.plant();
    auto rt = BuildTenantRuntime(Context::Background(), {}, base, clear, t);
    ASSERT_FALSE(rt) << c.what;
    // The path in the message is the component that failed: the parent in the first case, the
    // tenant's own folder in the second.
    EXPECT_EQ(rt.error().Message(), c.want) << c.what;
  }
  // Depends on the second case having run, since is_empty throws on a path that does not exist.
  EXPECT_TRUE(fs::is_empty(base + "/elsewhere")) << "no status file behind the link";
}

}  // namespace
}  // namespace tandril::sync
