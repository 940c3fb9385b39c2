// The tandril-sim program: flags, the JSON line with the addresses, the ports
// file, and a clean stop on SIGTERM.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "jtl_sim_test_util.h"

#ifdef TANDRIL_SIM_EXE

namespace tandril::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The caller owns both descriptors and closes them, and must pass pid to WaitExit so the process
// is reaped. The value -1 means not set.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Child Spawn(const std::vector<std::string>& args) {
  // Both pipes must exist before fork, so that parent and child each inherit both ends.
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    std::vector<char*> argv;
    std::string exe = TANDRIL_SIM_EXE;
    argv.push_back(exe.data());
    // execv takes pointers to mutable char, so the strings are copied; copy and exe must stay
    // alive until the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffered output inherited
    // from the test process, and 127 differs from the codes 0 and 2 that the tests expect.
    _exit(127);
  }
  // The parent must drop its write ends, or ReadAll would never see the end of the stream.
  close(outPipe[1]);
  close(errPipe[1]);
  c.out = outPipe[0];
  c.err = errPipe[0];
  return c;
}

// Reads one line from fd, waiting at most `timeout`.
std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Short waits of 50 ms let the loop check the deadline while the child is silent.
    if (poll(&p, 1, 50) <= 0) continue;
    char ch;
    // One byte at a time, so nothing after the newline is taken from the pipe.
    if (read(fd, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line += ch;
  }
  // On timeout or end of stream the partial line is returned; callers notice because it does not
  // parse as JSON.
  return line;
}

// Blocks until every write end is closed, which normally means that the child has ended.
std::string ReadAll(int fd) {
  std::string s;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // A normal exit gives the child's code and death by a signal gives -1. A child that outlives
    // the limit is killed below and gives -2, so neither can pass for a real exit code.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie.
  waitpid(pid, &status, 0);
  return -2;
}

TEST(TandrilSim, PrintsAddressesServesAndStopsOnSigterm) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("tandril-sim-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto portsFile = dir / "ports.json";
  Child c = Spawn({"--seed", "9", "--orders", "40", "--from", "2024-03-01", "--to", "2024-03-31T12:00:00Z",
                   "--jtl-api-key", "cli-key", "--veltra-token", "vt", "--ports-file", portsFile.string()});
  const std::string line = ReadLine(c.out, 30s);
  // Parsing with exceptions off yields a discarded value for bad input, which the check below
  // reports together with the child's error output.
  Json info = Json::parse(line, nullptr, false);
  ASSERT_TRUE(info.is_object()) << line << ReadAll(c.err);
  const int port = info["jtl"]["port"];
  EXPECT_EQ(info["jtl"]["baseUrl"], fmt::format("http://127.0.0.1:{}/api/eazybusiness/", port));
  if (info.contains("veltra")) {
    EXPECT_GT(info["veltra"]["port"].get<int>(), 0);
  }

  std::ifstream in(portsFile);
  std::stringstream file;
  file << in.rdbuf();
  // The file is read right after the line arrives, so the program must have written it before
  // printing.
  EXPECT_EQ(file.str(), line + "\n");

  Http h(port);
  h.headers = {{"Authorization", "Wawi cli-key"}};
  Json page = h.Get("/api/eazybusiness/v1/salesOrders?pageNumber=1&pageSize=100").json();
  EXPECT_EQ(page["totalItems"], 40);
  // A plain date means midnight UTC, which reads as 01:00 at the +01:00 offset of March 1.
  EXPECT_EQ(page["items"][0]["salesOrderDate"], "2024-03-01T01:00:00+01:00");
  EXPECT_EQ(Http(port).Get("/_sim/info").json()["seed"], 9);

  // The same seed in-process gives the same shop.
  auto same = StartSim({.seed = 9,
                        .orders = 40,
                        .from = ParseTimeOrDate("2024-03-01").value(),
                        .to = ParseRFC3339("2024-03-31T12:00:00Z").value()});
  ASSERT_TRUE(same);
  EXPECT_EQ(ApiClient(*same).Get("/api/eazybusiness/v1/salesOrders?pageNumber=1&pageSize=100").body,
            h.Get("/api/eazybusiness/v1/salesOrders?pageNumber=1&pageSize=100").body);

  kill(c.pid, SIGTERM);
  EXPECT_EQ(WaitExit(c.pid, 20s), 0);
  // The program removes its ports file on a clean stop, so a leftover file does not point at a
  // dead server.
  EXPECT_FALSE(std::filesystem::exists(portsFile));
  close(c.out);
  close(c.err);
  std::filesystem::remove_all(dir);
}

TEST(TandrilSim, BadFlagsFailWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--orders", "many"}, "--orders"},
      {{"--from", "yesterday"}, "--from"},
      {{"--next-page-number", "maybe"}, "--next-page-number"},
      {{"--shapes", "published"}, "--shapes is one of default, vendor"},
      {{"--frobnicate"}, "unknown flag"},
      {{"--from", "2024-05-01", "--to", "2024-04-01"}, "before"},
  };
  for (const auto& cs : cases) {
    Child c = Spawn(cs.args);
    // The exit is awaited before stderr is read, which works because the message is short enough
    // to fit in the pipe's buffer.
    EXPECT_EQ(WaitExit(c.pid, 20s), 2) << cs.says;
    EXPECT_NE(ReadAll(c.err).find(cs.says), std::string::npos) << cs.says;
    close(c.out);
    close(c.err);
  }
}

TEST(TandrilSim, RelativeTimes) {
  Child c = Spawn({"--orders", "10", "--from", "now-30d", "--to", "now", "--no-veltra", "--utc-times"});
  Json info = Json::parse(ReadLine(c.out, 30s), nullptr, false);
  ASSERT_TRUE(info.is_object()) << ReadAll(c.err);
  EXPECT_FALSE(info.contains("veltra"));
  Http h(info["jtl"]["port"].get<int>());
  Json page = h.Get("/api/eazybusiness/v1/salesOrders?pageNumber=1&pageSize=10").json();
  auto first = ParseRFC3339(page["items"][0]["salesOrderDate"].get<std::string>());
  auto last = ParseRFC3339(page["items"][9]["salesOrderDate"].get<std::string>());
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->offsetSeconds, 0);
  // Sub counts nanoseconds, so the divisions turn it into days. The tolerance of 0.01 day is about
  // 14 minutes.
  EXPECT_NEAR(double(last->Sub(*first).count()) / 1e9 / 86400, 30, 0.01);
  // "now" is fixed when the program starts, so the newest order is already a little old; five
  // minutes cover a slow start.
  EXPECT_LT(NowUTC().Sub(*last), std::chrono::minutes(5));
  // SIGINT must lead to the same clean exit as SIGTERM.
  kill(c.pid, SIGINT);
  EXPECT_EQ(WaitExit(c.pid, 20s), 0);
  close(c.out);
  close(c.err);
}

}  // namespace
}  // namespace tandril::sim

#endif
