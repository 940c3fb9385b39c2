#include "platform/installer_launch.h"

#include <filesystem>
#include <vector>

namespace tandril::platform {

namespace {

#ifndef _WIN32
// Runs as root under pkexec: puts the installer ("$0") in a session of its own
// and returns at once, as the installer stops this process's tray along the
// way. The path reaches the shell as an argument, never as part of the script.
constexpr const char* detachScript = "cd \"$(dirname \"$0\")\" && setsid /bin/sh \"$0\" </dev/null >/dev/null 2>&1 &";
#endif

}  // namespace

Status LaunchInstaller(const std::string& path) { return LaunchInstaller(path, SystemProcessRunner()); }

Status LaunchInstaller(const std::string& path, ProcessRunner& runner) {
#ifdef _WIN32
  auto code = runner.RunElevated({path});
#else
  auto code = runner.RunElevated({"/bin/sh", "-c", detachScript, std::filesystem::absolute(path).string()});
#endif
  if (!code) return Fail(code.error());
  if (*code != 0) return Fail(NewOsError("pkexec: exit status " + std::to_string(*code), *code));
  return {};
}

}  // namespace tandril::platform
