// What a tenant's status file shows, kept between writes: counts, reachability,
// the operator command at work and its progress, the import phase, and the
// record last written. The cycle, the retry poller and the line-item tasks all
// report here, so one lock guards every field; it is held while the file is
// written too, so records reach the file in the order they were composed.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/time.h"
#include "datadir/status.h"
#include "datadir/status_writer.h"
#include "sync/engine_status.h"
#include "sync/startup_reporter.h"

namespace tandril::sync {

// The sides whose reachability the status file shows.
enum class Endpoint { JTL, JTLLicence, Veltra };

class StatusBoard {
 public:
  explicit StatusBoard(std::string statusPath);

  // What the start-up checks found.
  void SetReachability(const Reachability& r);
  // True when the endpoint was not yet known to answer (the caller then publishes it).
  bool MarkReachable(Endpoint e);
  // A cycle failed on this side; JTLLicence: JTL-Wawi answered 402, so it is
  // reachable but unlicensed.
  void MarkFailed(Endpoint e);
  // A cycle completed: every side answered.
  void MarkAllReachable();

  // A cycle begins: the operator command at work (none for the normal sync), no progress yet.
  void BeginCycle(std::optional<CommandType> operation);
  std::optional<CommandType> Operation() const;
  void SetProgress(std::optional<Progress> progress);
  void SetImportPhase(ImportPhase phase);
  std::optional<ImportPhase> CurrentImportPhase() const;
  // A completed cycle pushed this many orders.
  void CountSynced(int64_t pushed);
  // Counts read afresh; an absent one keeps its last value.
  void SetTotals(std::optional<int64_t> sentToVeltra, std::optional<int64_t> jtlTotal);

  // Composes the record of `state` from the board and from what the caller read
  // outside the lock (`read`: queue counts, validation errors, version, history
  // start, poll interval; the board's own fields in it are replaced) and writes it.
  Status Publish(SyncState state, const std::optional<Error>& err, EngineStatusInputs read, const Time& now);

  // The record last composed, and the orders pushed since the service started.
  SyncStatus Last() const;
  int64_t OrdersSynced() const;

 private:
  std::optional<bool>& flag(Endpoint e);

  mutable std::mutex mu_;
  datadir::StatusWriter writer_;
  int64_t ordersSynced_ = 0;
  int64_t lastSyncCount_ = 0;
  std::optional<Time> lastSyncAt_;
  int64_t sentToVeltra_ = 0;
  int64_t jtlTotal_ = 0;
  std::optional<CommandType> operation_;
  std::optional<Progress> progress_;
  std::optional<bool> jtlReachable_, veltraReachable_, licensed_;
  std::optional<ImportPhase> importPhase_;
  SyncStatus last_;
};

}  // namespace tandril::sync
