// A built program as a child of the test (Linux): its own environment, its
// standard streams in files, and never left running when the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/wait_for.h"

extern char** environ;

namespace tandril::testing {

// This process's environment with `changes` ("NAME=value") put in place of the
// variables of the same name, or added.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=') + 1); };
  for (char** e = environ; e && *e; ++e) {
    std::string s(*e);
    bool replaced = false;
    for (const auto& c : changes) replaced = replaced || nameOf(c) == nameOf(s);
    if (!replaced) out.push_back(std::move(s));
  }
  out.insert(out.end(), changes.begin(), changes.end());
  return out;
}

// Where the child's standard streams go: a file each (written to its end), or
// this process's when empty; standard input is /dev/null unless a file is named.
struct ChildStreams {
  std::string in, out, err;
};

class Child {
 public:
  // Starts argv[0] (a path) with `env` as its whole environment. `stop` ends a
  // child still running when this is dropped; a child that ignores it is
  // killed after ten seconds.
  Child(std::vector<std::string> argv, std::vector<std::string> env, const ChildStreams& streams = {},
        int stop = SIGKILL)
      : stop_(stop) {
    auto ptrs = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto a = ptrs(argv), e = ptrs(env);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, streams.in.empty() ? "/dev/null" : streams.in.c_str(), O_RDONLY, 0);
    if (!streams.out.empty())
      posix_spawn_file_actions_addopen(&fa, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!streams.err.empty())
      posix_spawn_file_actions_addopen(&fa, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (!Running()) return;
    Signal(stop_);
    if (Wait(std::chrono::seconds(10)) < 0) {
      Signal(SIGKILL);
      Wait(std::chrono::seconds(10));
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // -1 when it could not be started.
  pid_t Pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0 || status_ != -1) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    status_ = r == pid_ ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : 255;
    return false;
  }
  void Signal(int sig) {
    if (Running()) ::kill(pid_, sig);
  }
  // Waits for the end; the exit status as the shell gives it (128 + signal), or
  // -1 when the child still runs after `limit`.
  int Wait(std::chrono::milliseconds limit) {
    WaitFor([&] { return !Running(); }, limit);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int stop_;
};

}  // namespace tandril::testing
