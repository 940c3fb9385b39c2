// Health of a tenant as the tray judges it from the service state and the status file.
#pragma once

#include <string>

#include "core/time.h"
#include "datadir/status.h"

namespace tandril::datadir {

enum HealthLevel : int { HealthOK = 0, HealthInfo = 1, HealthWarning = 2, HealthBroken = 3 };

// The service state as the operating system reports it.
enum Liveness : int {
  LivenessUnknown = 0,
  LivenessNotInstalled = 1,
  LivenessStopped = 2,
  LivenessStarting = 3,
  LivenessRunning = 4,
};

struct Health {
  HealthLevel Level = HealthOK;
  std::string Summary;  // one line
  std::string Detail;   // may be empty

  bool operator==(const Health&) const = default;
};

// The grace after a missed schedule is never shorter than this.
inline constexpr Duration minStaleGrace = std::chrono::seconds(600);

Health AssessLiveness(bool statusFound, Liveness liveness, Duration pollInterval, const Time& now, const SyncStatus& s);

// What a running operation is doing, for the summary line.
std::string describeProgress(const std::optional<CommandType>& operation, const std::optional<Progress>& progress);
// "under a minute", "42m", "3h 1m", "2 days".
std::string humanDuration(Duration d);

}  // namespace tandril::datadir
