// Service control against Wine's service control manager, with a real service
// (tandril_test_service.exe, built beside this test) running the handler.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "../service/control_fakes.h"
#include "logging/log.h"
#include "platform/utf16.h"
#include "service/control.h"
#include "support/fake_processes.h"

namespace tandril::testing {
namespace {

using namespace std::chrono_literals;
using service::Liveness;

// Install's sc.exe call is compared with this text character for character, so the order of the
// entries counts as much as their rights. The two literals join with nothing between them, which
// makes the last entry end in ";;;NS)".
constexpr const char* sddl =
    "D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;CCLCSWRPWPLO;;;IU)(A;;CCLCSWRPWP;;;"
    "NS)";

// Starts no process. Both methods append to the one list in call order and answer with the exit
// code set beforehand, so sc.exe never changes the real service here. The defaults, 0 and no
// output, stand for a tool that succeeded.
class RecordingRunner final : public ProcessRunnerStub {
 public:
  Result<platform::ProcessOutput> Run(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    return platform::ProcessOutput{exitCode, output};
  }
  Result<int> RunAttached(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    return exitCode;
  }
  std::vector<std::vector<std::string>> calls;
  int exitCode = 0;
  std::string output;
};

// Cutting at the last backslash drops the separator too, which is why the appended name brings its
// own: "C:\t\a.exe" becomes "C:\t" and then "C:\t\tandril_test_service.exe".
std::string testServicePath() {
  auto exe = platform::ExecutablePath();
  std::string dir = exe ? *exe : "";
  dir.resize(dir.find_last_of('\\'));
  return dir + "\\tandril_test_service.exe";
}

// The service's configuration as the SCM keeps it.
struct Config {
  // The zeros and empty strings remain when a query fails, so a value that could not be read shows
  // up as a mismatch in the test. Empty actions are the exception: the lifecycle test takes them
  // for a manager that keeps none.
  DWORD type = 0, start = 0, errorControl = 0;
  std::wstring binary, account, display, description;
  std::vector<SC_ACTION> actions;
  DWORD resetPeriod = 0;
};

Config readConfig() {
  Config c;
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE s = OpenServiceW(scm, L"Tandril", SERVICE_QUERY_CONFIG);
  DWORD need = 0;
  // Asked with no buffer, the call fails but stores the needed byte count in need; the second call
  // then fills a buffer of that size.
  QueryServiceConfigW(s, nullptr, 0, &need);
  std::vector<BYTE> buf(need);
  auto* qc = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  if (QueryServiceConfigW(s, qc, need, &need)) {
    c.type = qc->dwServiceType;
    c.start = qc->dwStartType;
    c.errorControl = qc->dwErrorControl;
    // The pointers in qc lead into buf, so the strings are copied out before buf goes away at the
    // end of the function.
    c.binary = qc->lpBinaryPathName ? qc->lpBinaryPathName : L"";
    c.account = qc->lpServiceStartName ? qc->lpServiceStartName : L"";
    c.display = qc->lpDisplayName ? qc->lpDisplayName : L"";
  }
  need = 0;
  QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &need);
  // The spare byte gives the vector real storage even when the size query left need at 0.
  std::vector<BYTE> d(need + 1);
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, d.data(), need, &need)) {
    auto* desc = reinterpret_cast<SERVICE_DESCRIPTIONW*>(d.data());
    c.description = desc->lpDescription ? desc->lpDescription : L"";
  }
  need = 0;
  QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &need);
  std::vector<BYTE> f(need + 1);
  if (QueryServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, f.data(), need, &need)) {
    auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(f.data());
    c.resetPeriod = fa->dwResetPeriod;
    // Copies the array out of f, where lpsaActions points. A count of 0 leaves actions empty.
    c.actions.assign(fa->lpsaActions, fa->lpsaActions + fa->cActions);
  }
  CloseServiceHandle(s);
  CloseServiceHandle(scm);
  return c;
}

