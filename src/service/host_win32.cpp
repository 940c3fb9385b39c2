// The service runner on Windows: the service control dispatcher calls
// ServiceMain, whose handler turns the SCM's controls into requests for
// SyncService::Execute and whose reports become SetServiceStatus calls.
#include <windows.h>

#include <atomic>

#include "platform/utf16.h"
#include "platform/win_error.h"
#include "service/host.h"

namespace tandril::service {

namespace {

constexpr DWORD pendingWaitHintMs = 35 * 1000;  // a little over the engines' stop grace

struct hostState {
  std::wstring name;
  // What ServiceMain runs: a whole service entry, or one handler.
  std::function<int()> body;
  Requests requests;
  SERVICE_STATUS_HANDLE status = nullptr;
  SERVICE_STATUS current{};
  DWORD thread = 0;  // the service's thread, where ServiceMain runs
  std::optional<ExecuteResult> ran;
  int exitCode = 0;
  std::optional<Error> err;
};

// ServiceMain takes no context: the one service of this process is kept here.
std::atomic<hostState*> running{nullptr};

DWORD WINAPI handler(DWORD control, DWORD, void*, void* ctx) {
  auto* s = static_cast<hostState*>(ctx);
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE:
      s->requests.Push(Request::Interrogate);
      return NO_ERROR;
    case SERVICE_CONTROL_STOP:
      s->requests.Push(Request::Stop);
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
      s->requests.Push(Request::Shutdown);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void setStatus(hostState* s, DWORD state, DWORD accepted, DWORD exitCode, DWORD specific) {
  s->current.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s->current.dwCurrentState = state;
  s->current.dwControlsAccepted = accepted;
  s->current.dwWin32ExitCode = exitCode;
  s->current.dwServiceSpecificExitCode = specific;
  bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  s->current.dwCheckPoint = pending ? s->current.dwCheckPoint + 1 : 0;
  s->current.dwWaitHint = pending ? pendingWaitHintMs : 0;
  SetServiceStatus(s->status, &s->current);
}

// The handler on the service's thread, with the handler registered.
ExecuteResult execute(hostState* s, SyncService& svc) {
  ExecuteResult r = svc.Execute({}, s->requests, [s](const StatusUpdate& u) {
    // Stopped goes out from ServiceMain, once the body has returned.
    if (u.state == State::Stopped) return;
    setStatus(s, static_cast<DWORD>(u.state), u.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0, 0, 0);
  });
  s->ran = r;
  return r;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  hostState* s = running.load();
  s->thread = GetCurrentThreadId();
  s->status = RegisterServiceCtrlHandlerExW(s->name.c_str(), handler, s);
  if (!s->status) {
    s->err = Wrap(platform::LastWindowsError(), "register service control handler");
    s->exitCode = 1;
    return;
  }
  // Loading the configuration comes before the handler starts; the manager
  // sees the start pending meanwhile, and a stop request waits in the queue.
  setStatus(s, SERVICE_START_PENDING, 0, 0, 0);
  s->exitCode = s->body();
  // Stopped is the last word, sent only once everything the body held is gone:
  // with it the dispatcher returns in the main thread and the process ends, which
  // must not race the body's own clean-up. The handler's exit code makes the
  // manager apply the recovery actions; a body that failed before running the
  // handler ends the service with its own.
  if (s->ran && s->ran->serviceSpecific)
    setStatus(s, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, s->ran->exitCode);
  else if (s->ran)
    setStatus(s, SERVICE_STOPPED, 0, s->ran->exitCode, 0);
  else
    setStatus(s, SERVICE_STOPPED, 0, s->exitCode == 0 ? NO_ERROR : s->exitCode, 0);
}

Result<int> dispatch(hostState& s) {
  hostState* expected = nullptr;
  if (!running.compare_exchange_strong(expected, &s)) return Fail("a service is already being dispatched");
  SERVICE_TABLE_ENTRYW table[] = {{s.name.data(), serviceMain}, {nullptr, nullptr}};
  bool ok = StartServiceCtrlDispatcherW(table);
  DWORD err = ok ? 0 : GetLastError();
  running = nullptr;
  if (!ok) return Fail(Wrap(platform::WindowsError(err), "start service control dispatcher"));
  if (s.err) return Fail(*s.err);
  return s.exitCode;
}

}  // namespace

void PrepareServiceProcess() {}

bool IsNotStartedAsService(const Error& err) { return OsErrorCode(err) == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT; }

Result<int> DispatchService(const char* name, const std::function<int()>& body) {
  auto wname = platform::Utf8ToUtf16(name);
  if (!wname) return Fail(wname.error());
  hostState s;
  s.name = *wname;
  s.body = body;
  return dispatch(s);
}

Result<ExecuteResult> RunService(const char* name, SyncService& svc) {
  // Inside a dispatch, on the service's thread: its handler is registered already.
  if (hostState* s = running.load(); s && s->status && s->thread == GetCurrentThreadId()) {
    return execute(s, svc);
  }
  // Otherwise this process is the service with nothing to load first.
  auto wname = platform::Utf8ToUtf16(name);
  if (!wname) return Fail(wname.error());
  hostState s;
  s.name = *wname;
  hostState* self = &s;
  s.body = [self, &svc] { return static_cast<int>(execute(self, svc).exitCode); };
  auto code = dispatch(s);
  if (!code) return Fail(code.error());
  if (s.ran) return *s.ran;
  return ExecuteResult{false, static_cast<uint32_t>(*code)};
}

}  // namespace tandril::service
