#include <cstdio>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "app/modes.h"
#include "app/service_cmds.h"
#include "service/factory_reset.h"

namespace tandril::app {

int Main(const std::vector<std::string>& args) {
  // Only the first argument is a switch, compared exactly.
  const std::string first = args.empty() ? std::string() : args[0];
  // "--quiet" counts anywhere after the first argument.
  bool quiet = false;
  for (size_t i = 1; i < args.size(); ++i) quiet = quiet || args[i] == "--quiet";
  useDesktopMessageBoxes();
  if (first == "--install") return runInstall();
  if (first == "--uninstall") return runUninstall();
  if (first == "--restart") return runRestart(quiet);
  if (first == "--version") return runVersion();
  if (first == "--factory-reset") return service::runFactoryReset(quiet);
  if (first == "--gl-probe" || first == "--settings" || first == "--resync" || first == "--update-nag")
    return runDesktopSwitch(args);
  // Additions for headless servers.
  if (first == "--service") return runAsService();
  if (first == "--protect") return runProtect();
  if (first == "--status") return runStatus();
  if (first == "--help") return runHelp();
  // Anything else is no switch: the mode dispatch.
  return runModeDispatch();
}

}  // namespace tandril::app
