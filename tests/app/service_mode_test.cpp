/*
 * Runs the binary with --service on a temporary data root and judges it by its log, its standard
 * error and its exit code. A service that is meant to keep running is forked by startService,
 * because the test needs its process id to signal and reap it. Runs that must refuse to start go
 * through RunBinary, which waits for them to end.
 */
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
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace tandril::testing {
namespace {

using tandril::testing::ReadAll;
using tandril::testing::WaitFor;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns as soon as the child is forked, not when the service is ready. The caller has to wait
// for the log to say so, and later has to end the child and collect it with waitpid.
pid_t startService(const fs::path& programData) {
  pid_t pid = fork();
  if (pid == 0) {
    // Set after the fork, so the test's own environment does not change.
    setenv("PROGRAMDATA", programData.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    // Sanitizer reports go to stderr: kept for the failure message.
    int err = open((programData / "service.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    // Returns only if the program could not be started. _exit then ends the child without running
    // the exit handlers or flushing the buffers it copied from the test process.
    execl(TANDRIL_BINARY, TANDRIL_BINARY, "--service", nullptr);
    _exit(127);
  }
  return pid;
}

class ServiceMode : public ::testing::Test {
 protected:
  tandril::testing::TempDir tmp_;
  void SetUp() override { root = tmp_.Path(); }
  fs::path root;
};

TEST_F(ServiceMode, NoConfigRunsIdleAndStopsOnSigterm) {
  pid_t pid = startService(root);
  fs::path log = root / "Tandril" / "logs" / "tandril.log";
  // Waiting for this record means that the earlier ones can be read below and that the second
  // start meets a running service.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find("service started") != std::string::npos; }, 20s)) << ReadAll(log);
  std::string text = ReadAll(log);
  // Compares the raw JSON text, so the order of the fields and the lack of spaces matter.
  EXPECT_NE(text.find("\"msg\":\"service starting\",\"version\":\"1.0.0\""), std::string::npos) << text;
  EXPECT_NE(text.find("no tenants configured: service has nothing to sync"), std::string::npos);

  // A second service on the same data directory refuses to start.
  auto second = RunBinary({"--service"}, {"PROGRAMDATA=" + root.string()});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;

  kill(pid, SIGTERM);
  int status = 0;
  // Polls without blocking, so a service that ignores the signal fails after 20 seconds instead of
  // hanging the test. The successful call also reaps the child and fills `status`.
  ASSERT_TRUE(WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s));
  // Tells an orderly end from a process killed by the signal itself.
  EXPECT_TRUE(WIFEXITED(status)) << ReadAll(root / "service.stderr");
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(root / "service.stderr");
  EXPECT_NE(ReadAll(log).find("service stopping"), std::string::npos);
}

TEST_F(ServiceMode, InvalidTenantsRefuseToStart) {
  fs::create_directories(root / "Tandril");
  // Valid YAML with the same id twice: it parses and fails only in the tenant check, which reports
  // to the log file.
  std::ofstream(root / "Tandril" / "config.yaml") << "tenants:\n  - id: a\n  - id: a\n";
  auto r = RunBinary({"--service"}, {"PROGRAMDATA=" + root.string()});
  EXPECT_EQ(r.exitCode, 1);
  std::string text = ReadAll(root / "Tandril" / "logs" / "tandril.log");
  EXPECT_NE(text.find("\"msg\":\"invalid tenant config\",\"err\":\"duplicate tenant id \\\"a\\\"\""), std::string::npos)
      << text;
}

TEST_F(ServiceMode, MalformedConfigIsReportedOnStandardError) {
  fs::create_directories(root / "Tandril");
  // The list is never closed, so parsing itself fails, and the record is looked for on standard
  // error instead of in the log file.
  std::ofstream(root / "Tandril" / "config.yaml") << "sync: [unclosed\n";
  auto r = RunBinary({"--service"}, {"PROGRAMDATA=" + root.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\"msg\":\"failed to load config\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("parse config: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tandril::testing
