// What another account can do: a command run as "nobody" (uid and gid 65534, no
// groups) through setpriv. Only root can switch accounts, so tests that need one
// skip elsewhere.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace tandril::testing {

inline constexpr int nobodyID = 65534;

inline bool CanActAsNobody() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }

// The command, running as nobody until it ends or the value goes.
class AsNobody {
 public:
  explicit AsNobody(std::vector<std::string> argv) {
    const std::string id = std::to_string(nobodyID);
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
  ~AsNobody() {
    if (!Exited()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // Its exit code once it has ended (-1 for a signal), nothing while it runs.
  std::optional<int> Exited() {
    if (!code_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return pid_ > 0 ? code_ : std::optional<int>(-1);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// Runs fn in a child process as nobody; its result is the child's exit code.
template <typename F>
int InChildAsNobody(F fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobodyID, nobodyID, nobodyID) != 0 ||
        ::setresuid(nobodyID, nobodyID, nobodyID) != 0)
      ::_exit(120);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tandril::testing
