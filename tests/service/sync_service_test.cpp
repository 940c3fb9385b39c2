/*
 * Runs SyncService::Execute against a fake engine and a queue of requests, then checks the result,
 * the reported states and the captured log lines. Execute blocks the test thread while the runner
 * works on another, so stop requests are either queued beforehand or pushed from a helper thread.
 * The runner's mode decides which way the service ends: clean stop, failed stop, forced stop or
 * engine failure.
 */
#include "service/sync_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "logging/log.h"
#include "support/wait_for.h"

namespace tandril::service {
namespace {

using tandril::testing::WaitFor;

using namespace std::chrono_literals;

// Polls until pred holds; false when the limit passes first, so a broken runner
// fails the test instead of hanging it.
// A runner whose reaction to cancellation the test chooses.
class fakeRunner : public EngineRunner {
 public:
  enum Mode { StopAfter, IgnoreCancel, ReturnAtOnce, FailOnStop };
  // finish is the extra time the runner takes after it has seen the cancellation, as if closing
  // down.
  fakeRunner(Mode m, std::chrono::milliseconds finish = 0ms) : mode_(m), finish_(finish) {}
  Status Run(const Context& ctx) override {
    started = true;
    if (mode_ == ReturnAtOnce) return Fail("database is locked");
    if (mode_ == IgnoreCancel) {
      // Must outlast both periods in fast() and the 650 ms bound in the abandonment test, or the
      // runner would end by itself and nothing would be abandoned.
      std::this_thread::sleep_for(700ms);
      finished = true;
      return {};
    }
    // Cancellation ends this sleep early; without it the runner would block for an hour.
    auto st = ctx.Sleep(1h);
    std::this_thread::sleep_for(finish_);
    if (mode_ == FailOnStop) return Fail("close database: disk I/O error");
    return st;  // the cancellation error itself
  }
  // Atomic because the test thread polls these while Run is still executing on another.
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};

 private:
  Mode mode_;
  std::chrono::milliseconds finish_;
};

struct recorder {
  std::mutex mu;
  std::vector<StatusUpdate> updates;
  // The returned function captures this, so the recorder must outlive every call to it.
  std::function<void(const StatusUpdate&)> fn() {
    return [this](const StatusUpdate& u) {
      std::lock_guard lk(mu);
      updates.push_back(u);
    };
  }
  std::vector<State> states() {
    std::lock_guard lk(mu);
    std::vector<State> out;
    for (auto& u : updates) out.push_back(u.state);
    return out;
  }
};

SyncService::Periods fast() { return {5ms, 300ms}; }

TEST(SyncService, StopCancelsRunnerAndReportsStopped) {
  log::Capture logs;
  fakeRunner runner(fakeRunner::StopAfter, 50ms);
  SyncService svc(runner, fast());
  Requests req;
  recorder rec;
  // Declared after runner and req, so it is joined before the objects it refers to are destroyed.
  std::jthread stopper([&] {
    // The stop is asked for either way, so the service ends and the test with it.
    if (!WaitFor([&] { return bool(runner.started); }, 30s)) ADD_FAILURE() << "the runner never started";
    // Neither of the first two requests may end the service; only Stop does.
    req.Push(Request::Interrogate);
    req.Push(Request::Other);
    req.Push(Request::Stop);
  });
  auto res = svc.Execute({}, req, rec.fn());
  EXPECT_FALSE(res.serviceSpecific);
  EXPECT_EQ(res.exitCode, 0u);
  auto states = rec.states();
  // Guards the indexing below. States are checked from both ends because further updates may lie
  // between Running and StopPending.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states.front(), State::StartPending);
  EXPECT_EQ(states[1], State::Running);
  EXPECT_EQ(states[states.size() - 2], State::StopPending);
  EXPECT_EQ(states.back(), State::Stopped);
  EXPECT_EQ(logs.Find("service started").size(), 1u);
  EXPECT_EQ(logs.Find("service stopping").size(), 1u);
  EXPECT_TRUE(logs.Find("engine stopped with error").empty()) << "cancellation is not an engine error";
}

TEST(SyncService, RunnerErrorOnStopIsLogged) {
  log::Capture logs;
  fakeRunner runner(fakeRunner::FailOnStop);
  SyncService svc(runner, fast());
  Requests req;
  recorder rec;
  // Queued before Execute starts, so a request that arrives early must not be lost.
  req.Push(Request::Shutdown);
  auto res = svc.Execute({}, req, rec.fn());
  EXPECT_EQ(res.exitCode, 0u);
  auto errs = logs.Find("engine stopped with error");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Text("err"), "close database: disk I/O error");
}

TEST(SyncService, RunnerIgnoringCancellationIsAbandonedAfterGrace) {
  log::Capture logs;
  fakeRunner runner(fakeRunner::IgnoreCancel);
  SyncService svc(runner, fast());
  Requests req;
  recorder rec;
  req.Push(Request::Stop);
  auto start = std::chrono::steady_clock::now();
  auto res = svc.Execute({}, req, rec.fn());
  // The runner sleeps 700 ms, so returning within 650 ms proves that Execute did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 650ms);
  EXPECT_EQ(res.exitCode, 0u);
  EXPECT_EQ(logs.Find("engine did not stop within 30s \xE2\x80\x94 forcing stop").size(), 1u);
  EXPECT_EQ(rec.states().back(), State::Stopped);
  // The abandoned runner must finish before `runner` goes away.
  ASSERT_TRUE(WaitFor([&] { return bool(runner.finished); }, 30s)) << "the abandoned runner never finished";
}

TEST(SyncService, RunnerReturningOnItsOwnExitsWithOne) {
  log::Capture logs;
  fakeRunner runner(fakeRunner::ReturnAtOnce);
  SyncService svc(runner, fast());
  Requests req;
  recorder rec;
  // No request is queued: the runner's own return is what ends Execute, and that counts as a
  // failure even though nobody asked for a stop.
  auto res = svc.Execute({}, req, rec.fn());
  EXPECT_FALSE(res.serviceSpecific);
  EXPECT_EQ(res.exitCode, 1u);
  auto errs = logs.Find("engine exited unexpectedly");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Text("err"), "database is locked");
  EXPECT_EQ(rec.states().back(), State::Stopped);
}

}  // namespace
}  // namespace tandril::service
