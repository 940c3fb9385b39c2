// Handles one due retry entry: re-sends it, narrows it to the orders Veltra
// still refuses, or schedules the next attempt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "sync/retry_queue.h"
#include "sync/validation_errors.h"
#include "veltra/order.h"

namespace tandril::sync {

// Sends one batch in one request. Success means Veltra took every order; an
// error carrying veltra::PartialSuccessError means it refused some.
using PushFunc = std::function<Status(const Context&, const std::vector<veltra::OrderV2>&)>;

struct RetryDeps {
  RetryQueue& queue;
  ValidationErrorBuffer& validationErrs;
  PushFunc push;
  std::optional<Time> earliestOrderDate;  // orders before it are never sent
  std::string idPrefix;                   // the tenant's, to trace refused orders to their JTL ids
};

// Handles at most one due "orders" entry. True when one was handled. Failures
// of the mark operations are not reported further: the entry stays as it was
// and comes again when due.
Result<bool> processRetries(const Context& ctx, const RetryDeps& deps);

}  // namespace tandril::sync
