#include <unistd.h>

#include "platform/env.h"
#include "service/control.h"
#include "service/elevation.h"

namespace tandril::service {

namespace {
// pkexec's answers when the user dismissed the prompt or could not authenticate.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;
}  // namespace

bool IsElevated() { return ::geteuid() == 0; }

Status RelaunchElevated(const std::vector<std::string>& args) { return RelaunchElevated(args, SystemProcessRunner()); }

Status RelaunchElevated(const std::vector<std::string>& args, ProcessRunner& runner) {
  auto exe = ExecutablePath();
  if (!exe) return FailWrap(exe.error(), "get executable path");
  std::vector<std::string> argv{"pkexec"};
  // pkexec starts the program with a clean environment; the data directory
  // must stay the one this user meant.
  if (std::string pd = platform::GetEnv("PROGRAMDATA"); !pd.empty()) {
    argv.push_back("/usr/bin/env");
    argv.push_back("PROGRAMDATA=" + pd);
  }
  argv.push_back(*exe);
  argv.insert(argv.end(), args.begin(), args.end());
  auto code = runner.RunAttached(argv);
  if (!code) return FailWrap(code.error(), "relaunch elevated");
  if (*code == pkexecDismissed || *code == pkexecNotAuthorized) return Fail(ErrElevationDeclined());
  // Any other code is the elevated copy's own, which has told the user its outcome.
  return {};
}

}  // namespace tandril::service
