// The service's side of the service manager: reports start, running and stop,
// runs the engines on their own task and stops them with a grace period.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"

namespace tandril::service {

// Anything that runs the sync engines until its context is cancelled.
class EngineRunner {
 public:
  virtual ~EngineRunner() = default;
  virtual Status Run(const Context& ctx) = 0;
};

// Service states with the numbers the Windows service manager uses.
enum class State : int {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

enum class Request { Interrogate, Stop, Shutdown, Other };

struct StatusUpdate {
  State state;
  bool acceptsStop = false;  // stop and shutdown
};

// Where the platform's runner delivers change requests; Execute waits on it.
class Requests {
 public:
  void Push(Request r);
  // Waits for the next request until `until` or until `wake` returns true.
  std::optional<Request> Wait(std::chrono::steady_clock::time_point until, const std::function<bool()>& wake);
  void Notify();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
};

struct ExecuteResult {
  bool serviceSpecific = false;
  uint32_t exitCode = 0;
};

class SyncService {
 public:
  struct Periods {
    std::chrono::milliseconds startDelay{500};  // start pending -> running
    std::chrono::milliseconds stopGrace{30000};
  };
  explicit SyncService(EngineRunner& runner) : SyncService(runner, Periods{}) {}
  SyncService(EngineRunner& runner, Periods periods) : runner_(runner), periods_(periods) {}

  ExecuteResult Execute(const std::vector<std::string>& args, Requests& requests,
                        const std::function<void(const StatusUpdate&)>& report);

 private:
  EngineRunner& runner_;
  Periods periods_;
};

}  // namespace tandril::service
