// A service for the lifecycle tests under Wine: the real handler and Windows
// service runner with an engine that only waits for its cancellation. With
// "--print-args" it prints its arguments as the C runtime split them, one per
// line, for the command-line quoting tests.
#include <windows.h>

#include <cstdio>

#include "service/host.h"
#include "service/sync_service.h"

namespace {

class waitingRunner final : public tandril::service::EngineRunner {
 public:
  tandril::Status Run(const tandril::Context& ctx) override { return ctx.Sleep(std::chrono::hours(24)); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--print-args") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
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
