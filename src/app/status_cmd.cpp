#include <cstdio>
#include <string>

#include "app/modes.h"
#include "config/config.h"
#include "datadir/layout.h"
#include "datadir/liveness.h"
#include "datadir/status.h"
#include "datadir/status_text.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "service/control.h"

namespace tandril::app {

namespace {

const char* mark(const std::optional<bool>& b) {
  if (!b) return "?";
  return *b ? "\xE2\x9C\x93" : "\xE2\x9C\x97";
}

// The cycle length the health judgement expects: the longest configured poll
// interval, or 15 minutes when none is set.
Duration effectivePollInterval(const config::Config& cfg) {
  Duration d = cfg.Sync.PollInterval;
  for (const auto& t : cfg.Tenants) d = std::max(d, t.Sync.PollInterval);
  if (d <= Duration::zero()) d = std::chrono::minutes(15);
  return d;
}

// Running while the service holds its data-directory lock.
datadir::Liveness serviceLiveness(const std::string& dataDir) {
  auto locked = platform::IsFileLocked(platform::JoinPath(dataDir, service::serviceLockFileName));
  if (!locked) return service::QueryLiveness();  // the lock file is closed to this account: ask the service manager
  return *locked ? datadir::LivenessRunning : datadir::LivenessStopped;
}

}  // namespace

// Prints, per tenant, what the tray menu would show. Exit code 1 when a tenant
// needs attention (health above info), so that monitoring can use it.
int runStatus() {
  auto cfg = config::Load(config::DefaultConfigPath());
  if (!cfg) {
    std::fprintf(stderr, "failed to load config: %s\n", cfg.error().Message().c_str());
    return 1;
  }
  const std::string base = config::DefaultDataDir();
  const Duration poll = effectivePollInterval(*cfg);
  const auto live = serviceLiveness(base);
  const Time now = NowLocal();
  bool attention = false;
  if (cfg->Tenants.empty()) std::printf("No tenant configured\n");
  for (size_t i = 0; i < cfg->Tenants.size(); ++i) {
    const auto& t = cfg->Tenants[i];
    std::string path = datadir::TenantStatusPath(base, t.ID);
    auto st = datadir::ReadStatusFile(path);
    datadir::SyncStatus s = st ? *st : datadir::SyncStatus{};
    auto h = datadir::AssessLiveness(st.has_value(), live, poll, now, s);
    if (h.Level > datadir::HealthInfo) attention = true;
    if (i) std::printf("\n");
    std::printf("Tenant: %s\n", t.ID.c_str());
    std::printf("Status: %s\n", h.Summary.c_str());
    if (!h.Detail.empty()) std::printf("\xE2\x9A\xA0 %s\n", h.Detail.c_str());
    if (st) {
      std::printf("%s\n", datadir::LastSyncLine(s).c_str());
      if (s.Progress && !s.Progress->Phase.empty())
        std::printf("%s\n", datadir::ProgressLine(s.Progress->Phase, s.Progress->Done, s.Progress->Total).c_str());
      else
        std::printf("%s\n", datadir::SyncedLine(s).c_str());
      std::printf("Errors: %lld\n", static_cast<long long>(s.ErrorCount));
      std::printf("Validation errors: %lld\n", static_cast<long long>(s.GivenUpCount));
      for (const auto& v : s.ValidationErrors)
        std::printf("  %s %s: %s\n", v.ID.c_str(), v.Key.c_str(), v.Message.c_str());
      std::printf("JTL: %s \xC2\xB7 Veltra: %s%s%s\n", mark(s.JTLReachable), mark(s.VeltraReachable),
                  s.Licensed && !*s.Licensed ? " \xC2\xB7 UNLICENSED" : "", datadir::JTLTotalSuffix(s).c_str());
      if (!s.LastError.empty()) std::printf("Last error: %s\n", s.LastError.c_str());
    } else {
      std::printf("Last Sync: Never\nSynced to Veltra: 0 orders\nErrors: 0\nValidation errors: 0\n");
      std::printf("JTL: ? \xC2\xB7 Veltra: ?\n");
    }
  }
  return attention ? 1 : 0;
}

}  // namespace tandril::app
