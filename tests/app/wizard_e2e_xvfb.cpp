// First start on a real desktop (scripts/with-xvfb.sh --tray): the built
// tandril with no configuration opens the setup wizard, which xdotool drives as
// an operator would against tandril-sim (the registration is accepted on the
// second poll) with a stand-in systemctl, typing and clicking where the widgets
// really are; the wizard hands over to the tray; then tandril --service syncs
// the shop with the configuration the wizard wrote.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "service/fake_systemd.h"
#include "support/child.h"
#include "support/files.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "support/window_driver.h"

namespace tandril::testing {
namespace {

using tandril::testing::ShellOutput;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tandril::testing::DesktopEnv;
using tandril::testing::FirstWindowLimit;
using tandril::testing::UiWindow;
using tandril::testing::WaitFor;
using tandril::testing::WindowDriver;

class WizardE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb.sh";
    for (const char* d : {"data/Tandril", "cache", "run"}) fs::create_directories(dir / d);
    fs::permissions(dir / "run", fs::perms::owner_all);
    std::ofstream(dir / "machine-id") << "wizard-e2e-0123456789abcdef\n";
    std::vector<std::string> own{"PROGRAMDATA=" + (dir / "data").string(), "XDG_CACHE_HOME=" + (dir / "cache").string(),
                                 "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                 "TANDRIL_MACHINE_ID_FILE=" + (dir / "machine-id").string(),
                                 "LOCALAPPDATA=" + (dir / "user").string()};
    for (const auto& e : DesktopEnv(dir / "widgets")) own.push_back(e);
    for (const auto& e : systemd.Env()) own.push_back(e);
    env = EnvironmentWith(own);
    systemd.InstallUnit();
    systemd.SetState("active", "running");
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "---- tandril stderr\n"
                << ReadAll(dir / "ui.err") << "---- service stderr\n"
                << ReadAll(dir / "svc.err") << "---- log\n"
                << ReadAll(dir / "data/Tandril/logs/tandril.log");
  }
  static std::string ReadAll(const fs::path& p) { return tandril::testing::ReadAll(p.string()); }

  tandril::testing::TempDir tmp;
  fs::path dir = tmp.path();
  FakeSystemd systemd;
  std::vector<std::string> env;
};

TEST_F(WizardE2E, OperatorRegistersFinishesAndTheServiceSyncsWithTheWrittenConfiguration) {
  Child sim({TANDRIL_SIM_BINARY, "--orders", "40", "--from", "now-60d", "--to", "now-1h", "--jtl-api-key", "jk",
             "--veltra-token", "vt", "--ports-file", (dir / "ports.json").string()},
            env, {"", (dir / "sim.out").string(), (dir / "sim.err").string()}, SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return !ReadAll(dir / "ports.json").empty(); }, 30s)) << ReadAll(dir / "sim.err");
  const std::string ports = ReadAll(dir / "ports.json");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ports, m, std::regex("\"controlUrl\":\"([^\"]+)\"")));
  const std::string control = m[1];
  ASSERT_TRUE(std::regex_search(ports, m, std::regex("\"jtl\":\\{\"baseUrl\":\"([^\"]+)\"")));
  const std::string jtlURL = m[1];
  ASSERT_TRUE(std::regex_search(ports, m, std::regex("\"veltra\":\\{\"baseUrl\":\"([^\"]+)\"")));
  std::string veltraURL = m[1];
  if (!veltraURL.ends_with("/")) veltraURL += "/";
  ShellOutput("curl -s -X POST -d '{\"autoAcceptAfterPolls\":2}' " + control + "registration");

  Child ui({TANDRIL_BINARY}, env, {"", (dir / "ui.out").string(), (dir / "ui.err").string()}, SIGTERM);
  const WindowDriver wizard(dir / "widgets", ui.Pid());
  const std::string title = "Veltra: Tandril Setup";
  ASSERT_TRUE(wizard.WaitForWindow(title, FirstWindowLimit)) << wizard.Picture();

  // Step 1: the URL, then the register button; Continue is enabled once the key is in.
  ASSERT_TRUE(wizard.TypeInto(title, "jtlUrl", jtlURL, 30s)) << wizard.Picture();
  ASSERT_TRUE(wizard.Click(title, "registerButton", 10s)) << wizard.Picture();
  ASSERT_TRUE(WaitFor(
      [&] {
        return ShellOutput("curl -s " + control + "registrations").find("\"keyFetched\":true") != std::string::npos;
      },
      40s))
      << ShellOutput("curl -s " + control + "registrations");
  ASSERT_TRUE(wizard.Click(title, "nextButton", 30s)) << wizard.Picture();
  // Step 2: the token (the step has come once its field has the focus).
  ASSERT_TRUE(wizard.TypeInto(title, "veltraToken", "vt", 30s)) << wizard.Picture();
  ASSERT_TRUE(wizard.Click(title, "nextButton", 10s)) << wizard.Picture();
  // Step 3: finish.
  ASSERT_TRUE(wizard.Shows(title, "historyMonth", 30s)) << wizard.Picture();
  ASSERT_TRUE(wizard.Click(title, "nextButton", 10s)) << wizard.Picture();

  ASSERT_TRUE(wizard.Click("Setup complete", "OK", 60s)) << wizard.Picture();
  // The wizard hands over to the tray, which keeps running until it is quit.
  EXPECT_TRUE(wizard.WaitUntil(
      [](const std::vector<UiWindow>& windows) {
        return windows.size() == 1 && windows[0].cls == "QSystemTrayIconSys";
      },
      60s))
      << "the tray icon did not come after the wizard\n"
      << wizard.Picture();
  EXPECT_LT(ui.Wait(0s), 0) << "the desktop side ended after the wizard\n" << ReadAll(dir / "ui.err");
  ui.Signal(SIGTERM);
  ui.Wait(10s);

  const fs::path cfgPath = dir / "data/Tandril/config.yaml";
  std::string yaml = ReadAll(cfgPath);
  EXPECT_NE(yaml.find("appId: tandril/v1"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("baseUrl: " + jtlURL), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("fullHistoryOnFirstRun: true"), std::string::npos) << yaml;
  const auto calls = systemd.Calls();
  std::string callText;
  for (const auto& c : calls) callText += c + "\n";
  EXPECT_NE(callText.find("systemctl start --no-block tandril.service"), std::string::npos) << callText;

  // VeltraSim speaks plain HTTP on loopback, which the wizard rightly refuses.
  yaml = std::regex_replace(yaml, std::regex("(veltra:\\n  baseUrl: )[^\\n]*"), "$1" + veltraURL);
  std::ofstream(cfgPath, std::ios::trunc) << yaml;
  Child svc({TANDRIL_BINARY, "--service"}, env, {"", (dir / "svc.out").string(), (dir / "svc.err").string()}, SIGTERM);
  const std::string veltraControl = veltraURL + "_sim/orders";
  EXPECT_TRUE(
      WaitFor([&] { return ShellOutput("curl -s " + veltraControl).find("\"count\":40") != std::string::npos; }, 90s))
      << ShellOutput("curl -s " + veltraControl);
}

}  // namespace
}  // namespace tandril::testing
