// The systemd form of service control, with a fake systemctl on PATH that keeps
// the unit's state in files (fake_systemd.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "control_fakes.h"
#include "fake_systemd.h"
#include "logging/log.h"
#include "platform/file_lock.h"
#include "service/control.h"

namespace tandril::testing {
namespace {

using namespace std::chrono_literals;
using service::Liveness;

// Compares whole command lines, so the expected text must include options such as --no-block.
bool called(const FakeSystemd& fake, const std::string& call) {
  auto calls = fake.Calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Gives the first match, or -1 when there is none. Since -1 is less than any found index, an
// EXPECT_LT on two results does not show by itself that the earlier call was made; a check against
// 0 does.
ptrdiff_t indexOf(const std::vector<std::string>& calls, const std::string& call) {
  auto it = std::find(calls.begin(), calls.end(), call);
  return it == calls.end() ? -1 : it - calls.begin();
}

// Member order matters: manager and control are built from data.path() and from references to the
// members above them, so those have to be declared first. The one FakeTime fills both time
// parameters of the Controller, so the waits it records also move the clock that timeouts are
// measured on.
struct SystemdFixture {
  FakeSystemd fake;
  FakeSystemd::OnPath onPath{fake};
  TempDir data;
  std::unique_ptr<service::ServiceManager> manager =
      service::NewSystemServiceManager({.dataDir = data.path(), .runner = nullptr, .sysconfDir = {}});
  RecordingPermissions permissions;
  FakeTime time;
  service::Controller control{*manager, permissions, data.path(), time, time};
};

TEST(SystemdControl, InstallWritesAndEnablesTheUnit) {
  SystemdFixture f;
  // The polkit rule is written just when this directory already exists, so it is made before
  // Install runs; the next test leaves it out.
  std::filesystem::create_directories(f.fake.etc() + "/polkit-1");
  log::Capture logs;
  ASSERT_TRUE(f.control.Install("/opt/tandril/bin/tandril"));
  EXPECT_EQ(ReadAll(f.fake.unitPath()),
            "# Tandril Service: written by \"tandril --install\", removed by \"tandril --uninstall\".\n"
            "[Unit]\n"
            "Description=Synchronizes orders from JTL WaWi to Veltra.\n"
            "Wants=network-online.target\n"
            "After=network-online.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/tandril/bin/tandril\" --service\n"
            "Environment=PROGRAMDATA=/var/lib\n"
            "Restart=on-failure\n"
            "RestartSec=60\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  struct stat st {};
  ASSERT_EQ(::stat(f.fake.unitPath().c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray special
  // bit would fail the comparison as well.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  auto calls = f.fake.Calls();
  // systemd has to reread its unit files before it can be relied on to know the new unit, hence
  // reload before enable. The check against 0 below rules out a pass through a missing reload's
  // -1.
  EXPECT_LT(indexOf(calls, "systemctl daemon-reload"), indexOf(calls, "systemctl enable tandril.service"));
  EXPECT_GE(indexOf(calls, "systemctl daemon-reload"), 0);
  EXPECT_FALSE(called(f.fake, "systemctl start --no-block tandril.service")) << "install does not start it";
  EXPECT_EQ(f.permissions.applied, std::vector<std::string>{f.data.path()});
  // Signed-in users may start and stop it, as interactive users may on Windows.
  std::string rule = ReadAll(f.fake.etc() + "/polkit-1/rules.d/50-tandril.rules");
  EXPECT_NE(rule.find("action.lookup(\"unit\") == \"tandril.service\""), std::string::npos) << rule;
  EXPECT_NE(rule.find("subject.local && subject.active"), std::string::npos) << rule;
  EXPECT_EQ(logs.Find("service installed").size(), 1u);
}

TEST(SystemdControl, InstallWithoutPolkitWritesNoRule) {
  SystemdFixture f;
  ASSERT_TRUE(f.control.Install("/usr/bin/tandril"));
  EXPECT_FALSE(std::filesystem::exists(f.fake.etc() + "/polkit-1"));
}

TEST(SystemdControl, InstallOverARunningUnitStopsRemovesAndRecreatesIt) {
  SystemdFixture f;
  // The unit exists and runs before Install, which sends it down the upgrade path: stop, remove,
  // write anew.
  f.fake.InstallUnit();
  f.fake.SetState("active", "running");
  log::Capture logs;
  ASSERT_TRUE(f.control.Install("/opt/new/tandril"));
  auto calls = f.fake.Calls();
  auto stop = indexOf(calls, "systemctl stop --no-block tandril.service");
  auto disable = indexOf(calls, "systemctl disable tandril.service");
  auto enable = indexOf(calls, "systemctl enable tandril.service");
  // Once stop is known to be found, the two comparisons below prove the other calls were found
  // too, because a missing one would be -1 and could not be greater.
  ASSERT_GE(stop, 0);
  EXPECT_LT(stop, disable);
  EXPECT_LT(disable, enable);
  // The upgrade does not bring the service back up, even though the old unit was running.
  EXPECT_EQ(f.fake.Active(), "inactive");
  EXPECT_NE(ReadAll(f.fake.unitPath()).find("ExecStart=\"/opt/new/tandril\" --service"), std::string::npos);
  EXPECT_EQ(logs.Find("removing existing service for upgrade").size(), 1u);
  EXPECT_EQ(logs.Find("service uninstalled").size(), 1u);
}

TEST(SystemdControl, ExecStartQuotesTheSpecialCharactersOfUnitFiles) {
  SystemdFixture f;
  // Percent signs introduce specifiers and dollar signs introduce variables in ExecStart, so both
  // are doubled; quotes and backslashes get a backslash. Thus 100% becomes 100%% and $HOME becomes
  // $$HOME, and the path reaches the program unchanged.
  ASSERT_TRUE(f.control.Install("/opt/My Apps/100%/$HOME/\"x\"\\tandril"));
  EXPECT_NE(ReadAll(f.fake.unitPath()).find("ExecStart=\"/opt/My Apps/100%%/$$HOME/\\\"x\\\"\\\\tandril\" --service\n"),
            std::string::npos)
      << ReadAll(f.fake.unitPath());

  SystemdFixture g;
  // A raw newline would end the ExecStart line and turn the rest into a directive of its own. Such
  // a path is refused rather than escaped, and the error prints the newline as a visible \n so the
  // message stays on one line.
  auto st = g.control.Install("/opt/evil\nExecStartPre=/bin/rm -rf /");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "create service: executable path \"/opt/evil\\nExecStartPre=/bin/rm -rf /\" cannot be written into a unit "
            "file");
  // The refusal comes before anything is written, so no half-made unit is left.
  EXPECT_FALSE(g.fake.UnitExists());
}

TEST(SystemdControl, RestartWhenStoppedStartsTheUnit) {
  SystemdFixture f;
  f.fake.InstallUnit();
  f.fake.SetState("inactive", "dead");
  ASSERT_TRUE(f.control.Restart());
  EXPECT_EQ(f.fake.Active(), "active");
  auto calls = f.fake.Calls();
  // Restart sends the stop without first asking whether the unit runs; stopping an inactive unit
  // is no failure here.
  EXPECT_LT(indexOf(calls, "systemctl stop --no-block tandril.service"),
            indexOf(calls, "systemctl start --no-block tandril.service"));
}

TEST(SystemdControl, RestartWhenNotInstalledCarries1060) {
  SystemdFixture f;
  auto st = f.control.Restart();
  ASSERT_FALSE(st);
  // The systemd manager reports a missing unit with the Windows code, so callers can test for one
  // number on both platforms. The code must survive the "open service Tandril" prefix added on the
  // way up.
  EXPECT_TRUE(service::HasOsError(st.error(), service::errServiceDoesNotExist));
  EXPECT_EQ(st.error().Message(),
            "open service Tandril: The specified service does not exist as an installed service.");
  EXPECT_FALSE(called(f.fake, "systemctl start --no-block tandril.service"));
}

TEST(SystemdControl, StopThatHangsTimesOutWithoutWaitingForReal) {
  SystemdFixture f;
  f.fake.InstallUnit();
  f.fake.SetState("active", "running");
  // The unit stays in its stopping state, so the wait can end just by its timeout.
  f.fake.StopHangs();
  auto st = f.control.StopAndWait(2s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), service::ErrWaitTimeout()));
  EXPECT_EQ(st.error().Message(), "timed out waiting for service state: still in state 3 after 2s (wanted 1)");
  // Four waits bring the fake clock to exactly 2 s, which does not yet count as expired; the fifth
  // takes it to 2.5 s and the wait gives up. Hence 5 and not 4.
  EXPECT_EQ(f.time.Waits().size(), 5u) << "2 s of 500 ms polls";
}

TEST(SystemdControl, UninstallOfAMissingServiceFailsAtOpening) {
  SystemdFixture f;
  auto st = f.control.Uninstall();
  ASSERT_FALSE(st);
  // Unlike Restart, Uninstall does not put the service name into this prefix.
  EXPECT_EQ(st.error().Message(), "open service: The specified service does not exist as an installed service.");
}

TEST(SystemdControl, UninstallRemovesTheUnitButNotTheData) {
  SystemdFixture f;
  f.fake.InstallUnit();
  f.fake.SetState("active", "running");
  // Stands for the user's configuration, which has to outlive the service.
  WriteFile(f.data / "config.yaml", "tenants: []\n");
  ASSERT_TRUE(f.control.Uninstall());
  EXPECT_FALSE(f.fake.UnitExists());
  EXPECT_TRUE(called(f.fake, "systemctl disable tandril.service"));
  auto calls = f.fake.Calls();
  // The reload makes systemd drop the removed unit, so it has to follow the disable. A missing
  // reload would be -1 and fail here, as the disable was found above.
  EXPECT_GT(indexOf(calls, "systemctl daemon-reload"), indexOf(calls, "systemctl disable tandril.service"));
  EXPECT_TRUE(std::filesystem::exists(f.data / "config.yaml"));
}

TEST(SystemdControl, SystemctlFailuresNameTheVerbAndOutput) {
  SystemdFixture f;
  f.fake.InstallUnit();
  f.fake.SetState("inactive", "dead");
  // The expected message is built in layers: the step of the algorithm, the systemctl verb, the
  // exit status, then what systemctl printed.
  f.fake.Fail("start", "Failed to start tandril.service: Access denied");
  auto st = f.control.Restart();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "start service: systemctl start: exit status 1 (output: Failed to start tandril.service: Access denied)");
}

// The active state alone does not settle the answer: "activating" means Stopped with sub-state
// "auto-restart" but Starting with "start". A unit on its way down also counts as Starting, so
// that value covers both directions of change. A state outside the known ones gives Unknown rather
// than a guess.
TEST(SystemdControl, LivenessFromTheUnitState) {
  struct Case {
    bool installed;
    const char *active, *sub;
    Liveness want;
  } cases[] = {
      {false, "inactive", "dead", datadir::LivenessNotInstalled},
      {true, "inactive", "dead", datadir::LivenessStopped},
      {true, "failed", "failed", datadir::LivenessStopped},
      {true, "activating", "auto-restart", datadir::LivenessStopped},  // waiting out RestartSec after a crash
      {true, "activating", "start", datadir::LivenessStarting},
      {true, "deactivating", "stop-sigterm", datadir::LivenessStarting},
      {true, "active", "running", datadir::LivenessRunning},
      {true, "reloading", "reload", datadir::LivenessRunning},
      {true, "maintenance", "", datadir::LivenessUnknown},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps one row's unit file and state from reaching the next.
    SystemdFixture f;
    if (c.installed) f.fake.InstallUnit();
    f.fake.SetState(c.active, c.sub);
    EXPECT_EQ(f.control.QueryLiveness(), c.want) << c.active << "/" << c.sub;
  }
}

TEST(SystemdControl, LivenessWithoutSystemctl) {
  SystemdFixture f;
  f.fake.InstallUnit();
  // Here systemctl runs and fails; further down it cannot be found at all. Both must give Unknown,
  // since neither says anything about whether the unit is installed.
  f.fake.Fail("show", "System has not been booted with systemd as init system (PID 1). Can't operate.");
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessUnknown);

