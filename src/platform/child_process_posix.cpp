#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace tandril::platform {

namespace {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

Status outcome(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail(NewOsError("exit status " + std::to_string(WEXITSTATUS(status)), WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = sigdescr_np(WTERMSIG(status));
    return Fail(std::string("signal: ") + (name ? name : std::to_string(WTERMSIG(status)).c_str()));
  }
  return Fail("ended in an unknown way");
}

}  // namespace

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

Status RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, Duration limit) {
  if (argv.empty()) return Fail("no program to start");
  auto args = pointers(argv), envp = pointers(env);
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data()); rc != 0)
    return Fail(NewOsError("start " + argv[0] + ": " + std::strerror(rc), rc));

  // Polled rather than waited on with a signal: the caller may run threads of
  // its own, and SIGCHLD belongs to nobody in particular.
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto step = std::chrono::milliseconds(1);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return outcome(status);
    if (r < 0 && errno != EINTR) return Fail(NewOsError(std::string("wait: ") + std::strerror(errno), errno));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(step);
    step = std::min(step * 2, std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return Fail("no answer within " + FormatDuration(limit) + ": killed");
}

}  // namespace tandril::platform
