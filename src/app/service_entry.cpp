#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/modes.h"
#include "app/runner.h"
#include "config/config.h"
#include "datadir/temp_sweep.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "service/control.h"
#include "service/host.h"
#include "service/sync_service.h"
#include "update/checker.h"
#include "version/version.h"

namespace tandril::app {

namespace {
constexpr const char* serviceName = "Tandril";
}  // namespace

int runAsService() {
  // Before any thread exists, so that stop signals reach the service runner.
  service::PrepareServiceProcess();

  auto cfg = config::Load(config::DefaultConfigPath());
  if (!cfg) {
    log::Error("failed to load config", {{"err", cfg.error()}});
    return 1;
  }
  const auto& lc = cfg->Logging;
  auto logs = log::Setup(lc.Directory, lc.Level, lc.MaxSizeMB, lc.MaxBackups, lc.MaxAgeDays);
  log::Info("service starting", {{"version", version::Version}});

  if (auto st = cfg->ValidateTenants(); !st) {
    log::Error("invalid tenant config", {{"err", st.error()}});
    (void)logs.Close();
    return 1;
  }
  if (auto warn = cfg->WarnAboutInertSettings(); !warn.empty())
    log::Warn("part of config.yaml has no effect", {{"detail", warn}});
  if (cfg->Tenants.empty()) log::Warn("no tenants configured: service has nothing to sync");

  // Two services on one data directory would push every order twice.
  const std::string dataDir = config::DefaultDataDir();
  (void)platform::MakeDirs(dataDir);  // a failure shows in the lock's error
  auto lock = platform::FileLock::TryAcquire(platform::JoinPath(dataDir, service::serviceLockFileName));
  if (!lock) {
    const char* msg = Is(lock.error(), platform::ErrLockHeld())
                          ? "another Tandril service is already running on this data directory"
                          : "cannot lock the data directory";
    log::Error(msg, {{"dir", dataDir}, {"err", lock.error()}});
    std::fprintf(stderr, "tandril: %s (%s)\n", msg, lock.error().Message().c_str());
    (void)logs.Close();
    return 1;
  }
  datadir::SweepStaleTemporaries(dataDir);  // what writes interrupted by a stop or a crash left

  // Held until the logs close: a check still running must not log into a closed log.
  std::unique_ptr<update::RunningChecker> checker;
  if (version::SelfUpdateDisabled()) {
    log::Info("self-update is disabled in this build; no update checking will occur");
  } else if (!cfg->Update.CheckURL.empty()) {
    checker = startUpdateChecker(*cfg);
  } else {
    log::Info("no update host configured; update checking is off");
  }

  auto runner = newEngineRunner(*cfg, dataDir);
  if (!runner) {
    log::Error("service failed", {{"err", runner.error()}});
    checker.reset();
    (void)logs.Close();
    return 1;
  }
  service::SyncService svc(**runner);
  auto res = service::RunService(serviceName, svc);
  int code = 0;
  if (!res) {
    log::Error("service failed", {{"err", res.error()}});
    code = 1;
  } else {
    code = static_cast<int>(res->exitCode);
  }
  checker.reset();
  (void)logs.Close();
  return code;
}

}  // namespace tandril::app
