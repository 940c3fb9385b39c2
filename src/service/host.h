// The platform's service runner: hands the handler its change requests and
// reports its states to the service manager. On Linux the service runs in the
// foreground (the systemd unit starts "tandril --service"); SIGTERM and SIGINT
// are stop requests.
#pragma once

#include "core/error.h"
#include "service/sync_service.h"

namespace tandril::service {

// Keeps the stop signals away from every thread started afterwards, so that the
// runner receives them as requests. Call before starting any thread.
void PrepareServiceProcess();

// Runs the handler until the service has stopped; returns its exit code.
Result<ExecuteResult> RunService(const char* name, SyncService& svc);

}  // namespace tandril::service
