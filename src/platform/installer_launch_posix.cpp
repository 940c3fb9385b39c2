#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/env.h"
#include "platform/installer_launch.h"

extern char** environ;

namespace tandril::platform {

namespace {

// pkexec's answers when the user dismissed the prompt or could not authenticate.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

// Runs as root under pkexec: puts the installer ("$0") in a session of its own
// and returns at once, so that pkexec's exit status answers the password prompt
// and not the installer, which stops this process's tray along the way. The
// path reaches the shell as an argument, never as part of the script.
constexpr const char* detachScript = "cd \"$(dirname \"$0\")\" && setsid /bin/sh \"$0\" </dev/null >/dev/null 2>&1 &";

}  // namespace

Status LaunchInstaller(const std::string& path) {
  std::vector<std::string> argv{"pkexec"};
  // pkexec starts the program with a clean environment; the installer must
  // find the data directory this installation uses.
  if (std::string pd = GetEnv("PROGRAMDATA"); !pd.empty()) {
    argv.push_back("/usr/bin/env");
    argv.push_back("PROGRAMDATA=" + pd);
  }
  argv.insert(argv.end(), {"/bin/sh", "-c", detachScript, std::filesystem::absolute(path).string()});

  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (int rc = ::posix_spawnp(&pid, "pkexec", nullptr, nullptr, args.data(), environ); rc != 0)
    return Fail(NewOsError(std::string("start pkexec: ") + std::strerror(rc), rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(NewOsError(std::string("wait for pkexec: ") + std::strerror(errno), errno));
  }
  if (!WIFEXITED(status)) return Fail("pkexec ended without an exit status");
  const int code = WEXITSTATUS(status);
  if (code == 0) return {};
  if (code == pkexecDismissed || code == pkexecNotAuthorized)
    return Fail(NewOsError("the administrator's password was not given", ErrorCancelled));
  return Fail(NewOsError("pkexec: exit status " + std::to_string(code), code));
}

}  // namespace tandril::platform
