/*
 * Prints the usage text on standard output and returns 0, which Main passes on as its own result.
 * The list is kept by hand: nothing ties it to the switches Main compares, so a switch added or
 * renamed there has to be changed here as well.
 */
#include <cstdio>

#include "app/modes.h"

namespace tandril::app {

int runHelp() {
  // The text is itself the printf format, with no arguments after it, so a percent sign in it
  // would have to be doubled.
  std::printf(
      "Usage: tandril [SWITCH]\n"
      "\n"
      "Without a switch Tandril starts the desktop application (the setup wizard\n"
      "on a first start); started by the service manager it runs the sync service.\n"
      "Only the first argument is read as a switch.\n"
      "\n"
      "  --install                  install the Tandril service\n"
      "  --uninstall                remove the Tandril service\n"
      "  --restart [--quiet]        restart the Tandril service\n"
      "  --version                  print the version and build information\n"
      "  --factory-reset [--quiet]  remove all configuration and local state\n"
      "  --settings                 open the settings window\n"
      "  --resync [TENANT]          open the date-range resync window\n"
      "  --update-nag               open the update prompt\n"
      "  --gl-probe                 open the graphics check window (used at start-up)\n"
      "  --service                  run the sync service in the foreground\n"
      "  --protect                  protect a secret read from standard input for config.yaml\n"
      "  --status                   print each tenant's sync status\n"
      "  --help                     print this help\n");
  return 0;
}

}  // namespace tandril::app
