/*
 * Judges a tenant's health from the service state and the last status record, the first rule that
 * matches giving the answer. A service that is missing, stopped or starting decides alone,
 * whatever an old status file still says. After that come a missing file, start-up activity, a
 * missed schedule, the recorded state and finally reachability, so a later rule may rely on the
 * earlier ones having passed. The helpers word a running operation and the overdue time. Nothing
 * is kept between calls, and the caller supplies the clock.
 */
#include "datadir/liveness.h"

#include <fmt/format.h>

#include <algorithm>

namespace tandril::datadir {

using namespace std::chrono_literals;

std::string describeProgress(const std::optional<CommandType>& operation, const std::optional<Progress>& progress) {
  // A named phase wins over the operation, being the more precise of the two; progress without a
  // phase falls through to the operation's text.
  if (progress && !progress->Phase.empty()) {
    // With no total there is nothing to take a percentage of, so the done count is left out too.
    if (progress->Total <= 0) return progress->Phase + "\u2026";
    return fmt::format("{}: {} of {} ({}%)", progress->Phase, progress->Done, progress->Total, progress->Percent());
  }
  if (!operation) return "Sync in progress";
  switch (*operation) {
    case CommandType::ResyncRangeJTL:
      return "Re-importing a date range from JTL";
    case CommandType::ReexportFullJTL:
      return "Re-export running: re-reading everything from JTL";
    case CommandType::ReexportAllLocal:
      return "Re-export running: re-sending stored orders";
    case CommandType::ReexportRangeLocal:
      return "Re-export running: re-sending a date range";
    case CommandType::SyncNow:
    case CommandType::RecoverRefusedOrders:
      break;
  }
  return "Operation in progress";
}

std::string humanDuration(Duration d) {
  // Negative durations end here as well, so the divisions below only see a minute or more.
  if (d < 60s) return "under a minute";
  const int64_t h = std::chrono::duration_cast<std::chrono::hours>(d).count();
  // Minutes of the whole duration, not the remainder: 181 minutes give h = 3 and m = 181, hence
  // the m % 60 for "3h 1m".
  const int64_t m = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  // Hours are shown up to 47h 59m; from 48 on only full days count, so 71 hours still read "2
  // days".
  if (h >= 48) return fmt::format("{} days", h / 24);
  if (h == 0) return fmt::format("{}m", m % 60);
  return fmt::format("{}h {}m", h, m % 60);
}

namespace {

// What the operator can do names the system's own tools.
#ifdef _WIN32
constexpr const char* notInstalledDetail =
    "The sync service is not registered with Windows. Re-run the installer, or run tandril.exe --install as "
    "administrator.";
constexpr const char* stoppedDetail =
    "No orders are reaching Veltra. Check whether antivirus has quarantined tandril.exe, then start the service "
    "from the tray or services.msc.";
constexpr const char* unknownDetail =
    "The service state could not be queried and no status file was found. Check the service in services.msc.";
#else
constexpr const char* notInstalledDetail =
    "The sync service is not installed as a systemd unit. Install the package again, or run \"tandril --install\" "
    "as root.";
constexpr const char* stoppedDetail =
    "No orders are reaching Veltra. See why with \"journalctl -u tandril\", then start the service with "
    "\"systemctl start tandril\".";
constexpr const char* unknownDetail =
    "The service state could not be queried and no status file was found. Check the service with \"systemctl "
    "status tandril\".";
#endif

// To the nearest minute, halves away from zero.
Duration roundToMinute(Duration d) {
  const Duration m = 1min;
  // The remainder takes the sign of d and is made positive, so one comparison serves both
  // directions: 89s gives 1 minute, 90s gives 2, and -90s gives -2.
  Duration r = d % m;
  if (r < Duration::zero()) r = -r;
  Duration down = d < Duration::zero() ? d + r : d - r;
  if (r + r < m) return down;
  return d < Duration::zero() ? down - m : down + m;
}

Duration saturatingAdd(Duration a, Duration b) {
  // Compared by subtracting from the limit, since forming a + b first would already overflow.
  if (b > Duration::zero() && a > Duration::max() - b) return Duration::max();
  if (b < Duration::zero() && a < Duration::min() - b) return Duration::min();
  return a + b;
}

}  // namespace

Health AssessLiveness(bool statusFound, Liveness liveness, Duration pollInterval, const Time& now,
                      const SyncStatus& s) {
  switch (liveness) {
    case LivenessNotInstalled:
      return {HealthBroken, "Service not installed", notInstalledDetail};
    case LivenessStopped:
      return {HealthBroken, "Service is NOT running - nothing is syncing", stoppedDetail};
    case LivenessStarting:
      return {HealthInfo, "Service is starting", ""};
    // Running and unknown both go on: with a status file present, an unknown service state is
    // judged by the file.
    default:
      break;
  }
  if (!statusFound) {
    if (liveness == LivenessUnknown) return {HealthWarning, "Cannot determine service state", unknownDetail};
    return {HealthInfo, "Waiting for the first status report", ""};
  }
  // A reported activity says more than the generic texts below, and returning here also exempts
  // start-up from the schedule check.
  if ((s.Status == SyncState::Starting || s.Status == SyncState::Error) && !s.Activity.empty())
    return {s.Status == SyncState::Error ? HealthWarning : HealthInfo, s.Activity, s.LastError};

  // A cycle at work is exempt, since a long one may outlast its own schedule.
  if (s.Status != SyncState::Syncing) {
    // The sync is due at nextSyncTime, else one poll interval after the last sync.
    // Worked out as "time since the reference minus the interval" so that an absurd
    // interval from a hand-edited file cannot overflow.
    std::optional<Time> ref = s.NextSyncTime;
    // Stays zero with a next sync time, as the reference is then the due moment itself.
    Duration untilDue = Duration::zero();
    // Without a next time, a last sync and a positive interval, ref stays empty and lateness is
    // not judged.
    if (!ref && s.LastSyncTime && pollInterval > Duration::zero()) {
      ref = s.LastSyncTime;
      untilDue = pollInterval;
    }
    // Three poll intervals, but at least the minimum: polling every 5 minutes allows 15, every 2
    // minutes allows 10 rather than 6.
    const Duration grace =
        std::max<Duration>(saturatingAdd(saturatingAdd(pollInterval, pollInterval), pollInterval), minStaleGrace);
    if (ref) {
      const Duration sinceRef = now.Sub(*ref);
      // With a 5 minute interval, no next time and a last sync at 12:00, the warning starts after
      // 12:20.
      if (sinceRef > saturatingAdd(untilDue, grace)) {
        // The grace only delays the warning and is not deducted: at 12:21 in that example the text
        // says 16m.
        const Duration overdue = sinceRef - untilDue;
        return {HealthWarning,
                fmt::format("No sync for {} - the service is not responding", humanDuration(roundToMinute(overdue))),
                "The service is running but has missed its schedule. Check the log, and restart the service if it "
                "does not recover."};
      }
    }
  }
  switch (s.Status) {
    case SyncState::Retrying:
      return {HealthWarning, fmt::format("Retrying {} failed order(s)", s.ErrorCount),
              "New orders are held back until the failed batch succeeds, which is what prevents gaps in Veltra."};
    case SyncState::Unlicensed:
      return {HealthBroken, "JTL API license required",
              "The JTL-Wawi API returned HTTP 402. The API needs its own license."};
    // Reached only without an activity text; a failed start-up step that has one was answered
    // above.
    case SyncState::Error:
      return {HealthWarning, "Last sync failed", s.LastError};
    case SyncState::Syncing:
      return {HealthOK, describeProgress(s.Operation, s.Progress), ""};
    case SyncState::Starting:
    case SyncState::Idle:
      break;
  }

  // An empty optional does not equal false, so an endpoint not yet checked does not count as down.
  const bool jtlDown = s.JTLReachable == false;
  const bool veltraDown = s.VeltraReachable == false;
  if (!jtlDown && !veltraDown) {
    // Between the passes of the first import: the older history is still to come.
    if (s.ImportPhase && ImportOpen(*s.ImportPhase))
      return {HealthOK, "History import pending", "Recent orders are in Veltra; the older history follows shortly."};
    return {HealthOK, "Idle, up to date", ""};
  }
  // At least one side is down here, which leaves Veltra as the last choice.
  const char* name = jtlDown && veltraDown ? "JTL and Veltra" : jtlDown ? "JTL" : "Veltra";
  return {HealthWarning, fmt::format("{} unreachable", name),
          "Check the connection settings and whether the JTL API server is running."};
}

}  // namespace tandril::datadir