  ScopedEnv noTools("PATH", "/nonexistent");
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessUnknown);
}

// A systemd that does not answer holds nobody up: each question ends at its
// limit (systemctl and what it started are stopped) and the state is unknown.
TEST(SystemdControl, AQueryWithoutAnAnswerEndsAtItsLimit) {
  // Built by hand instead of with SystemdFixture, because the manager needs a short queryLimit.
  FakeSystemd fake;
  FakeSystemd::OnPath onPath{fake};
  TempDir data;
  fake.InstallUnit();
  fake.SetState("active", "running");
  fake.Slow("show", 30);
  auto manager = service::NewSystemServiceManager(
      {.dataDir = data.path(), .runner = nullptr, .sysconfDir = {}, .queryLimit = 300ms});
  RecordingPermissions permissions;
  FakeTime time;
  service::Controller control{*manager, permissions, data.path(), time, time};

  // The limit applies to a real child process, so FakeTime cannot measure it. The bound of 10 s is
  // far above the 300 ms limit, to leave room for a slow machine.
  const auto start = std::chrono::steady_clock::now();
  auto conn = manager->Connect(false);
  // Connecting succeeds although systemd does not answer; the timeout surfaces at Open, which asks
  // for the unit.
  ASSERT_TRUE(conn) << conn.error().Message();
  auto opened = (*conn)->Open(false);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "systemctl show: no answer within 300ms");
  EXPECT_EQ(control.QueryLiveness(), datadir::LivenessUnknown);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Answered in time, the limit changes nothing.
  std::filesystem::remove(fake.state() + "/slow-show");
  // The same manager and controller are used again, which shows that an earlier timeout is not
  // remembered.
  EXPECT_EQ(control.QueryLiveness(), datadir::LivenessRunning);
}

TEST(SystemdControl, ServiceRunningOutsideSystemdIsSeenByItsLock) {
  SystemdFixture f;  // no unit: systemd knows nothing of it
  // Takes the lock a running service would hold, in the same data directory the manager was given.
  auto lock = platform::FileLock::TryAcquire(f.data / service::serviceLockFileName);
  ASSERT_TRUE(lock) << lock.error().Message();
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessRunning);
  lock->Release();
  // With the lock released the answer falls back to what systemd knows, which is that there is no
  // unit.
  EXPECT_EQ(f.control.QueryLiveness(), datadir::LivenessNotInstalled);
}

}  // namespace
}  // namespace tandril::testing
