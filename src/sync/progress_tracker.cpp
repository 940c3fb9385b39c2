/*
 * Counts the work of one phase of a long operation and passes the count on to its host and the
 * log. newProgressTracker announces zero, Advance adds to a shared atomic count, and Done clears
 * the host's progress. Tasks may call Advance at once without a lock: a compare-and-swap on the
 * last decile and on the last publish time decides which caller logs and which publishes.
 */
#include "sync/progress_tracker.h"

#include <limits>

#include "logging/log.h"

namespace tandril::sync {

namespace {
// Before the first publication: the first Advance always publishes.
constexpr int64_t neverPublished = std::numeric_limits<int64_t>::min();

int64_t nanosOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

ProgressTracker::ProgressTracker(ProgressHost& host, std::string phase, int64_t total, const Clock& clock)
    : host_(host), phase_(std::move(phase)), total_(total), clock_(clock), lastPublishNanos_(neverPublished) {}

std::unique_ptr<ProgressTracker> newProgressTracker(ProgressHost& host, std::string phase, int64_t total,
                                                    const Clock& clock) {
  auto t = std::make_unique<ProgressTracker>(host, phase, total, clock);
  host.publishProgress(Progress{phase, 0, total});
  log::Info("long operation phase started",
            {{"operation", host.progressOperation()}, {"phase", phase}, {"total", total}});
  return t;
}

void ProgressTracker::Advance(int64_t n) {
  const int64_t done = done_.fetch_add(n) + n;
  if (total_ > 0) {
    // Widened to 128 bits so the product cannot overflow. With done 25 and total 200 the decile is
    // 25 * 10 / 200 = 1.
    const int64_t decile = static_cast<int64_t>(static_cast<__int128>(done) * progressLogEvery / total_);
    int64_t last = lastDecile_.load();
    // Only the task that moves the decile on logs it.
    if (decile > last && lastDecile_.compare_exchange_strong(last, decile)) {
      log::Info("long operation progress",
                {{"operation", host_.progressOperation()},
                 {"phase", phase_},
                 {"done", done},
                 {"total", total_},
                 {"percent", static_cast<int64_t>(static_cast<__int128>(done) * 100 / total_)}});
    }
  }
  const int64_t now = nanosOf(clock_.Now());
  int64_t last = lastPublishNanos_.load();
  // The sentinel is tested first, since subtracting it from the current time would overflow. The
  // strict comparison with one nanosecond less makes an update due at exactly 2 s.
  const bool due = last == neverPublished ||
                   now - last > std::chrono::duration_cast<std::chrono::nanoseconds>(progressThrottle).count() - 1;
  // One task per throttle window wins the swap and publishes.
  if (due && lastPublishNanos_.compare_exchange_strong(last, now))
    host_.publishProgress(Progress{phase_, done, total_});
}

void ProgressTracker::Done() {
  log::Info("long operation phase complete",
            {{"operation", host_.progressOperation()}, {"phase", phase_}, {"done", done_.load()}, {"total", total_}});
  host_.publishProgress(std::nullopt);
}

}  // namespace tandril::sync
