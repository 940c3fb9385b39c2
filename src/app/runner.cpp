/*
 * Chooses what the service host runs: a tenant manager when tenants are configured, otherwise a
 * runner that just sleeps. Both sit behind EngineRunner, so the service entry handles them alike.
 * The update checker is started apart from them and does not depend on the choice.
 */
#include "app/runner.h"

#include "logging/log.h"
#include "platform/credentials.h"
#include "service/permissions.h"
#include "sync/tenant_manager.h"
#include "update/checker.h"

namespace tandril::app {

namespace {

// Without tenants the service runs and does nothing until it is stopped.
class idleRunner final : public service::EngineRunner {
 public:
  Status Run(const Context& ctx) override {
    // This is 876,000 hours, about a century. Even counted in nanoseconds it fits a signed 64-bit
    // integer, whose limit is near 292 years.
    auto st = ctx.Sleep(std::chrono::hours(24 * 365 * 100));
    return st;
  }
};

}  // namespace

// The tenant manager as the service's engine runner.
class tenantRunner final : public service::EngineRunner {
 public:
  tenantRunner(const config::Config& cfg, const std::string& dataDir)
      : manager_(
            cfg, dataDir, [](std::string_view text) { return platform::DecryptString(text); },
            [](const std::string& dir) { return service::ShareWithDesktopUsers(dir); }) {}
  Status Run(const Context& ctx) override { return manager_.Run(ctx); }

 private:
  sync::TenantManager manager_;
};

Result<std::unique_ptr<service::EngineRunner>> newEngineRunner(const config::Config& cfg, const std::string& dataDir) {
  if (cfg.Tenants.empty()) return std::make_unique<idleRunner>();
  return std::make_unique<tenantRunner>(cfg, dataDir);
}

std::unique_ptr<update::RunningChecker> startUpdateChecker(const config::Config& cfg) {
  return update::StartUpdateChecker(cfg.Update);
}

}  // namespace tandril::app
