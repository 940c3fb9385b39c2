#include <cstdio>

#include "app/modes.h"
#include "service/control.h"
#include "service/host.h"

namespace tandril::app {

// Only the service control manager can tell whether it started this process:
// connecting to it fails at once (1063) when it did not.
int runModeDispatch() {
  auto code = service::DispatchService(service::serviceName, [] { return runAsService(); });
  if (code) return *code;
  if (service::IsNotStartedAsService(code.error())) return runAsInteractive();
  std::fprintf(stderr, "tandril: %s\n", code.error().Message().c_str());
  return 1;
}

}  // namespace tandril::app
