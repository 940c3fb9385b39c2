// The resync window and the update prompt of the built tandril on a real X
// server, against a running service: typed into and clicked with xdotool as a
// user would, where the widgets really are.
//   scripts/with-xvfb.sh tandril_desktop_e2e_tests
#include <httplib.h>

#include <fmt/format.h>
#include <chrono>
#include <ctime>
#include <thread>

#include "../update/test_pki.h"
#include "service_fixture.h"
#include "support/window_driver.h"

namespace tandril::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tandril::testing::DesktopEnv;
using tandril::testing::FirstWindowLimit;
using tandril::testing::WindowDriver;

std::string germanDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  return fmt::format("{:02}.{:02}.{:04}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

class DesktopWindows : public ServiceE2E {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb.sh";
    ServiceE2E::SetUp();
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    desktopEnv = env;
    desktopEnv.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    desktopEnv.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    desktopEnv.push_back("LOCALAPPDATA=" + (root / "user").string());
    for (const auto& e : DesktopEnv(root / "widgets")) desktopEnv.push_back(e);
  }
  std::unique_ptr<Process> startWindow(const std::vector<std::string>& args) {
    return std::make_unique<Process>(TANDRIL_BINARY, args, desktopEnv, (root / "win.out").string(),
                                     (root / "win.err").string());
  }
  WindowDriver driverOf(const Process& p) const { return WindowDriver(root / "widgets", p.Pid()); }
  std::vector<std::string> desktopEnv;
};

// A range of the last 30 days with the cache ignored: the running service sends
// every order of the range again.
TEST_F(DesktopWindows, ResyncWindowMakesTheServiceResendTheRange) {
  startSim(60, "now-60d", "now-1h");
  writeConfig({{"shop", ""}});
  startService();
  ASSERT_TRUE(waitForOrders(60)) << veltraOrders();
  // The window refuses while the initial import runs (either pass).
  ASSERT_TRUE(WaitFor(
      [&] {
        auto st = status("shop");
        return st.value("status", "") == "idle" && st.value("importPhase", "") == "complete";
      },
      120s))
      << status("shop").dump();
  const int64_t before = veltraAccepted();

  auto win = startWindow({"--resync", "shop"});
  const WindowDriver ui = driverOf(*win);
  const std::string title = "Veltra: Re-import a date range";
  ASSERT_TRUE(ui.WaitForWindow(title, FirstWindowLimit)) << ReadAll(root / "win.err");
  // From 30 days ago; To is today already.
  ASSERT_TRUE(ui.TypeInto(title, "fromEntry", germanDate(std::chrono::system_clock::now() - 30 * 24h), 30s))
      << ReadAll(root / "win.err");
  ASSERT_TRUE(ui.Click(title, "ignoreCache", 10s));
  ASSERT_TRUE(ui.Shows(title, "ignoreCache", 10s, [](const testing::UiWidget& w) { return w.checked == true; }));
  ASSERT_TRUE(ui.Click(title, "startReimport", 10s));
  ASSERT_TRUE(ui.Click("Re-import everything in this range\\?", "Yes", 20s))
      << "the forced range is confirmed first; exit: " << win->Wait(std::chrono::milliseconds(1)) << "\n"
      << ReadAll(root / "win.err");

  ASSERT_TRUE(WaitFor([&] { return logCount("date-range resync complete") >= 1; }, 120s)) << logText();
  // Every order of the range went out again, and only those.
  const std::string log = logText();
  const size_t at = log.find("\"msg\":\"date-range resync complete\"");
  const auto record = json::parse(log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1));
  EXPECT_TRUE(record.value("force", false));
  const int64_t pushed = record.value("pushed", int64_t(-1));
  EXPECT_GT(pushed, 0);
  EXPECT_LT(pushed, 60);
  EXPECT_EQ(record.value("orders_seen", int64_t(-1)), pushed);
  EXPECT_TRUE(WaitFor([&] { return veltraAccepted() - before >= pushed; }, 30s));
  EXPECT_EQ(veltraAccepted() - before, pushed);
  // The command was taken from the shop's folder.
  for (const auto& e : fs::directory_iterator(tenantDir("shop")))
    EXPECT_FALSE(e.path().filename().string().starts_with("command-")) << e.path();

  win->Signal(SIGTERM);
  win->Wait(10s);
  EXPECT_EQ(stopService(), 0);
}

