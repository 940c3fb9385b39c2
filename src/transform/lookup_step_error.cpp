/*
 * Turns the list of failed loading steps into texts and into one error value. AsError attaches the
 * whole record as the detail of that error, and the free OperatorMessage later gets it back by
 * type to produce the operator's summary.
 */
#include "transform/lookup_step_error.h"

#include <fmt/format.h>

namespace tandril::transform {

std::string LookupStepError::Error() const {
  std::string out = "master data incomplete: ";
  for (size_t i = 0; i < Failures.size(); ++i) {
    if (i) out += "; ";
    out += Failures[i].Step;
    out += ": ";
    out += Failures[i].Err.Message();
  }
  return out;
}

std::vector<tandril::Error> LookupStepError::Unwrap() const {
  std::vector<tandril::Error> out;
  out.reserve(Failures.size());
  for (const auto& f : Failures) out.push_back(f.Err);
  return out;
}

std::vector<std::string> LookupStepError::Steps() const {
  std::vector<std::string> out;
  out.reserve(Failures.size());
  for (const auto& f : Failures) out.push_back(f.Step);
  return out;
}

std::string LookupStepError::OperatorMessage() const {
  if (Failures.empty()) return {};
  // Only a single failure names its consequence; several are listed by step name alone.
  if (Failures.size() == 1)
    return fmt::format("JTL-Wawi stopped responding while loading {}. Continuing without {}.", Failures[0].Step,
                       Failures[0].Consequence);
  return fmt::format("JTL-Wawi stopped responding while loading {}. Continuing without those fields.",
                     fmt::join(Steps(), ", "));
}

tandril::Error LookupStepError::AsError() const { return tandril::Error::WithDetail(Error(), *this, Join(Unwrap())); }

std::string OperatorMessage(const std::optional<tandril::Error>& err) {
  if (!err) return {};
  // An error of another kind has no such detail and yields the empty text.
  const auto* steps = As<LookupStepError>(*err);
  return steps ? steps->OperatorMessage() : std::string();
}

void sayCount(const LookupProgress& progress, std::string_view activity, int64_t count) {
  // The progress callback is optional, and calling an empty std::function would throw.
  if (!progress || count <= 0) return;
  progress(fmt::format("{} ({})", activity, count), 0, 0);
}

}  // namespace tandril::transform
