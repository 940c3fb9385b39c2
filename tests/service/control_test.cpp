// The control algorithms against a scripted service manager: the branches a
// real manager cannot be made to take on demand.
#include "service/control.h"

#include <gtest/gtest.h>

#include "control_fakes.h"
#include "logging/log.h"

namespace tandril::testing {
namespace {

using namespace std::chrono_literals;
using service::Controller;
using service::Liveness;

// The manager keeps a reference to svc and the controller is built from the members above it, so
// the order of declaration is also the order they need. Nothing here waits in real time: waits
// advance the FakeTime, which is passed for both time parameters.
struct Fixture {
  ScriptedService svc;
  ScriptedManager manager{svc};
  RecordingPermissions permissions;
  FakeTime time;
  Controller control{manager, permissions, "/var/lib/Tandril", time, time};
};

size_t count(const std::vector<std::string>& calls, const std::string& what) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
}

TEST(ControlAlgorithm, WaitForStatePollsEvery500msUntilTheTimeout) {
  Fixture f;
  // A single scripted answer repeats for good, so the service never reaches Stopped.
  f.svc.queries = {State::StopPending};
  auto start = f.time.Now();
  auto st = f.control.StopAndWait(60s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), service::ErrWaitTimeout()));
  EXPECT_EQ(st.error().Message(), "timed out waiting for service state: still in state 3 after 1m0s (wanted 1)");
  ASSERT_FALSE(f.time.Waits().empty());
  for (auto d : f.time.Waits()) EXPECT_EQ(d, 500ms);
  auto waited = f.time.Now() - start;
  // The wait expires when the clock is past the deadline, not on it. After 120 polls of 500 ms it
  // stands at exactly 60 s and goes on; the 121st makes 60.5 s, which is why the upper bound
  // allows one extra interval.
  EXPECT_GT(waited, 60s);
  EXPECT_LE(waited, 60s + 500ms);
}

TEST(ControlAlgorithm, WaitForStateSucceedsAtOnceWithoutSleeping) {
  Fixture f;
  f.svc.queries = {State::Stopped};
  // The stop request fails, but "not active" is already the wanted outcome, so StopAndWait goes on
  // to the query, sees Stopped and returns without a single wait.
  f.svc.stopResult = Fail(osErr(service::errServiceNotActive));  // not running: no failure
  ASSERT_TRUE(f.control.StopAndWait(60s));
  EXPECT_TRUE(f.time.Waits().empty());
}

// Code 1062 says the service is not running and 1061 that it cannot take a control just now; in
// both cases waiting for Stopped still makes sense. Access denied (5) and a missing service (1060)
// would make that wait pointless, so they are passed on.
TEST(ControlAlgorithm, SendStopToleratesNotActiveAndBusyOnly) {
  struct Case {
    std::optional<int> code;
    bool ok;
  } cases[] = {{std::nullopt, true}, {1062, true}, {1061, true}, {5, false}, {1060, false}};
  for (const auto& c : cases) {
    Fixture f;
    if (c.code) f.svc.stopResult = Fail(osErr(*c.code));
    // Calls sendStop on a bare handle, so neither opening nor polling can affect the result.
    auto h = ScriptedManager::handle(f.svc);
    auto st = f.control.sendStop(h);
    EXPECT_EQ(st.has_value(), c.ok) << (c.code ? *c.code : 0);
    if (!st) {
      EXPECT_EQ(st.error().Message(), "stop service: Windows error " + std::to_string(*c.code));
    }
  }
}

TEST(ControlAlgorithm, RestartOfAStoppedServiceStartsIt) {
  Fixture f;
  f.svc.stopResult = Fail(osErr(service::errServiceNotActive));
  // Stopped ends the wait after the stop request, StartPending keeps the wait after the start
  // going for one more poll, and Running ends it.
  f.svc.queries = {State::Stopped, State::StartPending, State::Running};
  ASSERT_TRUE(f.control.Restart());
  EXPECT_EQ(count(f.svc.calls, "start"), 1u);
  // Restart does not return on the start request alone: its last act is the query that saw
  // Running.
  EXPECT_EQ(f.svc.calls.back(), "query");
}

TEST(ControlAlgorithm, RestartTreatsAlreadyRunningAsStarted) {
  Fixture f;
  f.svc.queries = {State::Stopped, State::Running};
  // Something else may start the service between the stop and our start. The goal is reached then,
  // so this code is no failure, while code 5 below is.
  f.svc.startResult = Fail(osErr(service::errServiceAlreadyRunning));
  EXPECT_TRUE(f.control.Restart());

  Fixture g;
  g.svc.queries = {State::Stopped};
  g.svc.startResult = Fail(osErr(5));
  auto st = g.control.Restart();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "start service: Windows error 5");
}

