// The record the engine publishes as its status, built from what it knows at
// the moment of writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "datadir/status.h"

namespace tandril::sync {

using datadir::CommandType;
using datadir::ImportPhase;
using datadir::Progress;
using datadir::SyncState;
using datadir::SyncStatus;
using datadir::ValidationError;

struct EngineStatusInputs {
  int64_t errorCount = 0;    // CountPending of the retry queue (0 when it failed)
  int64_t givenUpCount = 0;  // CountGivenUp of the retry queue (0 when it failed)
  int64_t ordersSynced = 0;
  int64_t lastSyncCount = 0;
  int64_t sentToVeltra = 0;
  int64_t jtlTotal = 0;
  std::optional<Time> historyFrom;  // the later of the configured history start and floor
  std::optional<bool> jtlReachable;
  std::optional<bool> veltraReachable;
  std::optional<bool> licensed;
  std::vector<ValidationError> validationErrors;
  std::string version;
  std::optional<CommandType> operation;
  std::optional<Progress> progress;
  std::optional<ImportPhase> importPhase;
  Duration pollInterval{};
};

// Builds the record for `status`. Idle and Retrying move lastSyncAt to now
// (kept between writes) and set the next sync time when the poll interval is
// positive; operation and progress are shown only while Syncing.
// The times are given the local offset in force at each of them.
SyncStatus ComposeEngineStatus(SyncState status, const std::optional<Error>& err, const EngineStatusInputs& in,
                               const Time& now, std::optional<Time>& lastSyncAt);

}  // namespace tandril::sync
