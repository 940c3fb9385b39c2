#include "app/modes.h"

namespace tandril::app {

// systemd starts the service with --service, so a start without it is interactive.
int runModeDispatch() { return runAsInteractive(); }

}  // namespace tandril::app