// Covers the gap between the last poll and giving up. When the wait expires, Restart asks for the
// state once more; if that says Stopped it starts the service after all, since quitting there
// would leave it down.
TEST(ControlAlgorithm, RestartStartsAServiceThatStoppedJustAfterTheWait) {
  Fixture f;
  // Stop pending up to and including the first look after the deadline; stopped from then on.
  const auto deadline = f.time.Now() + 60s;
  bool lookedLate = false;
  f.svc.onQuery = [&]() -> Result<State> {
    // Checked first because the clock stays past the deadline: without it the later branches would
    // go on answering Stopped after the start, and the wait for Running would fail.
    if (count(f.svc.calls, "start") > 0) return State::Running;
    if (f.time.Now() <= deadline) return State::StopPending;
    // The first look past the deadline is the wait's own last poll, at 60.5 s. It has to see
    // StopPending for the wait to expire; the look after it is the extra one made by Restart.
    if (!lookedLate) {
      lookedLate = true;
      return State::StopPending;
    }
    return State::Stopped;
  };
  log::Capture logs;
  ASSERT_TRUE(f.control.Restart());
  EXPECT_EQ(count(f.svc.calls, "start"), 1u);
  auto warns = logs.Find("restart: service reached Stopped just after the wait expired, starting it anyway");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, log::Level::Warn);
  // The timeout is logged in nanoseconds: 60 s is 60 times 1000000000.
  EXPECT_EQ(warns[0].Text("timeout"), "60000000000");
}

TEST(ControlAlgorithm, RestartGivesUpWhenTheServiceStaysOrCannotBeAskedAgain) {
  {
    Fixture f;
    // The extra look after the timeout also finds StopPending, so no start may be sent to a
    // service that is still going down.
    f.svc.queries = {State::StopPending};
    auto st = f.control.Restart();
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), service::ErrWaitTimeout()));
    EXPECT_EQ(count(f.svc.calls, "start"), 0u);
  }
  {
    Fixture f;
    const auto deadline = f.time.Now() + 60s;
    bool timedOut = false;
    f.svc.onQuery = [&]() -> Result<State> {
      if (timedOut) return Fail("RPC server unavailable");
      // Set while this query still answers StopPending, so the wait expires normally and it is the
      // following query, the extra look, that fails.
      if (f.time.Now() > deadline) timedOut = true;
      return State::StopPending;
    };
    auto st = f.control.Restart();
    ASSERT_FALSE(st);
    // The timeout remains the error that callers can match; the failed query is added to its text
    // and does not replace it.
    EXPECT_TRUE(Is(st.error(), service::ErrWaitTimeout()));
    EXPECT_EQ(st.error().Message(),
              "timed out waiting for service state: still in state 3 after 1m0s (wanted 1) (state could not be "
              "re-queried: RPC server unavailable)");
    EXPECT_EQ(count(f.svc.calls, "start"), 0u);
  }
}

TEST(ControlAlgorithm, RestartOfAMissingServiceCarries1060) {
  Fixture f;
  f.svc.exists = false;
  auto st = f.control.Restart();
  ASSERT_FALSE(st);
  EXPECT_TRUE(service::HasOsError(st.error(), service::errServiceDoesNotExist));
  EXPECT_EQ(st.error().Message(), "open service Tandril: Windows error 1060");
}

TEST(ControlAlgorithm, UninstallOfAMissingServiceFailsAtOpening) {
  Fixture f;
  f.svc.exists = false;
  auto st = f.control.Uninstall();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "open service: Windows error 1060");
}

TEST(ControlAlgorithm, UninstallStopsThenDeletes) {
  Fixture f;
  f.svc.queries = {State::StopPending, State::Stopped};
  log::Capture logs;
  ASSERT_TRUE(f.control.Uninstall());
  EXPECT_FALSE(f.svc.exists);
  // If no stop was sent, find gives end(), which is not before anything, and the comparison fails.
  // That the delete took place is shown by svc.exists above.
  auto stop = std::find(f.svc.calls.begin(), f.svc.calls.end(), "stop");
  auto del = std::find(f.svc.calls.begin(), f.svc.calls.end(), "delete");
  EXPECT_LT(stop, del);
  ASSERT_EQ(logs.Find("service uninstalled").size(), 1u);
  EXPECT_EQ(logs.Find("service uninstalled")[0].Text("name"), "Tandril");

  Fixture g;
  // Code 5 is not among the tolerated ones, so Uninstall ends before Delete and the service stays
  // registered. The message carries two prefixes, one from the uninstall step and one from
  // sendStop.
  g.svc.stopResult = Fail(osErr(5));
  auto st = g.control.Uninstall();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "stop service before deleting it: stop service: Windows error 5");
  EXPECT_TRUE(g.svc.exists);
}

