// Failed master-data loading steps. A tenant starts even when some master data
// could not be read; the failures are gathered into one error that names what the
// orders will lack, with an operator-facing summary for the start-up status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace tandril::transform {

// Progress of the loading: an activity alone (done and total both 0) or a count.
using LookupProgress = std::function<void(std::string_view activity, int64_t done, int64_t total)>;

// Time limit of one master-data call.
inline constexpr std::chrono::seconds lookupStepTimeout{60};

struct LookupStepFailure {
  std::string Step;         // "payment methods"
  std::string Consequence;  // "payment method names"
  tandril::Error Err;
};

// The failed steps of one LoadLookups, in step order. Carried as the detail of an
// Error (see AsError) so that As<LookupStepError> finds it and Is sees every cause.
class LookupStepError {
 public:
  std::vector<LookupStepFailure> Failures;

  // "master data incomplete: categories: <cause>; customers: <cause>"
  std::string Error() const;
  // The causes in step order.
  std::vector<tandril::Error> Unwrap() const;
  // The step names in order.
  std::vector<std::string> Steps() const;
  // What the operator sees at start-up; empty without failures.
  std::string OperatorMessage() const;

  // The error value: message Error(), this record as detail, the causes joined.
  tandril::Error AsError() const;
};

// OperatorMessage of an error that may be absent or of another kind: the empty
// text unless it carries a LookupStepError.
std::string OperatorMessage(const std::optional<tandril::Error>& err);

// Runs one master-data call: announces the activity, gives the call a child
// context limited to `timeout` and releases it afterwards.
template <typename Call>
auto runLookupStep(const Context& ctx, const LookupProgress& progress, std::string_view activity,
                   Context::Clock::duration timeout, Call&& call) {
  if (progress) progress(activity, 0, 0);
  auto [child, cancel] = WithTimeout(ctx, timeout);
  ScopedCancel release(std::move(cancel));
  return call(child);
}

// After a successful step that counts, the activity once more with its count as
// a plain activity text ("Loading categories (412)"); only for a count above 0.
void sayCount(const LookupProgress& progress, std::string_view activity, int64_t count);

}  // namespace tandril::transform