// A release on a loopback update host (allowed in a development build): the
// service downloads, checks and publishes it; "Install now" in the prompt
// starts the installer through pkexec (a stand-in here that runs it as is).
TEST_F(DesktopWindows, PublishedUpdateIsInstalledFromThePrompt) {
  testing::TestCA ca{"Tandril E2E Code Signing Root"};
  testing::KeyAndCert publisher = ca.Issue("Release signing", TANDRIL_UPDATE_PUBLISHER);
  const std::string caFile = (root / "code-ca.pem").string();
  ca.WritePEM(caFile);
  const std::string marker = (root / "installed").string();
  const std::string installer = "echo \"$PWD\" > '" + marker + "'\n";

  httplib::Server host;
  host.Get("/files/9.0.0/tandril-setup.exe", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(installer, "application/octet-stream");
  });
  host.Get("/files/9.0.0/tandril-setup.exe.p7s", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(testing::SignDetached(publisher, installer), "application/octet-stream");
  });
  const int port = host.bind_to_any_port("127.0.0.1");
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  const std::string manifest = fmt::format(
      R"({{"releases":[{{"version":"9.0.0","notes":"Faster imports.","installer":{{"url":"{}/files/9.0.0/tandril-setup.exe","sha256":"{}","size":{}}}}}]}})",
      base, testing::Sha256Hex(installer), installer.size());
  host.Get("/jtl/manifest.json",
           [&](const httplib::Request&, httplib::Response& r) { r.set_content(manifest, "application/json"); });
  std::thread serving([&] { host.listen_after_bind(); });

  std::ofstream(programData / "Tandril" / "config.yaml")
      << "logging:\n  level: debug\n  directory: " << (programData / "Tandril" / "logs").string() << "\n"
      << "update:\n  checkUrl: " << base << "/jtl\n  channel: stable\n";
  // Both the service and the prompt trust the test CA as the system's.
  env.push_back("SSL_CERT_FILE=" + caFile);
  desktopEnv.push_back("SSL_CERT_FILE=" + caFile);
  startService();
  const path published = programData / "Tandril" / "update.json";
  EXPECT_TRUE(WaitFor([&] { return fs::exists(published); }, 60s)) << logText();

  // pkexec as a stand-in: it runs what it is given, as this user.
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "pkexec") << "#!/bin/sh\n\"$@\"\n";
  fs::permissions(root / "bin" / "pkexec", fs::perms::owner_all);
  desktopEnv.push_back("PATH=" + (root / "bin").string() + ":" + std::getenv("PATH"));

  if (fs::exists(published)) {
    auto win = startWindow({"--update-nag"});
    const WindowDriver ui = driverOf(*win);
    ASSERT_TRUE(ui.Click("Tandril: update available", "installNow", FirstWindowLimit)) << ReadAll(root / "win.err");
    EXPECT_EQ(win->Wait(60s), 0) << ReadAll(root / "win.err");
    EXPECT_TRUE(WaitFor([&] { return !ReadAll(marker).empty(); }, 20s));
    EXPECT_EQ(ReadAll(marker), (programData / "Tandril" / "updates" / "9.0.0").string() + "\n");
    // The prompt logged into the user's own folder.
    EXPECT_NE(ReadAll(root / "user" / "Tandril" / "logs" / "tandril.log").find("installer started"), std::string::npos);
  }
  EXPECT_EQ(stopService(), 0);
  host.stop();
  serving.join();
}

}  // namespace
}  // namespace tandril::e2e