TEST(ControlAlgorithm, InstallReplacesAnExistingServiceAndAppliesPermissions) {
  Fixture f;
  // The service exists by default, so Install finds it and has to remove it first; Stopped lets
  // the stop wait end at once.
  f.svc.queries = {State::Stopped};
  log::Capture logs;
  ASSERT_TRUE(f.control.Install("/opt/tandril/tandril"));
  auto del = std::find(f.svc.calls.begin(), f.svc.calls.end(), "delete");
  auto create = std::find(f.svc.calls.begin(), f.svc.calls.end(), "create /opt/tandril/tandril");
  ASSERT_NE(del, f.svc.calls.end());
  // The old entry must be gone before the new one is created, as both use the same service name.
  EXPECT_LT(del, create);
  EXPECT_EQ(logs.Find("removing existing service for upgrade").size(), 1u);
  EXPECT_EQ(f.permissions.applied, std::vector<std::string>{"/var/lib/Tandril"});
  EXPECT_EQ(logs.Find("data directory ACLs configured").size(), 1u);
  EXPECT_EQ(logs.Find("service installed").size(), 1u);
}

TEST(ControlAlgorithm, InstallLeavesTheServiceWhenPermissionsFail) {
  Fixture f;
  // Starts without a service, so exists can turn true just through Create.
  f.svc.exists = false;
  f.permissions.applyError = Error("icacls failed: exit status 5 (output: Access is denied.)");
  auto st = f.control.Install("/opt/tandril/tandril");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "set data directory ACLs: icacls failed: exit status 5 (output: Access is denied.)");
  // Permissions are set after the service is created, and a failure there is reported without
  // undoing the creation.
  EXPECT_TRUE(f.svc.exists);
}

TEST(ControlAlgorithm, LivenessFromTheServiceState) {
  struct Case {
    bool exists;
    Result<State> state;
    // True lifts NotInstalled, Stopped and Unknown to Running, because a process on the data
    // directory is proof enough. It does not override Starting, where the manager knows more.
    // False and an empty value leave the manager's answer as it is.
    std::optional<bool> processRunning;
    Liveness want;
  } cases[] = {
      {false, State::Running, std::nullopt, datadir::LivenessNotInstalled},
      {true, Fail(osErr(1060)), std::nullopt, datadir::LivenessNotInstalled},
      {true, Fail(osErr(5)), std::nullopt, datadir::LivenessUnknown},
      {true, State::Stopped, std::nullopt, datadir::LivenessStopped},
      {true, State::Paused, std::nullopt, datadir::LivenessStopped},
      {true, State::StartPending, std::nullopt, datadir::LivenessStarting},
      {true, State::StopPending, std::nullopt, datadir::LivenessStarting},
      {true, State::ContinuePending, std::nullopt, datadir::LivenessStarting},
      {true, State::PausePending, std::nullopt, datadir::LivenessStarting},
      {true, State::Running, std::nullopt, datadir::LivenessRunning},
      {true, static_cast<State>(9), std::nullopt, datadir::LivenessUnknown},
      // A service process on the data directory that the manager does not know of.
      {false, State::Running, true, datadir::LivenessRunning},
      {true, State::Stopped, true, datadir::LivenessRunning},
      {true, Fail(osErr(5)), true, datadir::LivenessRunning},
      {true, State::StartPending, true, datadir::LivenessStarting},
      {true, State::Stopped, false, datadir::LivenessStopped},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Fixture f;
    f.svc.exists = cases[i].exists;
    f.svc.queries = {cases[i].state};
    f.svc.processRunning = cases[i].processRunning;
    EXPECT_EQ(f.control.QueryLiveness(), cases[i].want) << "case " << i;
  }
}

TEST(ControlAlgorithm, HasOsErrorLooksBesideOtherOsErrors) {
  Error inner = NewOsError("The specified service does not exist as an installed service.", 1060);
  // The first branch holds code 9 and the second hides 1060 under a wrapper. A search that stopped
  // at the first OS error would see 9 and miss 1060, so it has to visit both branches.
  Error joined = Join({NewOsError("close: bad file descriptor", 9), Wrap(inner, "open service")});
  EXPECT_TRUE(service::HasOsError(joined, 1060));
  EXPECT_TRUE(service::HasOsError(Wrap(joined, "stop"), 9));
  EXPECT_FALSE(service::HasOsError(joined, 1062));
  EXPECT_FALSE(service::HasOsError(Error("plain"), 1060));
}

}  // namespace
}  // namespace tandril::testing
