// Runs every configured tenant: moves an old single-shop layout into the tenant
// layout, builds all tenants at once, then runs one engine per tenant until the
// service stops, and closes the databases.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "store/database.h"
#include "sync/engine.h"
#include "sync/startup_reporter.h"

namespace tandril::sync {

using DecryptFunc = std::function<Result<std::string>(std::string_view)>;
// Opens a folder the service creates to the desktop users (command files).
using ShareDirFunc = std::function<Status(const std::string& dir)>;

inline constexpr Duration jtlCheckTimeout = std::chrono::seconds(30);
inline constexpr Duration veltraCheckTimeout = std::chrono::seconds(30);

struct TenantRuntime {
  std::string ID;
  std::unique_ptr<Engine> engine;
  std::shared_ptr<store::Database> DB;
  std::string DataDir;
  std::unique_ptr<StartupReporter> Report;
};

// The tenant's folder: base/tenants/<id>.
std::string TenantDataDir(const std::string& baseDataDir, const std::string& tenantID);

Result<std::unique_ptr<TenantRuntime>> BuildTenantRuntime(const Context& ctx, const config::RateLimitConfig& limits,
                                                          const std::string& baseDataDir, const DecryptFunc& decrypt,
                                                          const config::Tenant& tenant, const ShareDirFunc& share = {});

Result<config::Config> reloadTenantConfig(const std::string& baseDataDir, const std::string& tenantID,
                                          const DecryptFunc& decrypt);

Status MigrateLegacyState(const std::string& baseDataDir);

class TenantManager {
 public:
  TenantManager(config::Config cfg, std::string baseDataDir, DecryptFunc decrypt, ShareDirFunc share = {})
      : cfg_(std::move(cfg)),
        baseDataDir_(std::move(baseDataDir)),
        decrypt_(std::move(decrypt)),
        share_(std::move(share)) {}

  // Returns after ctx is cancelled and every engine has stopped, with ctx's error.
  Status Run(const Context& ctx) { return Start(ctx); }
  Status Start(const Context& ctx);

  // Applied to every engine before it starts (tests shorten the poll periods).
  void SetEnginePeriods(Engine::Periods p) { periods_ = p; }

 private:
  config::Config cfg_;
  std::string baseDataDir_;
  DecryptFunc decrypt_;
  ShareDirFunc share_;
  std::optional<Engine::Periods> periods_;
};

}  // namespace tandril::sync
