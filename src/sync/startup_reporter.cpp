/*
 * Keeps one status record in memory and writes the whole of it to the status file after each
 * accepted change. The setters share a path: take the lock, change the record, then hand the lock
 * to publish, which copies, unlocks and writes. An error sticks: Say and SayProgress then return
 * without writing, while the Mark methods still update and publish their flags.
 */
#include "sync/startup_reporter.h"

#include <filesystem>

#include "logging/log.h"
#include "version/version.h"

namespace tandril::sync {

StartupReporter::StartupReporter(std::string statusPath) : writer_(std::move(statusPath)) {
  status_.Status = SyncState::Starting;
  status_.Version = version::Version;
}

std::unique_ptr<StartupReporter> NewStartupReporter(const std::string& dataDir) {
  return std::make_unique<StartupReporter>((std::filesystem::path(dataDir) / datadir::statusFileName).string());
}

// Expects the lock to be held and gives it back released, so a caller must not touch status_ after
// this call.
void StartupReporter::publish(std::unique_lock<std::mutex>& lock) {
  SyncStatus copy = status_;
  lock.unlock();  // the file is written outside the lock
  // A failed write is only logged, so start-up goes on without a current status file.
  if (auto st = writer_.Write(copy); !st) log::Debug("could not publish startup status", {{"err", st.error()}});
}

void StartupReporter::Say(std::string_view activity) {
  std::unique_lock lock(mu_);
  if (status_.Status == SyncState::Error) return;
  status_.Status = SyncState::Starting;
  status_.Activity = activity;
  // Clears the count of an earlier step, which would otherwise stay beside the new activity.
  status_.Progress.reset();
  publish(lock);
}

void StartupReporter::SayProgress(std::string_view activity, int64_t done, int64_t total) {
  std::unique_lock lock(mu_);
  if (status_.Status == SyncState::Error) return;
  status_.Status = SyncState::Starting;
  status_.Activity = activity;
  status_.Progress = Progress{std::string(activity), done, total};
  publish(lock);
}

// Has no check for an earlier error, so a second failure replaces the activity and message of the
// first.
void StartupReporter::Fail(std::string_view activity, const Error& err) {
  std::unique_lock lock(mu_);
  status_.Status = SyncState::Error;
  status_.Activity = activity;
  status_.Progress.reset();
  status_.LastError = err.Message();
  publish(lock);
}

void StartupReporter::MarkJTL(bool ok) {
  std::unique_lock lock(mu_);
  status_.JTLReachable = ok;
  publish(lock);
}

void StartupReporter::MarkLicensed(bool ok) {
  std::unique_lock lock(mu_);
  status_.Licensed = ok;
  publish(lock);
}

void StartupReporter::MarkVeltra(bool ok) {
  std::unique_lock lock(mu_);
  status_.VeltraReachable = ok;
  publish(lock);
}

Reachability StartupReporter::Health() const {
  std::lock_guard lock(mu_);
  return Reachability{status_.JTLReachable, status_.VeltraReachable, status_.Licensed};
}

SyncStatus StartupReporter::Snapshot() const {
  std::lock_guard lock(mu_);
  return status_;
}

}  // namespace tandril::sync
