// The platform's service runner: hands the handler its change requests and
// reports its states to the service manager. On Linux the service runs in the
// foreground (the systemd unit starts "tandril --service"); SIGTERM and SIGINT
// are stop requests.
#pragma once

#include <functional>

#include "core/error.h"
#include "service/sync_service.h"

namespace tandril::service {

// Keeps the stop signals away from every thread started afterwards, so that the
// runner receives them as requests. Call before starting any thread.
void PrepareServiceProcess();

// Runs the handler until the service has stopped; returns its exit code. On
// Windows, called from the body of DispatchService, it serves the service that
// the dispatch connected.
Result<ExecuteResult> RunService(const char* name, SyncService& svc);

// Windows: connects this process to the service control manager. When the
// manager started it, `body` runs as the service (it loads what it needs and
// calls RunService) and DispatchService returns body's exit code once the
// service has stopped; a body that returns without running the handler is
// reported stopped with its exit code. A process the manager did not start gets
// an error for which IsNotStartedAsService holds, at once. Windows only: on
// Linux systemd starts "tandril --service".
Result<int> DispatchService(const char* name, const std::function<int()>& body);

// The process was not started by the service control manager (Windows error 1063).
bool IsNotStartedAsService(const Error& err);

}  // namespace tandril::service
