/*
 * Runs install, uninstall, restart, stop and the liveness query against an abstract service
 * manager, so both systems share the same sequences. Stopping and starting send a request and then
 * poll the state until it matches or a deadline passes. Errors are told apart by an OS number
 * found among their nested causes, which lets expected ones count as success. The free functions
 * at the end build a fresh manager, permissions object and Controller for one call.
 */
#include "service/control.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "platform/env.h"
#include "service/permissions.h"

namespace tandril::service {

bool HasOsError(const Error& err, int code) {
  // The first OS error found may be another one (an errno beside a wrapped 1060),
  // so every cause is looked at.
  if (auto c = OsErrorCode(err); c && *c == code) return true;
  for (const auto& cause : err.Causes())
    if (HasOsError(cause, code)) return true;
  return false;
}

// One shared instance: waitForState wraps it and Restart recognises it with Is, which separates an
// expired wait from a failed query.
const Error& ErrWaitTimeout() {
  static const Error e("timed out waiting for service state");
  return e;
}

const Error& ErrElevationDeclined() {
  static const Error e("elevation declined");
  return e;
}

Controller::Controller(ServiceManager& manager, DataDirPermissions& permissions, std::string dataDir,
                       const Clock& clock, Sleeper& sleeper)
    : manager_(manager), permissions_(permissions), dataDir_(std::move(dataDir)), clock_(clock), sleeper_(sleeper) {}

// Connection and handle travel together in Opened, so both stay open while the caller works. The
// wrapped errors still let HasOsError find 1060.
Result<Controller::Opened> Controller::openForControl() {
  auto conn = manager_.Connect(false);
  if (!conn) return FailWrap(conn.error(), "open service manager");
  auto svc = (*conn)->Open(false);
  if (!svc) return FailWrap(svc.error(), fmt::format("open service {}", serviceName));
  return Opened{std::move(*conn), std::move(*svc)};
}

// A refused stop is no failure here: a service already in StopPending may answer 1061, and the
// caller's waitForState then decides whether it really reaches Stopped.
Status Controller::sendStop(ServiceHandle& service) {
  auto st = service.Stop();
  if (st || HasOsError(st.error(), errServiceNotActive) || HasOsError(st.error(), errServiceCannotAcceptControl))
    return {};
  return FailWrap(st.error(), "stop service");
}

// The state is read before the deadline is checked, so even a zero timeout gets one query. With 60
// s and instant queries, the poll at 60.0 s still sleeps because the comparison is strict, and the
// one at 60.5 s gives up.
Status Controller::waitForState(ServiceHandle& service, State wanted, Duration timeout) {
  const auto deadline = clock_.Now() + timeout;
  for (;;) {
    auto state = service.Query();
    if (!state) return FailWrap(state.error(), "query service");
    if (*state == wanted) return {};
    if (clock_.Now() > deadline) {
      return Fail(Error::WrapWithMessage(
          fmt::format("{}: still in state {} after {} (wanted {})", ErrWaitTimeout().Message(),
                      static_cast<int>(*state), FormatDuration(timeout), static_cast<int>(wanted)),
          ErrWaitTimeout()));
    }
    (void)sleeper_.Sleep(Context::Background(), statePollInterval);
  }
}

Status Controller::StopAndWait(Duration timeout) {
  auto o = openForControl();
  if (!o) return Fail(o.error());
  if (auto st = sendStop(*o->service); !st) return st;
  return waitForState(*o->service, State::Stopped, timeout);
}

Status Controller::Restart() {
  auto o = openForControl();
  if (!o) return Fail(o.error());
  if (auto st = sendStop(*o->service); !st) return st;
  auto waited = waitForState(*o->service, State::Stopped, serviceStopTimeout);
  if (!waited) {
    // Only an expired wait gets a second look; a failed query is returned as it is.
    if (!Is(waited.error(), ErrWaitTimeout())) return waited;
    // The wait may have expired just before the service got there.
    auto state = o->service->Query();
    if (!state) {
      // The timeout stays the wrapped cause, so it can still be recognised; the text adds why the
      // second query failed.
      return Fail(Error::WrapWithMessage(
          fmt::format("{} (state could not be re-queried: {})", waited.error().Message(), state.error().Message()),
          waited.error()));
    }
    if (*state != State::Stopped) return waited;
    log::Warn("restart: service reached Stopped just after the wait expired, starting it anyway",
              {{"timeout", serviceStopTimeout}});
  }
  // 1056 means the service is already running or starting, so the wait for Running goes ahead.
  if (auto st = o->service->Start(); !st && !HasOsError(st.error(), errServiceAlreadyRunning))
    return FailWrap(st.error(), "start service");
  return waitForState(*o->service, State::Running, serviceStartTimeout);
}

// The service manager may finish a deletion after DeleteService has returned
// (while another process still holds a handle); creating the service anew
// before then would fail.
void Controller::waitUntilDeleted(ServiceConnection& connection) {
  const auto deadline = clock_.Now() + serviceStopTimeout;
  for (;;) {
    auto svc = connection.Open(false);
    // Only 1060 proves that the deletion is complete; after any other answer polling goes on until
    // the deadline.
    if (!svc && HasOsError(svc.error(), errServiceDoesNotExist)) return;
    if (clock_.Now() > deadline) return;  // creating it reports what is wrong
    (void)sleeper_.Sleep(Context::Background(), statePollInterval);
  }
}

Status Controller::Install(const std::string& executablePath) {
  // Connecting with full rights first lets a missing right fail here, before a running service is
  // stopped.
  auto conn = manager_.Connect(true);
  if (!conn) return FailWrap(conn.error(), "connect to SCM");
  if (auto existing = (*conn)->Open(true)) {
    // Closed before Uninstall, because Windows keeps a deleted service registered until the last
    // handle to it is closed.
    existing->reset();
    log::Info("removing existing service for upgrade");
    if (auto st = Uninstall(); !st) return FailWrap(st.error(), "remove the existing service before reinstalling");
    waitUntilDeleted(**conn);
  }
  auto svc = (*conn)->Create(executablePath);
  if (!svc) return FailWrap(svc.error(), "create service");
  // A failure here is only logged, while one in the access rights or directory permissions below
  // ends the install with an error.
  if (auto st = (*svc)->SetRecoveryActions(); !st) log::Warn("failed to set recovery actions", {{"err", st.error()}});
  // From here on a failure leaves the created service in place.
  if (auto st = manager_.SetAccessRights(); !st) return FailWrap(st.error(), "set DACL");
  if (auto st = permissions_.Apply(dataDir_); !st) return FailWrap(st.error(), "set data directory ACLs");
  log::Info("data directory ACLs configured");
  log::Info("service installed", {{"name", serviceName}});
  return {};
}

Status Controller::Uninstall() {
  // 1060 is let through, so a missing service is reported by the Open below: uninstalling what is
  // not installed still fails with 1060.
  if (auto st = StopAndWait(serviceStopTimeout); !st && !HasOsError(st.error(), errServiceDoesNotExist))
    return FailWrap(st.error(), "stop service before deleting it");
  auto conn = manager_.Connect(true);
  if (!conn) return FailWrap(conn.error(), "connect to SCM");
  auto svc = (*conn)->Open(true);
  if (!svc) return FailWrap(svc.error(), "open service");
  if (auto st = (*svc)->Delete(); !st) return FailWrap(st.error(), "delete service");
  log::Info("service uninstalled", {{"name", serviceName}});
  return {};
}

Liveness Controller::QueryLiveness() {
  auto fromManager = [&]() -> Liveness {
    auto o = openForControl();
    if (!o)
      return HasOsError(o.error(), errServiceDoesNotExist) ? datadir::LivenessNotInstalled : datadir::LivenessUnknown;
    auto state = o->service->Query();
    if (!state)
      return HasOsError(state.error(), errServiceDoesNotExist) ? datadir::LivenessNotInstalled
                                                               : datadir::LivenessUnknown;
    switch (*state) {
      case State::Stopped:
      case State::Paused:
        return datadir::LivenessStopped;
      // Stopping and pausing count as Starting too: each pending state is shown as one in
      // transition.
      case State::StartPending:
      case State::StopPending:
      case State::ContinuePending:
      case State::PausePending:
        return datadir::LivenessStarting;
      case State::Running:
        return datadir::LivenessRunning;
    }
    // Reached when the state is none of the listed enumerators, as a value cast from a raw number
    // can be.
    return datadir::LivenessUnknown;
  };
  Liveness l = fromManager();
  // A service started by hand (Linux: "tandril --service" outside systemd) is
  // running all the same.
  if (l != datadir::LivenessRunning && l != datadir::LivenessStarting) {
    // A held lock overrides Stopped, NotInstalled and Unknown; false, or no answer, leaves the
    // manager's result as it was.
    if (auto running = manager_.ServiceProcessRunning(); running && *running) return datadir::LivenessRunning;
  }
  return l;
}

namespace {

// The system's manager and permissions for one call: the data directory is read
// anew each time (tests and the service's environment set PROGRAMDATA).
struct systemControl {
  // Members are initialised in this order: manager needs dataDir, and controller keeps references
  // to manager and permissions. The free functions below use a temporary, which lives until their
  // call has returned.
  std::string dataDir = platform::DataDirFromEnvironment();  // DefaultDataDir()
  systemControl() = default;
  explicit systemControl(std::string dir) : dataDir(std::move(dir)) {}
  std::unique_ptr<ServiceManager> manager =
      NewSystemServiceManager({.dataDir = dataDir, .runner = nullptr, .sysconfDir = {}});
  std::unique_ptr<DataDirPermissions> permissions = NewDataDirPermissions();
  Controller controller{*manager, *permissions, dataDir};
};

}  // namespace

// The permissions go to the folder the service will use, not to one the calling
// shell's environment names (Linux: "./Tandril" when PROGRAMDATA is unset).
Status Install(const std::string& executablePath) {
  return systemControl(ServiceDataDir()).controller.Install(executablePath);
}
Status Uninstall() { return systemControl().controller.Uninstall(); }
Status Restart() { return systemControl().controller.Restart(); }
Status StopAndWait(Duration timeout) { return systemControl().controller.StopAndWait(timeout); }
Liveness QueryLiveness() { return systemControl().controller.QueryLiveness(); }

}  // namespace tandril::service
