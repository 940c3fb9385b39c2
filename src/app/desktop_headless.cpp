#include <cstdio>

#include "app/desktop.h"
#include "app/modes.h"

namespace tandril::app {

// Switches whose work is not part of this build say so and fail; they never
// pretend to have done it.
int runDesktopSwitch(const std::vector<std::string>& args) {
  std::fprintf(stderr, "tandril: %s is not available in this build (the desktop side is not part of this build)\n",
               args[0].c_str());
  return 1;
}

void useDesktopMessageBoxes() {}

int runAsInteractive() {
  std::fprintf(stderr,
               "tandril: the desktop application is not part of this build.\n"
               "Run \"tandril --service\" to run the sync service, or \"tandril --version\".\n");
  return 1;
}

}  // namespace tandril::app
