// --install, --uninstall, --restart and --factory-reset through the built
// binary, with a fake systemctl on PATH (tests/service/fake_systemd.h). On
// Linux the message boxes are written to standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "run_binary.h"
#include "service/fake_systemd.h"

namespace tandril::testing {
namespace {

namespace fs = std::filesystem;

// The surroundings of one test: a fake systemd and a data root of its own. Both keep their state
// between calls of Run, so a second command finds what the first one left behind.
struct Machine {
  FakeSystemd fake;
  TempDir programData;
  // Has to stay below programData, since members are initialised in the order of their
  // declaration.
  std::string dataDir = programData / "Tandril";

  // `input` becomes the child's standard input, which is where the answer to a confirmation
  // question is read from.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    auto env = fake.Env();
    env.push_back("PROGRAMDATA=" + programData.path());
    // What the unit sets PROGRAMDATA to (instead of /var/lib).
    env.push_back("TANDRIL_LOCALSTATEDIR=" + programData.path());
    return RunBinary(args, env, input);
  }
};

// Ends the box when the service does not exist; a restart that fails for another reason gets
// different advice.
constexpr const char* notInstalledHint =
    "The Tandril service is not installed. Run the installer, or run \"tandril --install\" as root.";

TEST(ServiceSwitches, RestartWhenNotInstalledShowsTheInstallHint) {
  Machine m;
  auto r = m.Run({"--restart"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The plain error line has to come first; the box, written to the same stream as its title in
  // brackets and then its text, is looked for separately.
  EXPECT_TRUE(
      r.err.starts_with("restart failed: open service Tandril: The specified service does not exist as an "
                        "installed service.\n"))
      << r.err;
  EXPECT_NE(r.err.find("[Restart failed]\nThe Tandril service could not be restarted:\n\nopen service Tandril: The "
                       "specified service does not exist as an installed service.\n\n" +
                       std::string(notInstalledHint)),
            std::string::npos)
      << r.err;

  // --quiet anywhere after the switch: no box.
  r = m.Run({"--restart", "something", "--quiet"});
  // --quiet drops the box but not the failure code.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find("[Restart failed]"), std::string::npos) << r.err;
}

TEST(ServiceSwitches, RestartWhenStoppedStartsIt) {
  Machine m;
  m.fake.InstallUnit();
  auto r = m.Run({"--restart"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "service restarted\n");
  EXPECT_NE(r.err.find("[Service restarted]\nThe Tandril service was restarted.\n"), std::string::npos) << r.err;
  EXPECT_EQ(m.fake.Active(), "active");

  // The first restart left the service active, so this one restarts a running service. Standard
  // error must be completely empty, not just free of the box.
  r = m.Run({"--restart", "--quiet"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

TEST(ServiceSwitches, RestartFailureOtherThanMissingSuggestsAdministrator) {
  Machine m;
  m.fake.InstallUnit();
  // The unit exists and only stopping it fails, so the advice must be the one about root and not
  // the hint to install.
  m.fake.Fail("stop", "Failed to stop tandril.service: Access denied");
  auto r = m.Run({"--restart"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\n\nTry again as root, or run \"systemctl restart tandril\"."), std::string::npos) << r.err;
}

TEST(ServiceSwitches, InstallOverAnExistingUnit) {
  Machine m;
  m.fake.InstallUnit();
  // Marked as running so that the install has something to stop before it replaces the unit.
  m.fake.SetState("active", "running");
  auto r = m.Run({"--install"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "service installed successfully\n");
  // The path is expected in quotes, and the line break in the searched text makes sure that
  // nothing follows --service.
  EXPECT_NE(ReadAll(m.fake.unitPath()).find("ExecStart=\"" + std::string(TANDRIL_BINARY) + "\" --service\n"),
            std::string::npos)
      << ReadAll(m.fake.unitPath());
  EXPECT_EQ(m.fake.Active(), "inactive") << "the old service was stopped";
  EXPECT_TRUE(fs::is_directory(m.dataDir + "/updates"));
  EXPECT_NE(r.err.find("removing existing service for upgrade"), std::string::npos) << r.err;
}

TEST(ServiceSwitches, InstallFailureIsReported) {
  Machine m;
  m.fake.Fail("enable", "Failed to enable unit: Access denied");
  auto r = m.Run({"--install"});
  EXPECT_EQ(r.exitCode, 1);
  // The message names each level in turn: the step, the systemctl command, its exit status and the
  // output it printed.
  EXPECT_NE(r.err.find("install failed: create service: systemctl enable: exit status 1 (output: Failed to enable "
                       "unit: Access denied)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(m.fake.UnitExists()) << "a unit that could not be enabled is taken back";
}

TEST(ServiceSwitches, UninstallOfAMissingServiceFails) {
  Machine m;
  auto r = m.Run({"--uninstall"});
  EXPECT_EQ(r.exitCode, 1);
  // An exact comparison, so a box or any further line would fail it.
  EXPECT_EQ(r.err, "uninstall failed: open service: The specified service does not exist as an installed service.\n");

  // Goes on with the same machine, now with a unit, to show that the same command succeeds.
  m.fake.InstallUnit();
  r = m.Run({"--uninstall"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "service uninstalled successfully\n");
  EXPECT_FALSE(m.fake.UnitExists());
}

TEST(ServiceSwitches, FactoryResetAnsweredNoChangesNothing) {
  Machine m;
  fs::create_directories(m.dataDir + "/shop-a");
  WriteFile(m.dataDir + "/config.yaml", "tenants: []\n");
  // End of input, a plain no and an unknown word all count as no. Declining is not an error, hence
  // exit code 0.
  for (const char* answer : {"", "n\n", "maybe\n"}) {
    auto r = m.Run({"--factory-reset"}, answer);
    EXPECT_EQ(r.exitCode, 0) << answer;
    EXPECT_NE(r.err.find("[Factory reset]\nThis deletes ALL local configuration"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fs::exists(m.dataDir + "/config.yaml"));
  EXPECT_TRUE(fs::exists(m.dataDir + "/shop-a"));
  EXPECT_TRUE(m.fake.Calls().empty()) << "the service was not touched";
}

TEST(ServiceSwitches, FactoryResetAnsweredYesKeepsTheKeys) {
  if (::geteuid() != 0) GTEST_SKIP() << "the reset needs root";
  Machine m;
  m.fake.InstallUnit();
  m.fake.SetState("active", "running");
  // Together with config.yaml below this makes two entries in the data directory, the number both
  // messages must give. The kept credentials, "logs" and "updates" found afterwards are not there
  // yet and are not counted.
  fs::create_directories(m.dataDir + "/shop-a");
  WriteFile(m.dataDir + "/config.yaml", "tenants:\n  - id: shop-a\n    jtl:\n      apiKey: AQAAAKEY==\n");
  auto r = m.Run({"--factory-reset"}, "yes\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "factory reset complete: removed 2 entries from " + m.dataDir + "\n");
  EXPECT_NE(r.err.find("[Factory reset complete]\nRemoved 2 items from " + m.dataDir + "."), std::string::npos);
  EXPECT_EQ(m.fake.Active(), "inactive");
  EXPECT_TRUE(m.fake.UnitExists()) << "the service stays installed";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(m.dataDir)) left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"jtl-credentials-kept.yaml", "logs", "updates"}));
  // The key is carried over as the same text that stood in config.yaml.
  EXPECT_NE(ReadAll(m.dataDir + "/jtl-credentials-kept.yaml").find("apiKey: AQAAAKEY=="), std::string::npos);
  EXPECT_NE(ReadAll(m.dataDir + "/logs/tandril.log").find("factory reset complete"), std::string::npos);
}

TEST(ServiceSwitches, FactoryResetWithoutProgramDataIsRefused) {
  Machine m;
  // Builds the environment by hand, because Run would set PROGRAMDATA to the temporary folder.
  auto env = m.fake.Env();
  env.push_back("PROGRAMDATA=");
  auto r = RunBinary({"--factory-reset", "--quiet"}, env);
  EXPECT_EQ(r.exitCode, 1);
  // With the variable empty the data directory becomes the relative "./Tandril", which would
  // depend on where the command was started. The count of 0 shows that nothing had been removed.
  EXPECT_NE(r.err.find("factory reset failed after removing 0 items from ./Tandril: refusing to factory reset "
                       "\"./Tandril\": not an absolute path (is $PROGRAMDATA set?)\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(m.fake.Calls().empty()) << "refused before the service was stopped";
}

TEST(ServiceSwitches, InstallPreparesTheFolderTheUnitUsesNotTheCallersOne) {
  Machine m;
  TempDir shell;  // where the command is run, with PROGRAMDATA unset
  const fs::path here = fs::current_path();
  // The child inherits the current folder, so a data directory wrongly taken as relative would
  // appear inside `shell`, where the test looks for it.
  fs::current_path(shell.path());
  auto env = m.fake.Env();
  env.push_back("PROGRAMDATA=");
  env.push_back("TANDRIL_LOCALSTATEDIR=" + m.programData.path());
  auto r = RunBinary({"--install"}, env);
  // Put back before the checks, since the current folder belongs to the whole process and `shell`
  // is only temporary.
  fs::current_path(here);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(m.dataDir + "/updates")) << "the service's data directory is prepared";
  EXPECT_FALSE(fs::exists(shell / "Tandril")) << "nothing in the caller's folder";
  // The unit must name the folder from TANDRIL_LOCALSTATEDIR, the same one in which "updates" was
  // prepared.
  EXPECT_NE(ReadAll(m.fake.unitPath()).find("Environment=PROGRAMDATA=" + m.programData.path() + "\n"),
            std::string::npos)
      << ReadAll(m.fake.unitPath());
}

}  // namespace
}  // namespace tandril::testing
