// The content of a tenant's status.json: what the engine publishes and the tray,
// the resync window and `tandril --status` read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "datadir/command_type.h"
#include "datadir/import_phase.h"
#include "datadir/sync_state.h"

namespace tandril::datadir {

// A Veltra validation error as the status file shows it.
struct ValidationError {
  std::string ID;       // the order id Veltra named
  std::string Key;      // the field Veltra named
  std::string Message;  // Veltra's reason

  bool operator==(const ValidationError&) const = default;
};

// Progress of a long operation; Total 0 or less means unknown.
struct Progress {
  std::string Phase;
  int64_t Done = 0;
  int64_t Total = 0;

  // Whole percent, rounded down; 0 with an unknown total, 100 once done reaches it.
  int Percent() const;

  bool operator==(const Progress&) const = default;
};

struct SyncStatus {
  // Missing from a file: the zero value, Starting.
  SyncState Status = SyncState::Starting;
  std::optional<Time> LastSyncTime;
  int64_t LastSyncCount = 0;
  int64_t ErrorCount = 0;    // retry entries that can still be tried
  int64_t GivenUpCount = 0;  // orders set aside in the retry queue
  std::string LastError;
  std::optional<Time> NextSyncTime;
  int64_t OrdersSynced = 0;
  int64_t InventorySynced = 0;  // always 0
  int64_t SentToVeltra = 0;
  int64_t JTLTotal = 0;
  std::optional<Time> HistoryFrom;
  // Unknown until a check has answered: written as null.
  std::optional<bool> JTLReachable;
  std::optional<bool> VeltraReachable;
  std::optional<bool> Licensed;
  std::vector<ValidationError> ValidationErrors;  // oldest first, at most 50
  std::string Version;
  std::optional<CommandType> Operation;  // the operator command at work, while syncing
  std::optional<datadir::Progress> Progress;
  std::optional<datadir::ImportPhase> ImportPhase;
  std::string Activity;  // what the tenant is doing during start-up, for the operator

  bool operator==(const SyncStatus&) const = default;
};

// Two-space indented JSON, keys in the fixed order, empty optional keys left out.
std::string MarshalStatus(const SyncStatus& s);
// Reads the JSON: keys case-insensitive, unknown keys ignored, missing keys zero;
// a status, operation or import phase that names no known value fails the file.
Result<SyncStatus> ParseStatus(std::string_view json);
// Reads a status file; a missing or undecodable file is an error (treated as not found).
Result<SyncStatus> ReadStatusFile(const std::string& path);

}  // namespace tandril::datadir
