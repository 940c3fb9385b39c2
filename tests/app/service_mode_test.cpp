#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "run_binary.h"

namespace tandril::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

pid_t startService(const fs::path& programData) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PROGRAMDATA", programData.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    // Sanitizer reports go to stderr: kept for the failure message.
    int err = open((programData / "service.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    execl(TANDRIL_BINARY, TANDRIL_BINARY, "--service", nullptr);
    _exit(127);
  }
  return pid;
}

class ServiceMode : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tandril-svc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(ServiceMode, NoConfigRunsIdleAndStopsOnSigterm) {
  pid_t pid = startService(root);
  fs::path log = root / "Tandril" / "logs" / "tandril.log";
  ASSERT_TRUE(waitFor([&] { return slurp(log).find("service started") != std::string::npos; }, 20s)) << slurp(log);
  std::string text = slurp(log);
  EXPECT_NE(text.find("\"msg\":\"service starting\",\"version\":\"1.0.0\""), std::string::npos) << text;
  EXPECT_NE(text.find("no tenants configured: service has nothing to sync"), std::string::npos);

  // A second service on the same data directory refuses to start.
  auto second = RunBinary({"--service"}, {"PROGRAMDATA=" + root.string()});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s));
  EXPECT_TRUE(WIFEXITED(status)) << slurp(root / "service.stderr");
  EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(root / "service.stderr");
  EXPECT_NE(slurp(log).find("service stopping"), std::string::npos);
}

TEST_F(ServiceMode, InvalidTenantsRefuseToStart) {
  fs::create_directories(root / "Tandril");
  std::ofstream(root / "Tandril" / "config.yaml") << "tenants:\n  - id: a\n  - id: a\n";
  auto r = RunBinary({"--service"}, {"PROGRAMDATA=" + root.string()});
  EXPECT_EQ(r.exitCode, 1);
  std::string text = slurp(root / "Tandril" / "logs" / "tandril.log");
  EXPECT_NE(text.find("\"msg\":\"invalid tenant config\",\"err\":\"duplicate tenant id \\\"a\\\"\""), std::string::npos)
      << text;
}

TEST_F(ServiceMode, MalformedConfigIsReportedOnStandardError) {
  fs::create_directories(root / "Tandril");
  std::ofstream(root / "Tandril" / "config.yaml") << "sync: [unclosed\n";
  auto r = RunBinary({"--service"}, {"PROGRAMDATA=" + root.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\"msg\":\"failed to load config\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("parse config: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tandril::testing
