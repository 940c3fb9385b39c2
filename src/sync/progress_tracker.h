// Progress of a long operation (line-item fetches, imports): counted from many
// tasks at once, published at most every 2 s, logged at every tenth.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "datadir/status.h"

namespace tandril::sync {

using datadir::Progress;
using datadir::SyncStatus;
using datadir::ValidationError;

inline constexpr Duration progressThrottle = std::chrono::seconds(2);
inline constexpr int64_t progressLogEvery = 10;        // log at every tenth of the total
inline constexpr int64_t progressWorthReporting = 50;  // smallest item count that gets a tracker

// What a tracker needs of its engine.
class ProgressHost {
 public:
  virtual ~ProgressHost() = default;
  // The operator command being executed ("" for a normal sync), for the log.
  virtual std::string progressOperation() const = 0;
  // Sets the engine's progress (none clears it) and writes status "syncing".
  virtual void publishProgress(std::optional<Progress> progress) = 0;
};

class ProgressTracker {
 public:
  ProgressTracker(ProgressHost& host, std::string phase, int64_t total, const Clock& clock);

  void Advance(int64_t n);
  void Done();

  int64_t DoneCount() const { return done_.load(); }

 private:
  ProgressHost& host_;
  std::string phase_;
  int64_t total_;
  const Clock& clock_;
  std::atomic<int64_t> done_{0};
  std::atomic<int64_t> lastPublishNanos_;
  std::atomic<int64_t> lastDecile_{0};
};

// Publishes {phase, 0, total} at once and logs the start.
std::unique_ptr<ProgressTracker> newProgressTracker(ProgressHost& host, std::string phase, int64_t total,
                                                    const Clock& clock = SystemClock());

// The import's progress callback: shows {phase, done, total} at once (status "syncing").
inline void publishImportProgress(ProgressHost& host, std::string phase, int64_t done, int64_t total) {
  host.publishProgress(Progress{std::move(phase), done, total});
}

// Clears the engine's progress (status "syncing") however the operation ends.
struct progressReset {
  ProgressHost& host;
  ~progressReset() { host.publishProgress(std::nullopt); }
};

// Tracker calls that accept an absent tracker and then do nothing.
inline void Advance(ProgressTracker* t, int64_t n) {
  if (t) t->Advance(n);
}
inline void Done(ProgressTracker* t) {
  if (t) t->Done();
}

}  // namespace tandril::sync
