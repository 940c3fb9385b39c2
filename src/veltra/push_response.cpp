/*
 * Reads Veltra's answer to a push and divides the pushed batch by it. ParsePushResponse brings
 * both forms of an error into PushError; Outcome then ties each error to an order by the position
 * in its key or, where that gives none, by id or order number. An order counts as accepted only
 * when it has no error and is listed as successful.
 */
#include "veltra/push_response.h"

#include <fmt/format.h>

#include <charconv>
#include <unordered_set>

#include "core/json_read.h"

namespace tandril::veltra {

int PushError::BatchIndex() const {
  std::string_view head = Key;
  if (auto dot = head.find('.'); dot != std::string_view::npos) head = head.substr(0, dot);
  if (head.empty()) return -1;
  // The whole part must be the number: "3x" and " 3" are no positions.
  int n = 0;
  // A number too large for int sets ec and also gives -1, as does a key like "customer.id" that
  // starts with no number.
  auto [p, ec] = std::from_chars(head.data(), head.data() + head.size(), n);
  if (ec != std::errc() || p != head.data() + head.size() || n < 0) return -1;
  return n;
}

// Splits at the first ": ", so later ones stay in the message. Without a separator the whole text
// serves as key and message.
PushError PushErrorFromString(std::string_view s) {
  PushError e;
  if (auto sep = s.find(": "); sep != std::string_view::npos) {
    e.Key = std::string(s.substr(0, sep));
    e.Message = std::string(s.substr(sep + 2));
  } else {
    e.Key = std::string(s);
    e.Message = std::string(s);
  }
  // With the prefix left on, BatchIndex would see "items" as the first part and return -1.
  if (e.Key.starts_with("items.")) e.Key.erase(0, 6);
  return e;
}

namespace {

using jsonread::json;

Status readPushError(const json& j, PushError& e) {
  if (j.is_string()) {
    e = PushErrorFromString(j.get_ref<const std::string&>());
    return {};
  }
  if (!j.is_object() && !j.is_null())
    return Fail(fmt::format("push error: expected a string or an object, got {}", j.type_name()));
  jsonread::Reader r(j, "push error");
  r.Str("id", e.ID);
  r.Str("key", e.Key);
  r.Str("message", e.Message);
  // Kept as JSON text, so a string value retains its quotes; null counts as no value.
  if (const json* v = r.Raw("value"); v && !v->is_null()) e.Value = v->dump();
  return r.Done();
}

}  // namespace

Result<PushResponse> ParsePushResponse(std::string_view body) {
  auto j = jsonread::Parse(body);
  if (!j) return Fail(j.error());
  if (!j->is_object() && !j->is_null())
    return Fail(fmt::format("push response: expected an object, got {}", j->type_name()));
  PushResponse resp;
  jsonread::Reader r(*j, "push response");
  r.Str("status", resp.Status);
  if (const json* errs = r.Array("errors")) {
    resp.Errors.reserve(errs->size());
    for (const auto& e : *errs) {
      PushError pe;
      if (auto st = readPushError(e, pe); !st) return Fail(st.error());
      resp.Errors.push_back(std::move(pe));
    }
  }
  r.StrList("failedOrderIds", resp.FailedOrderIDs);
  r.StrList("successfulOrderIds", resp.SuccessfulOrderIDs);
  if (auto st = r.Done(); !st) return Fail(st.error());
  return resp;
}

BatchOutcome PushResponse::Outcome(const std::vector<OrderV2>& batch) const {
  const int n = static_cast<int>(batch.size());
  std::vector<std::vector<const PushError*>> byIndex(batch.size());
  std::vector<const PushError*> unindexed;
  for (const auto& e : Errors) {
    int i = e.BatchIndex();
    // A position outside the batch is treated like none: with 3 orders, key "7.id" can only match
    // through the error's ID.
    if (i >= 0 && i < n)
      byIndex[i].push_back(&e);
    else
      unindexed.push_back(&e);
  }
  std::unordered_set<std::string_view> succeeded(SuccessfulOrderIDs.begin(), SuccessfulOrderIDs.end());
  std::unordered_set<std::string_view> failed(FailedOrderIDs.begin(), FailedOrderIDs.end());
  // An order without a number is looked up by id alone, so an empty entry in the list cannot match
  // its empty number.
  auto listed = [](const std::unordered_set<std::string_view>& set, const OrderV2& o) {
    return (!o.OrderNumber.empty() && set.contains(o.OrderNumber)) || set.contains(o.ID);
  };

  BatchOutcome out;
  for (int i = 0; i < n; ++i) {
    const OrderV2& o = batch[i];
    std::vector<PushError> errs;
    for (const PushError* e : byIndex[i]) errs.push_back(*e);
    for (const PushError* e : unindexed)
      if (!e->ID.empty() && (e->ID == o.OrderNumber || e->ID == o.ID)) errs.push_back(*e);

    // Errors outweigh the success list: an order named in both is refused.
    if (errs.empty() && listed(succeeded, o)) {
      out.Accepted.push_back(o);
      continue;
    }
    if (errs.empty() && listed(failed, o))
      errs.push_back(PushError{.ID = o.OrderNumber,
                               .Key = "",
                               .Message = "listed as failed by Veltra without a reason",
                               .Value = std::nullopt});
    out.Refused.push_back(o);
    // Keyed by id, so of two refused orders sharing one id the later one's reasons remain.
    out.Reasons[o.ID] = std::move(errs);
  }
  return out;
}

}  // namespace tandril::veltra
