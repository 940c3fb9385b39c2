#include "sync/retry_processor.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "store/sqlite_error.h"
#include "sync/floor.h"
#include "sync/recovery.h"
#include "veltra/errors.h"
#include "veltra/order_json.h"
#include "version/version.h"

namespace tandril::sync {

Result<bool> processRetries(const Context& ctx, const RetryDeps& deps) {
  auto entry = deps.queue.DequeueNext(ctx, "orders");
  if (!entry) {
    if (Is(entry.error(), store::ErrNoRows())) return false;
    return std::unexpected(entry.error());  // the queue says "dequeue retry" itself
  }
  const int64_t id = entry->ID;
  log::Info("processing retry entry", {{"id", id}, {"attempts", entry->Attempts}});

  auto orders = veltra::ParseOrders(entry->Payload);
  if (!orders) {
    (void)deps.queue.MarkFailed(ctx, id, fmt::format("unmarshal error: {}", orders.error().Message()));
    return true;
  }
  auto batch = keepPayloadsFromFloor(std::move(*orders), deps.earliestOrderDate);
  if (batch.empty()) {
    (void)deps.queue.MarkSuccess(ctx, id);
    log::Info("retry entry only held orders before the earliest order date, retired", {{"id", id}});
    return true;
  }

  Status pushed = deps.push(ctx, batch);
  if (pushed) {
    (void)deps.queue.MarkSuccess(ctx, id);
    log::Info("retry succeeded", {{"id", id}, {"orders", batch.size()}});
    return true;
  }
  const Error& err = pushed.error();
  if (const auto* partial = As<veltra::PartialSuccessError>(err)) {
    auto outcome = partial->Response.Outcome(batch);
    if (outcome.Refused.empty()) {
      (void)deps.queue.MarkSuccess(ctx, id);
      log::Info("retry succeeded", {{"id", id}, {"orders", batch.size()}});
      return true;
    }
    if (entry->MaxAttempts > 0) {
      (void)deps.queue.MarkPartialFailure(ctx, id, outcome.Refused, err.Message());
    } else {
      // A batch that failed on the way and is now refused: the same bytes will be
      // refused again, so it gets the attempt limit of refused orders and is then
      // set aside for the operator instead of being retried for ever.
      (void)deps.queue.MarkRefused(ctx, "orders", id, outcome.Refused, version::Version,
                                   jtlOrderIDsOf(outcome.Refused, deps.idPrefix));
    }
    recordRefusals(deps.validationErrs, partial->Response.Errors, outcome.Accepted, outcome.Refused, outcome.Reasons);
    log::Warn("retry still refused by Veltra",
              {{"id", id}, {"refused", outcome.Refused.size()}, {"accepted", outcome.Accepted.size()}});
    return true;
  }
  (void)deps.queue.MarkFailed(ctx, id, err.Message());
  log::Warn("retry failed", {{"id", id}, {"error", err.Message()}});
  return true;
}

}  // namespace tandril::sync
