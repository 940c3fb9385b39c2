#include <string>

#include "app/desktop.h"
#include "app/modes.h"

namespace tandril::app {

// Switches whose work is not part of this build say so and fail; they never
// pretend to have done it.
int runDesktopSwitch(const std::vector<std::string>& args) {
  tellNoDesktop(args[0] + " is not available in this build (the desktop side is not part of this build)\n");
  return 1;
}

void useDesktopMessageBoxes() {}

int runAsInteractive() {
  tellNoDesktop(std::string("the desktop application is not part of this build.\n") + noDesktopHint());
  return 1;
}

}  // namespace tandril::app
