// A service for the lifecycle tests under Wine: the real handler and Windows
// service runner with an engine that only waits for its cancellation. With
// "--print-args" it prints its arguments as the C runtime split them, one per
// line, for the command-line quoting tests. The dispatch tests start it with
// "--dispatch" (the handler run from a dispatched body, as tandril.exe does),
// "--body-exit N" (a body that fails before the handler runs) and
// "--engine-ends" (an engine that returns on its own). "--instance NAME" takes
// the single-instance lock NAME and exits with 0 when it was first, 3 when
// another process holds it, 4 when it could not be taken.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/single_instance.h"
#include "service/host.h"
#include "service/sync_service.h"

namespace {

class waitingRunner final : public tandril::service::EngineRunner {
 public:
  tandril::Status Run(const tandril::Context& ctx) override { return ctx.Sleep(std::chrono::hours(24)); }
};

class endingRunner final : public tandril::service::EngineRunner {
 public:
  tandril::Status Run(const tandril::Context&) override { return tandril::Fail("database is gone"); }
};

int exitCodeOf(const tandril::Result<tandril::service::ExecuteResult>& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Message().c_str());
    return 1;
  }
  return static_cast<int>(r->exitCode);
}

int dispatched(const std::function<int()>& body) {
  auto r = tandril::service::DispatchService("Tandril", body);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Message().c_str());
    return 1;
  }
  return *r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--print-args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--instance" && argc > 2) {
    auto s = tandril::platform::AcquireSingleInstance(argv[2]);
    if (s.error) std::fprintf(stderr, "%s\n", s.error->Message().c_str());
    return s.error ? 4 : s.first ? 0 : 3;
  }
  if (mode == "--dispatch") {
    return dispatched([] {
      waitingRunner runner;
      tandril::service::SyncService svc(runner);
      return exitCodeOf(tandril::service::RunService("Tandril", svc));
    });
  }
  if (mode == "--body-exit" && argc > 2) {
    const int code = std::atoi(argv[2]);
    return dispatched([code] { return code; });
  }
  if (mode == "--engine-ends") {
    endingRunner runner;
    tandril::service::SyncService svc(runner);
    return exitCodeOf(tandril::service::RunService("Tandril", svc));
  }
  waitingRunner runner;
  tandril::service::SyncService svc(runner);
  auto r = tandril::service::RunService("Tandril", svc);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Message().c_str());
    return 1;
  }
  return static_cast<int>(r->exitCode);
}
