#include "sync/engine_status.h"

namespace tandril::sync {

SyncStatus ComposeEngineStatus(std::string_view status, const std::optional<Error>& err, const EngineStatusInputs& in,
                               const Time& now, std::optional<Time>& lastSyncAt) {
  SyncStatus s;
  s.Status = status;
  s.ErrorCount = in.errorCount;
  s.GivenUpCount = in.givenUpCount;
  if (err) s.LastError = err->Message();
  s.OrdersSynced = in.ordersSynced;
  s.LastSyncCount = in.lastSyncCount;
  s.SentToVeltra = in.sentToVeltra;
  s.JTLTotal = in.jtlTotal;
  s.HistoryFrom = in.historyFrom;
  s.JTLReachable = in.jtlReachable;
  s.VeltraReachable = in.veltraReachable;
  s.Licensed = in.licensed;
  s.ValidationErrors = in.validationErrors;
  s.Version = in.version;
  s.ImportPhase = in.importPhase;
  if (status == "syncing") {
    s.Operation = in.operation;
    s.Progress = in.progress;
  }
  if (status == "idle" || status == "retrying") {
    lastSyncAt = now;
    if (in.pollInterval > Duration::zero()) s.NextSyncTime = now.Add(in.pollInterval);
  }
  s.LastSyncTime = lastSyncAt;
  return s;
}

}  // namespace tandril::sync
