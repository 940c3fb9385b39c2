// The service runner on Windows: the service control dispatcher calls
// ServiceMain, whose handler turns the SCM's controls into requests for
// SyncService::Execute and whose reports become SetServiceStatus calls.
#include <windows.h>

#include "platform/utf16.h"
#include "platform/win_error.h"
#include "service/host.h"

namespace tandril::service {

namespace {

constexpr DWORD pendingWaitHintMs = 35 * 1000;  // a little over the engines' stop grace

struct hostState {
  SyncService* svc = nullptr;
  std::wstring name;
  Requests requests;
  SERVICE_STATUS_HANDLE status = nullptr;
  SERVICE_STATUS current{};
  ExecuteResult result{};
  std::optional<Error> err;
};

// ServiceMain takes no context: the one service of this process is kept here.
hostState* running = nullptr;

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

void WINAPI serviceMain(DWORD, LPWSTR*) {
  hostState* s = running;
  s->status = RegisterServiceCtrlHandlerExW(s->name.c_str(), handler, s);
  if (!s->status) {
    s->err = Wrap(platform::LastWindowsError(), "register service control handler");
    return;
  }
  s->result = s->svc->Execute({}, s->requests, [s](const StatusUpdate& u) {
    // Stopped goes out once Execute has returned, with its exit code: the SCM
    // applies the recovery actions to a service that stops with one.
    if (u.state == State::Stopped) return;
    setStatus(s, static_cast<DWORD>(u.state), u.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0, 0, 0);
  });
  if (s->result.serviceSpecific)
    setStatus(s, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, s->result.exitCode);
  else
    setStatus(s, SERVICE_STOPPED, 0, s->result.exitCode, 0);
}

}  // namespace

void PrepareServiceProcess() {}

Result<ExecuteResult> RunService(const char* name, SyncService& svc) {
  auto wname = platform::Utf8ToUtf16(name);
  if (!wname) return Fail(wname.error());
  hostState s;
  s.svc = &svc;
  s.name = *wname;
  running = &s;
  SERVICE_TABLE_ENTRYW table[] = {{s.name.data(), serviceMain}, {nullptr, nullptr}};
  bool ok = StartServiceCtrlDispatcherW(table);
  running = nullptr;
  if (!ok) return FailWrap(platform::LastWindowsError(), "start service control dispatcher");
  if (s.err) return Fail(*s.err);
  return s.result;
}

}  // namespace tandril::service
