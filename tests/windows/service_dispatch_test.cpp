// The mode dispatch: a process the service control manager did not start is
// interactive at once; one it started runs the service body, and the exit code
// the service ends with reaches the manager (which applies the recovery actions
// to a non-zero one).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/modes.h"
#include "platform/child_process.h"
#include "platform/message_box.h"
#include "platform/utf16.h"
#include "service/host.h"

namespace tandril::testing {
namespace {

using namespace std::chrono_literals;

// One dispatch per process: a second connection attempt would not be answered
// like the first, so this test asks only through the mode dispatch.
TEST(ModeDispatch, AProcessTheServiceManagerDidNotStartIsInteractive) {
  // Not started by the manager, and this build has no desktop side: the
  // interactive entry says so in a box.
  platform::MessageBoxAnswers answers;
  const int code = app::runModeDispatch();
  EXPECT_EQ(code, 1);
  const auto shown = answers.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].flags, platform::mb::IconInformation);
  EXPECT_EQ(shown[0].title, "Tandril");
  EXPECT_TRUE(shown[0].text.starts_with("The desktop application is not part of this build.\n")) << shown[0].text;
  EXPECT_NE(shown[0].text.find("tandril.exe --install"), std::string::npos) << shown[0].text;
}

std::wstring testServiceCommand(const std::wstring& args) {
  auto exe = platform::ExecutablePath();
  std::string dir = exe ? *exe : "";
  dir.resize(dir.find_last_of('\\'));
  return L"\"" + *platform::Utf8ToUtf16(dir) + L"\\tandril_test_service.exe\" " + args;
}

// The test service installed under the name it dispatches, removed again at the end.
class installedService {
 public:
  explicit installedService(const std::wstring& args) {
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    removeLeftover();
    std::wstring cmd = testServiceCommand(args);
    svc_ = CreateServiceW(scm_, L"Tandril", L"Tandril Service", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, cmd.c_str(), nullptr, nullptr, nullptr, nullptr,
                          nullptr);
  }
  ~installedService() {
    if (svc_) {
      SERVICE_STATUS st{};
      ControlService(svc_, SERVICE_CONTROL_STOP, &st);
      waitFor(SERVICE_STOPPED, 30s);
      DeleteService(svc_);
      CloseServiceHandle(svc_);
    }
    removeLeftover();
    CloseServiceHandle(scm_);
  }
  SC_HANDLE handle() const { return svc_; }

  // The status once it is `state`, or the last one seen when the time is up.
  SERVICE_STATUS waitFor(DWORD state, std::chrono::milliseconds limit) {
    SERVICE_STATUS st{};
    auto until = std::chrono::steady_clock::now() + limit;
    while (QueryServiceStatus(svc_, &st) && st.dwCurrentState != state && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    return st;
  }

 private:
  // A service of an aborted run; DeleteService completes in the background under Wine.
  void removeLeftover() {
    for (int i = 0; i < 200; ++i) {
      SC_HANDLE old = OpenServiceW(scm_, L"Tandril", SERVICE_ALL_ACCESS);
      if (!old) return;
      SERVICE_STATUS st{};
      ControlService(old, SERVICE_CONTROL_STOP, &st);
      DeleteService(old);
      CloseServiceHandle(old);
      std::this_thread::sleep_for(50ms);
    }
  }
  SC_HANDLE scm_ = nullptr;
  SC_HANDLE svc_ = nullptr;
};

TEST(ServiceDispatch, TheDispatchedBodyRunsTheHandlerUntilStopped) {
  installedService s(L"--dispatch");
  ASSERT_NE(s.handle(), nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(s.handle(), 0, nullptr)) << GetLastError();
  SERVICE_STATUS st = s.waitFor(SERVICE_RUNNING, 30s);
  ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(st.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
  ASSERT_TRUE(ControlService(s.handle(), SERVICE_CONTROL_STOP, &st)) << GetLastError();
  st = s.waitFor(SERVICE_STOPPED, 30s);
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(st.dwWin32ExitCode, 0u);
}

// What the manager sees when the service ends by itself: a body that fails
// before the handler runs (a broken config.yaml), and engines that return.
TEST(ServiceDispatch, AServiceThatEndsByItselfStopsWithItsExitCode) {
  struct row {
    const wchar_t* args;
    DWORD exitCode;
  };
  for (const row& r : {row{L"--body-exit 1", 1}, row{L"--body-exit 0", 0}, row{L"--engine-ends", 1}}) {
    installedService s(r.args);
    ASSERT_NE(s.handle(), nullptr) << GetLastError();
    // Wine's service manager answers "did not respond in time" (1053) when the
    // process has already ended by itself before the start call returns; the
    // status it reported on the way out is what counts.
    if (!StartServiceW(s.handle(), 0, nullptr)) ASSERT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
    SERVICE_STATUS st = s.waitFor(SERVICE_STOPPED, 30s);
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << *platform::Utf16ToUtf8(r.args);
    EXPECT_EQ(st.dwWin32ExitCode, r.exitCode) << *platform::Utf16ToUtf8(r.args);
  }
}

}  // namespace
}  // namespace tandril::testing
