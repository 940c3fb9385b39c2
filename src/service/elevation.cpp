#include "service/elevation.h"

#include "service/control.h"

namespace tandril::service {

Status RelaunchElevated(const std::vector<std::string>& args) {
  return RelaunchElevated(args, platform::SystemProcessRunner());
}

Status RelaunchElevated(const std::vector<std::string>& args, platform::ProcessRunner& runner) {
  auto exe = runner.ExecutablePath();
  if (!exe) return FailWrap(exe.error(), "get executable path");
  std::vector<std::string> argv{*exe};
  argv.insert(argv.end(), args.begin(), args.end());
  auto code = runner.RunElevated(argv);
  if (!code && platform::IsElevationCancelled(code.error())) return Fail(ErrElevationDeclined());
  if (!code) return FailWrap(code.error(), "relaunch elevated");
  // Any other code is the elevated copy's own, which has told the user its outcome.
  return {};
}

}  // namespace tandril::service
