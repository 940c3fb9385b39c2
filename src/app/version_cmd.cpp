/*
 * Prints the build's identity and update switches, then returns 0. The bare version has the first
 * line to itself, so a script can read it without stripping a label.
 */
#include <cstdio>

#include "app/modes.h"
#include "version/version.h"

namespace tandril::app {

int runVersion() {
  std::printf("%s\n", version::Version);
  std::printf("commit:      %s\n", version::GitCommit);
  std::printf("built:       %s\n", version::BuildTime);
  std::printf("self-update: %s\n", version::SelfUpdateDisabled() ? "disabled" : "enabled");
  std::printf("loopback update hosts: %s\n",
              version::LoopbackUpdateHostsAllowed() ? "PERMITTED (development build, do not ship)" : "refused");
  return 0;
}

}  // namespace tandril::app
