// The status a tenant publishes while it is being built, before its engine
// exists: "starting" with what it is doing, or "error" with what failed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "datadir/status.h"
#include "datadir/status_writer.h"

namespace tandril::sync {

using datadir::Progress;
using datadir::StatusWriter;
using datadir::SyncState;
using datadir::SyncStatus;
using datadir::ValidationError;

// The reachability found by the start-up checks; absent = not checked yet.
struct Reachability {
  std::optional<bool> JTL;
  std::optional<bool> Veltra;
  std::optional<bool> Licensed;
};

class StartupReporter {
 public:
  explicit StartupReporter(std::string statusPath);

  // Status "starting" with the activity; does nothing once an error was reported.
  void Say(std::string_view activity);
  void SayProgress(std::string_view activity, int64_t done, int64_t total);
  // Status "error": later Say calls keep it.
  void Fail(std::string_view activity, const Error& err);
  void MarkJTL(bool ok);
  void MarkLicensed(bool ok);
  void MarkVeltra(bool ok);
  Reachability Health() const;

  // The record as it stands (for tests and the manager's hand-over).
  SyncStatus Snapshot() const;

 private:
  void publish(std::unique_lock<std::mutex>& lock);

  StatusWriter writer_;
  mutable std::mutex mu_;
  SyncStatus status_;
};

// A reporter on dataDir's status.json, starting with status "starting" and the build's version.
std::unique_ptr<StartupReporter> NewStartupReporter(const std::string& dataDir);

}  // namespace tandril::sync
