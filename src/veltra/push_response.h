// Veltra's answer to a push and the split of a batch into accepted and refused
// orders.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "veltra/order.h"

namespace tandril::veltra {

// One validation error. Veltra sends it either as an object or as one string
// "key: message" (see ParsePushResponse).
struct PushError {
  std::string ID;   // the order it concerns (its id or its order number), may be empty
  std::string Key;  // path of the offending field, "3.customer.id"
  std::string Message;
  std::optional<std::string> Value;  // the offending value as JSON text, as Veltra sent it

  // Position in the batch named by the first part of Key ("3.customer.id" -> 3), or -1.
  int BatchIndex() const;

  bool operator==(const PushError&) const = default;
};

struct BatchOutcome;

struct PushResponse {
  std::string Status;  // Veltra's overall status word; not interpreted
  std::vector<PushError> Errors;
  std::vector<std::string> FailedOrderIDs;
  std::vector<std::string> SuccessfulOrderIDs;

  // Splits `batch` (the list that was pushed, in the same order) into accepted
  // and refused orders; every order ends up in exactly one of the two.
  BatchOutcome Outcome(const std::vector<OrderV2>& batch) const;

  bool operator==(const PushResponse&) const = default;
};

struct BatchOutcome {
  std::vector<OrderV2> Accepted;  // in batch order
  std::vector<OrderV2> Refused;   // in batch order
  // Refused order id -> its reasons; empty when Veltra listed it nowhere.
  std::map<std::string, std::vector<PushError>> Reasons;
};

// Reads a push answer: keys case-insensitive, missing lists empty; each error
// an object or a string.
Result<PushResponse> ParsePushResponse(std::string_view body);

// The string form of an error: "items.3.customer.id: must not be empty" gives
// key "3.customer.id" and message "must not be empty".
PushError PushErrorFromString(std::string_view s);

}  // namespace tandril::veltra
