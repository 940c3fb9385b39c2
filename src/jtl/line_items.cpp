#include <atomic>
#include <mutex>

#include "core/task_group.h"
#include "jtl/client.h"

namespace tandril::jtl {

Status Client::GetLineItemsConcurrentProgress(const Context& ctx, const std::vector<int64_t>& orderIDs, int concurrency,
                                              const std::function<void(int, int)>& onFetched,
                                              LineItemsByOrder& out) const {
  out.clear();
  if (orderIDs.empty()) return {};
  const int total = static_cast<int>(orderIDs.size());
  // A limit of 0 would admit nobody; run one at a time instead.
  const int limit = concurrency == 0 ? 1 : concurrency;
  const int workers = limit < 0 ? total : std::min(limit, total);

  // Each worker takes the next id in list order, so at most `workers` requests
  // run at once without a thread per id.
  std::mutex mu;
  std::atomic<size_t> next{0};
  std::atomic<int> finished{0};
  TaskGroup group(ctx, workers);
  for (int w = 0; w < workers; ++w) {
    group.Go([&](const Context& gctx) -> Status {
      for (size_t i = next++; i < orderIDs.size(); i = next++) {
        if (auto err = gctx.Err()) return std::unexpected(*err);
        const int64_t id = orderIDs[i];
        auto items = GetLineItems(gctx, id);
        if (!items) return std::unexpected(items.error());
        int done;
        {
          std::lock_guard lk(mu);
          out.insert_or_assign(id, std::move(*items));
          done = static_cast<int>(out.size());
        }
        ++finished;
        if (onFetched) onFetched(done, total);
      }
      return {};
    });
  }
  auto st = group.Wait();
  if (!st) return st;
  // Workers that never started (the caller's context ended first) leave ids undone.
  if (finished.load() < total) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    return Fail("line items: not every order was fetched");
  }
  return {};
}

}  // namespace tandril::jtl
