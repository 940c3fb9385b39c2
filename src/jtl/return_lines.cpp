#include <atomic>

#include "core/task_group.h"
#include "jtl/client.h"

namespace tandril::jtl {

std::vector<Result<std::vector<ReturnLineItem>>> Client::GetReturnLineItemsConcurrent(
    const Context& ctx, const std::vector<int64_t>& returnIDs, int concurrency) const {
  const size_t total = returnIDs.size();
  std::vector<Result<std::vector<ReturnLineItem>>> out(total);
  if (total == 0) return out;
  const int limit = concurrency == 0 ? 1 : concurrency;
  const int workers = limit < 0 ? static_cast<int>(total) : std::min<int>(limit, static_cast<int>(total));

  // Workers take the next return in list order until none is left, so every slot is
  // written, each by one worker only. Failures are kept per return and never cancel
  // the group: a return that cannot be read only leaves out that return.
  std::atomic<size_t> next{0};
  {
    TaskGroup group(ctx, workers);
    for (int w = 0; w < workers; ++w) {
      group.Go([&](const Context& gctx) -> Status {
        for (size_t i = next++; i < total; i = next++) {
          if (auto err = gctx.Err()) {
            out[i] = std::unexpected(*err);
            continue;
          }
          out[i] = GetReturnLineItems(gctx, returnIDs[i]);
        }
        return {};
      });
    }
    (void)group.Wait();
  }
  return out;
}

}  // namespace tandril::jtl
