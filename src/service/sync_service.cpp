/*
 * Runs the engine on a detached thread while the calling thread answers service requests until a
 * stop or the engine's own end. Requests is the queue between the platform's side and Execute;
 * RunnerResult carries the engine's status back. Execute looks at that result at least every 50 ms
 * between requests, and a stop cancels the context and waits for the result up to the grace
 * period.
 */
#include "service/sync_service.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "logging/log.h"

namespace tandril::service {

void Requests::Push(Request r) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(r);
  }
  cv_.notify_all();
}

// Taking the lock closes the gap between a waiter's check of its condition and its going to sleep;
// a notification in that gap would be lost.
void Requests::Notify() {
  { std::lock_guard lk(mu_); }
  cv_.notify_all();
}

// A queued request wins over both the deadline and wake. wake runs with mu_ held, so it must not
// call back into this object.
std::optional<Request> Requests::Wait(std::chrono::steady_clock::time_point until, const std::function<bool()>& wake) {
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, until, [&] { return !queue_.empty() || wake(); });
  if (queue_.empty()) return std::nullopt;
  Request r = queue_.front();
  queue_.pop_front();
  return r;
}

namespace {
// The runner's one-place result, shared with its thread (which may outlive a forced stop).
struct RunnerResult {
  std::mutex mu;
  std::optional<Status> result;
};
}  // namespace

ExecuteResult SyncService::Execute(const std::vector<std::string>&, Requests& requests,
                                   const std::function<void(const StatusUpdate&)>& report) {
  using Clock = std::chrono::steady_clock;
  report({State::StartPending, false});

  auto [ctx, cancel] = WithCancel(Context::Background());
  auto shared = std::make_shared<RunnerResult>();
  auto done = [shared] {
    std::lock_guard lk(shared->mu);
    return shared->result.has_value();
  };
  // The runner's thread is detached so that a runner ignoring cancellation cannot
  // hold the service past its stop grace.
  std::thread([&runner = runner_, ctx = ctx, shared] {
    Status st = runner.Run(ctx);
    std::lock_guard lk(shared->mu);
    shared->result = st;
  }).detach();
  // The runner's end is noticed by polling, so its thread never touches `requests`.
  const auto poll = std::chrono::milliseconds(50);

  std::this_thread::sleep_for(periods_.startDelay);
  StatusUpdate current{State::Running, true};
  report(current);
  log::Info("service started");

  for (;;) {
    auto req = requests.Wait(Clock::now() + poll, done);
    if (!req) {
      if (!done()) continue;
      // An engine that ends unasked gives exit code 1, even when its status is a success.
      Status st;
      {
        std::lock_guard lk(shared->mu);
        st = *shared->result;
      }
      log::Error("engine exited unexpectedly", {{"err", st ? std::optional<std::string>() : st.error().Message()}});
      report({State::Stopped, false});
      cancel();
      return {false, 1};
    }
    switch (*req) {
      case Request::Interrogate:
        report(current);
        break;
      case Request::Stop:
      case Request::Shutdown: {
        log::Info("service stopping");
        current = {State::StopPending, true};
        report(current);
        cancel();
        // The last wait is cut to fit: a grace of 120 ms gives waits of about 50, 50 and 20 ms.
        auto deadline = Clock::now() + periods_.stopGrace;
        while (!done() && Clock::now() < deadline) requests.Wait(std::min(deadline, Clock::now() + poll), done);
        if (done()) {
          std::lock_guard lk(shared->mu);
          const Status& st = *shared->result;
          // Cancellation is the expected answer to a stop and is not logged as an error.
          if (!st && !Is(st.error(), ErrCanceled())) log::Error("engine stopped with error", {{"err", st.error()}});
        } else {
          log::Error("engine did not stop within 30s \xE2\x80\x94 forcing stop");
        }
        report({State::Stopped, false});
        return {false, 0};
      }
      case Request::Other:
        break;
    }
  }
}

}  // namespace tandril::service
