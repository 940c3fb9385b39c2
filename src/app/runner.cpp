#include "app/runner.h"

#include "logging/log.h"

namespace tandril::app {

namespace {

// Without tenants the service runs and does nothing until it is stopped.
class idleRunner final : public service::EngineRunner {
 public:
  Status Run(const Context& ctx) override {
    auto st = ctx.Sleep(std::chrono::hours(24 * 365 * 100));
    return st;
  }
};

}  // namespace

Result<std::unique_ptr<service::EngineRunner>> newEngineRunner(const config::Config& cfg, const std::string&) {
  if (cfg.Tenants.empty()) return std::make_unique<idleRunner>();
  return Fail("the sync engine is not part of this build yet");
}

void startUpdateChecker(const config::Config&) {
  log::Warn("update checking is not part of this build yet");
}

}  // namespace tandril::app
