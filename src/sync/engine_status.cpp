#include "sync/engine_status.h"

namespace tandril::sync {

SyncStatus ComposeEngineStatus(SyncState status, const std::optional<Error>& err, const EngineStatusInputs& in,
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
  // Every time in the file carries the service's local offset at its own
  // instant: the tray and "tandril --status" print the wall clock as written.
  if (in.historyFrom) s.HistoryFrom = in.historyFrom->Local();
  s.JTLReachable = in.jtlReachable;
  s.VeltraReachable = in.veltraReachable;
  s.Licensed = in.licensed;
  s.ValidationErrors = in.validationErrors;
  s.Version = in.version;
  s.ImportPhase = in.importPhase;
  switch (status) {
    case SyncState::Syncing:
      s.Operation = in.operation;
      s.Progress = in.progress;
      break;
    case SyncState::Idle:
    case SyncState::Retrying:
      // A completed cycle: the time of the last sync and, from it, the next.
      lastSyncAt = now.Local();
      // Across a change of daylight saving time the next sync has another offset.
      if (in.pollInterval > Duration::zero()) s.NextSyncTime = now.Add(in.pollInterval).Local();
      break;
    case SyncState::Starting:
    case SyncState::Error:
    case SyncState::Unlicensed:
      break;
  }
  s.LastSyncTime = lastSyncAt;
  return s;
}

}  // namespace tandril::sync
