// The service control manager (SCM) under the shared control algorithms.
#include <windows.h>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/utf16.h"
#include "platform/win_error.h"
#include "service/control.h"

namespace tandril::service {

namespace {

constexpr wchar_t serviceNameW[] = L"Tandril";
// Administrators (BA) and the system (SY) get full control, including changing and deleting the
// service. Interactive users (IU) and the service's own account (NS) do not get those two rights.
// LC, RP and WP mean query status, start and stop, 4 + 16 + 32 = 52: exactly the controlAccess
// that Open(false) asks for. Taking one of them from IU would make that call fail for ordinary
// users.
constexpr const char* serviceSDDL =
    "D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;CCLCSWRPWPLO;;;IU)(A;;CCLCSWRPWP;;;"
    "NS)";
constexpr DWORD restartDelayMs = 60 * 1000;
constexpr DWORD failureResetSeconds = 86400;

Error lastError() { return platform::LastWindowsError(); }

// Sole owner of a service manager handle, closed once on destruction. Copying is deleted because
// two owners would close the same handle twice.
class scHandle {
 public:
  explicit scHandle(SC_HANDLE h) : h_(h) {}
  scHandle(const scHandle&) = delete;
  scHandle& operator=(const scHandle&) = delete;
  ~scHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

class scmService final : public ServiceHandle {
 public:
  explicit scmService(SC_HANDLE h) : h_(h) {}

  Result<State> Query() override {
    SERVICE_STATUS s{};
    if (!QueryServiceStatus(h_.get(), &s)) return Fail(lastError());
    // The cast relies on State having the same numbers as the Windows SERVICE_* state constants,
    // so its enumerators must not be renumbered.
    return static_cast<State>(s.dwCurrentState);
  }
  Status Start() override {
    if (!StartServiceW(h_.get(), 0, nullptr)) return Fail(lastError());
    return {};
  }
  Status Stop() override {
    SERVICE_STATUS s{};
    // The call needs somewhere to put a status, but s is not used: waitForState queries the state
    // itself.
    if (!ControlService(h_.get(), SERVICE_CONTROL_STOP, &s)) return Fail(lastError());
    return {};
  }
  Status Delete() override {
    if (!DeleteService(h_.get())) return Fail(lastError());
    return {};
  }
  Status SetRecoveryActions() override {
    // fa only points to this array, so it must live until the call below. Windows repeats the last
    // entry for failures after the third.
    SC_ACTION actions[3];
    for (auto& a : actions) a = {SC_ACTION_RESTART, restartDelayMs};
    SERVICE_FAILURE_ACTIONSW fa{};
    fa.dwResetPeriod = failureResetSeconds;
    fa.cActions = 3;
    fa.lpsaActions = actions;
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) return Fail(lastError());
    // The handler reports stopped with exit code 1 when the engines end on their
    // own; without this flag Windows applies the actions only to a crashed process.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) return Fail(lastError());
    return {};
  }

 private:
  scHandle h_;
};

class scmConnection final : public ServiceConnection {
 public:
  explicit scmConnection(SC_HANDLE h) : h_(h) {}

  Result<std::unique_ptr<ServiceHandle>> Open(bool full) override {
    // Asking for all access here would be refused to users who may only start and stop the
    // service.
    SC_HANDLE s = OpenServiceW(h_.get(), serviceNameW, full ? SERVICE_ALL_ACCESS : controlAccess);
    if (!s) return Fail(lastError());
    return std::unique_ptr<ServiceHandle>(new scmService(s));
  }

  Result<std::unique_ptr<ServiceHandle>> Create(const std::string& executablePath) override {
    // Quoted because Windows splits an unquoted command line at spaces: C:\Program Files\x.exe
    // could be read as C:\Program with an argument. Only this conversion is checked, as the other
    // two texts are fixed ASCII constants.
    auto bin = platform::Utf8ToUtf16(platform::QuoteWindowsArg(executablePath));
    auto display = platform::Utf8ToUtf16(serviceDisplayName);
    auto description = platform::Utf8ToUtf16(serviceDescription);
    if (!bin) return Fail(bin.error());
    // The new handle gets all access because the description, SetRecoveryActions and the Delete
    // below need more than control rights.
    SC_HANDLE s = CreateServiceW(h_.get(), serviceNameW, display->c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, bin->c_str(),
                                 nullptr, nullptr, nullptr, L"NT AUTHORITY\\NetworkService", L"");
    if (!s) return Fail(lastError());
    auto svc = std::make_unique<scmService>(s);
    // The structure wants a writable pointer, hence data() and not c_str().
    SERVICE_DESCRIPTIONW d{description->data()};
    if (!ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &d)) {
      // Read before Delete, whose own calls can change the thread's last error. The
      // half-configured service is then removed, so a repeated Create does not meet it.
      Error err = lastError();
      (void)svc->Delete();
      return Fail(err);
    }
    return std::unique_ptr<ServiceHandle>(std::move(svc));
  }

 private:
  scHandle h_;
};

class scmManager final : public ServiceManager {
 public:
  // Only the runner is taken from the options. ServiceProcessRunning is not overridden, so it
  // stays nullopt and QueryLiveness goes by the service manager alone.
  explicit scmManager(const ServiceManagerOptions& o)
      : runner_(o.runner ? *o.runner : platform::SystemProcessRunner()) {}

  Result<std::unique_ptr<ServiceConnection>> Connect(bool full) override {
    SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, full ? SC_MANAGER_ALL_ACCESS : SC_MANAGER_CONNECT);
    if (!h) return Fail(lastError());
    return std::unique_ptr<ServiceConnection>(new scmConnection(h));
  }

  // Works by service name and needs no handle, but the service must exist, which is why Install
  // calls it after Create.
  Status SetAccessRights() override {
    std::string output;
    if (auto st = platform::RunForOutput(runner_, {"sc.exe", "sdset", serviceName, serviceSDDL}, output); !st)
      return Fail(Error::WrapWithMessage(
          fmt::format("sc.exe sdset failed: {} (output: {})", st.error().Message(), output), st.error()));
    return {};
  }

 private:
  platform::ProcessRunner& runner_;
};

}  // namespace

// A service sees PROGRAMDATA as every process does (C:\ProgramData).
std::string ServiceDataDir() { return platform::DataDirFromEnvironment(); }

std::unique_ptr<ServiceManager> NewSystemServiceManager(const ServiceManagerOptions& options) {
  return std::make_unique<scmManager>(options);
}

const PlatformTexts& Texts() {
  static const PlatformTexts t{"administrator", "tandril.exe --install", "restart Tandril in services.msc",
                               "Start \"Tandril\" from the Start Menu", "%ProgramData%"};
  return t;
}

}  // namespace tandril::service
