/*
 * Keeps a bounded list of recent refusals and writes the same refusals to the log. Both free
 * functions hand a batch's errors to the buffer first and log afterwards, so the mutex is held
 * just while the list changes and never during logging. recordRefusals works on a copy of the
 * errors, because it fills in missing order ids before they are stored. Readers get a copy of the
 * list from snapshot, which later records leave untouched.
 */
#include "sync/validation_errors.h"

#include <algorithm>

#include "logging/log.h"

namespace tandril::sync {

void ValidationErrorBuffer::record(const std::vector<veltra::PushError>& errors) {
  if (errors.empty()) return;
  std::lock_guard lock(mu_);
  for (const auto& e : errors) errs_.push_back(ValidationError{e.ID, e.Key, e.Message});
  // The whole batch is appended before the oldest entries are cut: 48 stored plus 5 new makes 53,
  // so the first 3 go. A batch of 60 leaves just its own last 50.
  if (errs_.size() > maxValidationErrors)
    errs_.erase(errs_.begin(), errs_.begin() + static_cast<std::ptrdiff_t>(errs_.size() - maxValidationErrors));
}

std::vector<ValidationError> ValidationErrorBuffer::snapshot() const {
  std::lock_guard lock(mu_);
  return errs_;
}

void recordRefusals(ValidationErrorBuffer& buffer, const std::vector<veltra::PushError>& errors,
                    const std::vector<veltra::OrderV2>& /*accepted*/, const std::vector<veltra::OrderV2>& refused,
                    const std::map<std::string, std::vector<veltra::PushError>>& reasons) {
  // String errors ("items.3.customer.id: must not be empty") name no order: the
  // one their batch position points at is named instead, by its Veltra id as
  // in the log record below, so the operator can tell which order was refused.
  std::vector<veltra::PushError> named = errors;
  for (auto& e : named) {
    if (!e.ID.empty()) continue;
    for (const auto& order : refused) {
      auto it = reasons.find(order.ID);
      // The comparison runs while the id is still empty, so a reason stored without an id can
      // match. The first refused order holding an equal error gives its id; an error that no order
      // holds keeps its empty id.
      if (it != reasons.end() && std::ranges::find(it->second, e) != it->second.end()) {
        e.ID = order.ID;
        break;
      }
    }
  }
  buffer.record(named);
  for (const auto& order : refused) {
    auto it = reasons.find(order.ID);
    // A missing entry and an empty list of reasons mean the same here.
    if (it == reasons.end() || it->second.empty()) {
      log::Warn("veltra did not confirm an order, it will be retried",
                {{"veltraOrderId", order.ID}, {"orderNumber", order.OrderNumber}, {"orderName", order.OrderName}});
      continue;
    }
    for (const auto& reason : it->second) {
      log::Warn("veltra rejected an order", {{"veltraOrderId", order.ID},
                                             {"orderNumber", order.OrderNumber},
                                             {"orderName", order.OrderName},
                                             {"field", reason.Key},
                                             {"reason", reason.Message}});
    }
  }
}

void recordValidationErrors(ValidationErrorBuffer& buffer, const std::vector<veltra::PushError>& errors) {
  buffer.record(errors);
  for (const auto& e : errors)
    log::Warn("veltra rejected an order", {{"orderId", e.ID}, {"field", e.Key}, {"reason", e.Message}});
}

}  // namespace tandril::sync
