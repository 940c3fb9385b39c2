// The service's update checker: fetches the manifest at start and then once per
// interval, downloads and verifies a newer installer and publishes it in
// update.json. It never installs anything itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "config/config.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/time.h"
#include "http/transport.h"
#include "platform/trust.h"
#include "update/available.h"
#include "update/host_client.h"
#include "update/url_rules.h"

namespace tandril::update {

inline constexpr std::chrono::seconds CheckTimeout{600};
inline constexpr std::chrono::hours DefaultCheckInterval{24};

// Deletes the version directories below dataDir/updates whose version is not
// newer than the running one. Files, other names and unparseable versions stay.
void sweepStaleInstallers(const std::string& dataDir, std::string_view running);
// Removes an update.json that LoadAvailable does not accept (one naming an
// installer outside this installation's updates folder, say), so that nothing
// of it is carried over.
void discardUnusableRecord(const std::string& dataDir);
// Removes update.json once its version is not newer than the running one.
void clearStalePublishedUpdate(const std::string& dataDir, std::string_view running);

// update.checkInterval, or 24 h when it is 0 or negative.
Duration CheckIntervalOf(const config::UpdateConfig& cfg);

// Runs `check` at once and then at every tick of `interval`. Checks never
// overlap: of the ticks that fall due during a check at most one is kept, so a
// check that outlasts the interval is followed by at most one immediate check.
void RunEvery(const Context& ctx, Duration interval, Clock& clock, Sleeper& sleeper,
              const std::function<void(const Context&)>& check);

struct CheckerOptions {
  std::string dataDir;                         // empty: the machine-wide data directory
  std::string runningVersion;                  // empty: this build's version
  std::shared_ptr<http::Transport> transport;  // empty: a curl transport of the checker's own
  HostPolicy policy = HostPolicy::Build();
  platform::TrustOptions trust;  // the system's trust store by default
  Clock* clock = nullptr;        // empty: the system clock
  Sleeper* sleeper = nullptr;    // empty: real waits
  std::chrono::nanoseconds requestTimeout = DefaultRequestTimeout;
  std::chrono::nanoseconds checkTimeout = CheckTimeout;
};

class Checker {
 public:
  Checker(config::UpdateConfig cfg, CheckerOptions opts);

  // One check, limited to the check timeout. Every failure is logged and ends it.
  void Check(const Context& ctx);
  // Check now and then once per interval until ctx ends.
  void Run(const Context& ctx);

  Duration Interval() const { return CheckIntervalOf(cfg_); }
  const std::string& DataDir() const { return opts_.dataDir; }

 private:
  config::UpdateConfig cfg_;
  CheckerOptions opts_;
  HostClient client_;
};

// A checker on its own thread. Stop (or destruction) cancels it and waits for it.
class RunningChecker {
 public:
  RunningChecker(std::unique_ptr<Checker> checker);
  ~RunningChecker();
  RunningChecker(const RunningChecker&) = delete;
  RunningChecker& operator=(const RunningChecker&) = delete;
  void Stop();

 private:
  std::unique_ptr<Checker> checker_;
  Context::CancelFunc cancel_;
  std::thread thread_;
};

// Starts the checker for the whole installation and logs "update checker started".
std::unique_ptr<RunningChecker> StartUpdateChecker(const config::UpdateConfig& cfg, CheckerOptions opts = {});

}  // namespace tandril::update