// DeleteService completes in the background under Wine.
bool waitUntilGone(service::ServiceManager& m) {
  // At most 100 rounds with 100 ms pauses, so roughly ten seconds plus the time of the calls
  // themselves.
  for (int i = 0; i < 100; ++i) {
    auto conn = m.Connect(false);
    if (conn) {
      auto s = (*conn)->Open(false);
      // Only the "does not exist" error counts as gone. A failed connection or another open error
      // says nothing about the service, so the loop tries again.
      if (!s && service::HasOsError(s.error(), service::errServiceDoesNotExist)) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Joins the real service control manager with recorded side effects: sc.exe goes to runner and the
// directory permissions to the recording fake. Members are built in declaration order, and manager
// takes the address of runner while control is built from manager and permissions, so the order
// must stay.
struct ScmFixture {
  RecordingRunner runner;
  std::unique_ptr<service::ServiceManager> manager =
      service::NewSystemServiceManager({.dataDir = "C:\\ProgramData\\Tandril", .runner = &runner, .sysconfDir = {}});
  RecordingPermissions permissions;
  service::Controller control{*manager, permissions, "C:\\ProgramData\\Tandril"};

  // Passes on the error of whichever step failed, so a caller has one result to check. The
  // connection is local and ends on return; the handle is used without it.
  Result<std::unique_ptr<service::ServiceHandle>> open() {
    auto conn = manager->Connect(false);
    if (!conn) return Fail(conn.error());
    return (*conn)->Open(false);
  }
};

// One test rather than several, because each step starts from the state the previous one left
// under the single service name: absent, installed and stopped, running, stopped, replaced, absent
// again.
TEST(ScmControl, Lifecycle) {
  ScmFixture f;
  (void)f.control.Uninstall();  // a leftover of an aborted run
  // Without this wait, a leftover still being deleted could answer the checks for a service that
  // is not installed.
  ASSERT_TRUE(waitUntilGone(*f.manager));

  // Not installed.
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessNotInstalled);
  auto restart = f.control.Restart();
  ASSERT_FALSE(restart);
  // The system error code can still be read although the message has gained a prefix.
  EXPECT_EQ(OsErrorCode(restart.error()), service::errServiceDoesNotExist);
  EXPECT_TRUE(restart.error().Message().starts_with("open service Tandril: ")) << restart.error().Message();
  auto uninstall = f.control.Uninstall();
  ASSERT_FALSE(uninstall);
  EXPECT_TRUE(uninstall.error().Message().starts_with("open service: ")) << uninstall.error().Message();

  // Installed with the fixed values, the access rights and the permissions.
  const std::string exe = testServicePath();
  // Capturing has to begin before Install, since a failure to set the recovery actions is visible
  // only in the log.
  log::Capture logs;
  ASSERT_TRUE(f.control.Install(exe)) << "install";
  // The list has grown since the fixture was made, so a single entry also shows that the earlier
  // Uninstall and Restart calls ran no tool.
  EXPECT_EQ(f.runner.calls, (std::vector<std::vector<std::string>>{{"sc.exe", "sdset", "Tandril", sddl}}));
  EXPECT_EQ(f.permissions.applied, std::vector<std::string>{"C:\\ProgramData\\Tandril"});
  Config c = readConfig();
  EXPECT_EQ(c.type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(c.start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(c.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  // The stored path is in its quoted form, so a directory with spaces in its name stays part of
  // the one program argument.
  EXPECT_EQ(c.binary, *platform::Utf8ToUtf16(platform::QuoteWindowsArg(exe)));
  EXPECT_EQ(c.display, L"Tandril Service");
  EXPECT_EQ(c.description, L"Synchronizes orders from JTL WaWi to Veltra.");
  EXPECT_EQ(c.account, L"NT AUTHORITY\\NetworkService");
  if (c.actions.empty()) {
    // Wine 8 keeps no failure actions ("Invalid level"): the install logs that and goes on.
    EXPECT_EQ(logs.Find("failed to set recovery actions").size(), 1u);
  } else {
    // Delay is in milliseconds and the reset period in seconds: three restarts, each after 60 s,
    // with the failure count reset after 86400 s, one day.
    ASSERT_EQ(c.actions.size(), 3u);
    for (const auto& a : c.actions) {
      EXPECT_EQ(a.Type, SC_ACTION_RESTART);
      EXPECT_EQ(a.Delay, 60000u);
    }
    EXPECT_EQ(c.resetPeriod, 86400u);
  }
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessStopped);

  // Restart of a stopped service starts it; the handler really runs.
  ASSERT_TRUE(f.control.Restart()) << "restart";
  // Read without a wait, so Restart may return only once the service is running.
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessRunning);
  auto svc = f.open();
  ASSERT_TRUE(svc);
  // Goes to the handle directly, past the controller, to see the manager's own answer to a second
  // start.
  auto again = (*svc)->Start();
  ASSERT_FALSE(again);
  EXPECT_EQ(OsErrorCode(again.error()), service::errServiceAlreadyRunning);

  // A wait that cannot succeed ends at its deadline (time injected: no real wait).
  FakeTime time;
  service::Controller timed(*f.manager, f.permissions, "C:\\ProgramData\\Tandril", time, time);
  // Nobody has asked the service to stop, so it stays in state 4 (running) and never reaches 1
  // (stopped). The message names both states and the 2 s limit.
  auto waited = timed.waitForState(**svc, service::State::Stopped, 2s);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(Is(waited.error(), service::ErrWaitTimeout()));
  EXPECT_EQ(waited.error().Message(), "timed out waiting for service state: still in state 4 after 2s (wanted 1)");

  // Stop and wait; stopping again answers 1062, which sendStop accepts.
  ASSERT_TRUE(f.control.StopAndWait(60s)) << "stop";
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessStopped);
  auto stopAgain = (*svc)->Stop();
  ASSERT_FALSE(stopAgain);
  EXPECT_EQ(OsErrorCode(stopAgain.error()), service::errServiceNotActive);
  EXPECT_TRUE(f.control.sendStop(**svc));
  // The manager drops a deleted service only after its last handle is closed. Held open, this one
  // would keep the name occupied during the reinstall below.
  svc->reset();

  // Install over the installed (and running) service replaces it.
  ASSERT_TRUE(f.control.Restart());
  ASSERT_TRUE(f.control.Install(exe)) << "reinstall";
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessStopped) << "install does not start it";

  // Uninstall: the SCM removes it in the background.
  ASSERT_TRUE(f.control.Uninstall());
  ASSERT_TRUE(waitUntilGone(*f.manager));
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessNotInstalled);
}

TEST(ScmControl, AccessRightsFailureCarriesTheToolOutput) {
  RecordingRunner runner;
  runner.exitCode = 5;
  runner.output = "[SC] SetServiceObjectSecurity FAILED 5:\r\n\r\nAccess is denied.\r\n";
  auto manager = service::NewSystemServiceManager({.dataDir = "", .runner = &runner, .sysconfDir = {}});
  auto st = manager->SetAccessRights();
  ASSERT_FALSE(st);
  // The output goes into the message untouched, including its line breaks; nothing is trimmed.
  EXPECT_EQ(st.error().Message(), "sc.exe sdset failed: exit status 5 (output: " + runner.output + ")");
}

}  // namespace
}  // namespace tandril::testing
