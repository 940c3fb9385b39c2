#include <cstdio>
#include <string>
#include <vector>

#include "app/modes.h"
#include "app/service_cmds.h"
#include "service/factory_reset.h"

namespace tandril::app {

namespace {

// Switches whose work is not part of this build say so and fail; they never
// pretend to have done it.
int unavailable(const std::string& sw, const char* what) {
  std::fprintf(stderr, "tandril: %s is not available in this build (%s)\n", sw.c_str(), what);
  return 1;
}

}  // namespace

int Main(const std::vector<std::string>& args) {
  // Only the first argument is a switch, compared exactly.
  const std::string first = args.empty() ? std::string() : args[0];
  // "--quiet" counts anywhere after the first argument.
  bool quiet = false;
  for (size_t i = 1; i < args.size(); ++i) quiet = quiet || args[i] == "--quiet";
  if (first == "--install") return runInstall();
  if (first == "--uninstall") return runUninstall();
  if (first == "--restart") return runRestart(quiet);
  if (first == "--version") return runVersion();
  if (first == "--factory-reset") return service::runFactoryReset(quiet);
  if (first == "--gl-probe" || first == "--settings" || first == "--resync" || first == "--update-nag")
    return unavailable(first, "the desktop side is not part of this build");
  // Additions for headless servers.
  if (first == "--service") return runAsService();
  if (first == "--protect") return runProtect();
  if (first == "--status") return runStatus();
  // Anything else is no switch: the mode dispatch. On Linux the service is
  // started with --service, so a start without it is interactive.
  return runAsInteractive();
}

int runAsInteractive() {
  std::fprintf(stderr,
               "tandril: the desktop application is not part of this build.\n"
               "Run \"tandril --service\" to run the sync service, or \"tandril --version\".\n");
  return 1;
}

}  // namespace tandril::app
