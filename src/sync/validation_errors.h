// The engine's record of recent Veltra validation errors, shown in the status file.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "datadir/status.h"
#include "veltra/order.h"
#include "veltra/push_response.h"

namespace tandril::sync {

using datadir::Progress;
using datadir::SyncStatus;
using datadir::ValidationError;

// How many recent validation errors the status file shows.
inline constexpr size_t maxValidationErrors = 50;

// Has its own lock: line-item fetch callbacks and status writes read it from other tasks.
class ValidationErrorBuffer {
 public:
  // Appends the errors and keeps the most recent 50, oldest first.
  void record(const std::vector<veltra::PushError>& errors);
  std::vector<ValidationError> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::vector<ValidationError> errs_;
};

// Records the errors of a partly refused batch and logs every refused order
// with its reasons (or as not confirmed when Veltra gave none). An error without
// an id that is one of a refused order's reasons is recorded with that order's id.
void recordRefusals(ValidationErrorBuffer& buffer, const std::vector<veltra::PushError>& errors,
                    const std::vector<veltra::OrderV2>& accepted, const std::vector<veltra::OrderV2>& refused,
                    const std::map<std::string, std::vector<veltra::PushError>>& reasons);

// Records and logs the validation errors of a batch that failed as a whole.
void recordValidationErrors(ValidationErrorBuffer& buffer, const std::vector<veltra::PushError>& errors);

}  // namespace tandril::sync
