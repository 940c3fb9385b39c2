// Recovery of the orders Veltra refused, once their cause is fixed: every order
// set aside in the retry queue is read again from JTL-Wawi, mapped afresh and
// sent once more; an entry is cleared when all its orders are dealt with.
#include "sync/recovery.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "jtl/errors.h"
#include "logging/log.h"
#include "sync/engine.h"
#include "transform/map_order.h"
#include "veltra/errors.h"
#include "veltra/order_json.h"

namespace tandril::sync {

namespace {

constexpr const char* notConfirmed = "not confirmed by Veltra";

}  // namespace

std::vector<int64_t> jtlOrderIDsOf(const std::vector<veltra::OrderV2>& orders, std::string_view idPrefix) {
  std::vector<int64_t> ids;
  ids.reserve(orders.size());
  for (const auto& o : orders) {
    std::string_view rest = o.ID;
    if (rest.starts_with(idPrefix)) rest.remove_prefix(idPrefix.size());
    int64_t id = 0;
    const char* end = rest.data() + rest.size();
    auto parsed = std::from_chars(rest.data(), end, id);
    if (rest.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
      log::Debug("could not recover the JTL id from a Veltra order id", {{"veltraId", o.ID}});
      continue;
    }
    ids.push_back(id);
  }
  return ids;
}

Result<int64_t> Engine::recoverRefusedOrders(const Context& ctx) {
  auto entries = retryQueue_.GivenUp(ctx, ordersSource);
  if (!entries) return FailWrap(entries.error(), "list set-aside orders");
  if (entries->empty()) {
    log::Info("no set-aside orders to recover");
    return 0;
  }

  // Ids in entry order (an id named by two entries appears twice); the later
  // entry owns a shared id, so the earlier one is cleared in its favour.
  std::vector<int64_t> ids;
  std::map<int64_t, size_t> owner;
  std::vector<bool> namesOrders(entries->size(), false);
  for (size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    std::vector<int64_t> own = entry.JTLOrderIDs;
    if (own.empty()) {
      // Entries of earlier versions carry no ids: take them from the payload.
      auto payload = veltra::ParseOrders(entry.Payload);
      if (payload)
        own = jtlOrderIDsOf(*payload, lookups_->IDPrefix);
      else
        log::Warn("could not read a set-aside payload to recover its order ids",
                  {{"entryId", entry.ID}, {"err", payload.error()}});
    }
    for (int64_t id : own) {
      ids.push_back(id);
      owner[id] = i;
    }
    namesOrders[i] = !own.empty();
  }
  log::Info("recovering orders Veltra refused", {{"entries", entries->size()}, {"orders", ids.size()}});
  if (ids.empty()) {
    log::Warn("set-aside orders carry no JTL ids and cannot be recovered individually",
              {{"entries", entries->size()}, {"action", "use Re-export: full refresh from JTL"}});
    return 0;
  }

  std::vector<int64_t> unresolved(entries->size(), 0);
  for (int64_t id : ids) unresolved[owner[id]]++;

  progressReset reset{*this};
  std::vector<jtl::SalesOrder> collected;
  {
    auto tracker =
        newProgressTracker(*this, "Re-reading refused orders from JTL", static_cast<int64_t>(ids.size()), *clock_);
    for (int64_t id : ids) {
      auto order = jtl_->GetOrder(ctx, id);
      if (!order && Is(order.error(), jtl::ErrOrderNotFound())) {
        log::Info("refused order no longer exists in JTL, dropping it", {{"jtlOrderId", id}});
        unresolved[owner[id]]--;
      } else if (!order) {
        log::Warn("could not re-read a refused order from JTL", {{"jtlOrderId", id}, {"err", order.error()}});
        // A shutdown fails every further read: stop rather than report a recovery.
        if (auto err = ctx.Err()) {
          Done(tracker.get());
          return Fail(*err);
        }
      } else if (keepOrdersFromFloor({*order}, "recover_refused").empty()) {
        log::Info("refused order is before the earliest order date, dropping it", {{"jtlOrderId", id}});
        unresolved[owner[id]]--;
      } else {
        collected.push_back(std::move(*order));
      }
      Advance(tracker.get(), 1);
    }
    Done(tracker.get());
  }

  int64_t accepted = 0;
  if (!collected.empty()) {
    std::vector<int64_t> orderIDs;
    orderIDs.reserve(collected.size());
    for (const auto& o : collected) orderIDs.push_back(o.ID);
    jtl::LineItemsByOrder lines;
    {
      auto tracker =
          newProgressTracker(*this, "Re-reading line items", static_cast<int64_t>(collected.size()), *clock_);
      auto fetched = jtl_->GetLineItemsConcurrentProgress(
          ctx, orderIDs, cfg_.Sync.LineItemConcurrency, [&](int, int) { Advance(tracker.get(), 1); }, lines);
      Done(tracker.get());
      if (!fetched) return FailWrap(fetched.error(), "re-read line items for refused orders");
    }

    // Mapped afresh but not enriched; the stored fingerprints and payloads stay
    // as they are, so the change detection is not told the order was sent.
    lookups_->EnsureSalesChannels(ctx, jtl_.get(), collected);
    auto refunds = fetchReturns(ctx);
    auto mapped = transform::MapOrders(collected, lines, refunds, *lookups_);

    // Veltra id of every order refused again -> the reason shown.
    std::map<std::string, std::string> refusedReasons;
    {
      auto tracker =
          newProgressTracker(*this, "Sending recovered orders to Veltra", static_cast<int64_t>(mapped.size()), *clock_);
      // One request normally; more than a request may carry are sent in parts.
      for (size_t start = 0; start < mapped.size(); start += maxOrdersPerPush) {
        std::vector<veltra::OrderV2> part(mapped.begin() + start,
                                          mapped.begin() + std::min(mapped.size(), start + maxOrdersPerPush));
        // Queued while in flight, so a stop before Veltra answers still sends the
        // recovered orders after the restart; the set-aside entries are cleared
        // only once Veltra has answered.
        auto journal = journalBatches(ctx, {part}, {});
        if (!journal) {
          Done(tracker.get());
          return FailWrap(journal.error(), "push recovered orders");
        }
        const int64_t entry = journal->front();
        auto resp = veltra_->PushOrders(ctx, part);
        // Orders refused again or not sent stay in their set-aside entries.
        settleInFlight(
            entry, [&](const Context& c) { return retryQueue_.Drop(c, entry); },
            "failed to clear a sent batch from the retry queue");
        if (resp) {
          accepted += static_cast<int64_t>(part.size());
          continue;
        }
        const auto* partial = As<veltra::PartialSuccessError>(resp.error());
        if (!partial) {
          Done(tracker.get());
          return FailWrap(resp.error(), "push recovered orders");
        }
        auto outcome = partial->Response.Outcome(part);
        accepted += static_cast<int64_t>(outcome.Accepted.size());
        recordRefusals(validationErrs_, partial->Response.Errors, outcome.Accepted, outcome.Refused, outcome.Reasons);
        for (const auto& r : outcome.Refused) {
          auto it = outcome.Reasons.find(r.ID);
          refusedReasons[r.ID] =
              it != outcome.Reasons.end() && !it->second.empty() ? it->second.front().Message : notConfirmed;
        }
      }
      Advance(tracker.get(), static_cast<int64_t>(mapped.size()));
      Done(tracker.get());
    }

    for (size_t i = 0; i < mapped.size(); ++i) {
      const int64_t id = collected[i].ID;
      if (auto it = refusedReasons.find(mapped[i].ID); it != refusedReasons.end()) {
        log::Warn("recovered order refused again by Veltra",
                  {{"jtlOrderId", id}, {"veltraOrderId", mapped[i].ID}, {"reason", it->second}});
        continue;
      }
      log::Info("recovered order accepted by Veltra", {{"jtlOrderId", id}, {"veltraOrderId", mapped[i].ID}});
      unresolved[owner[id]]--;
    }
  }

  // Entries that named no order stay set aside: nothing here can resolve them.
  int64_t cleared = 0;
  for (size_t i = 0; i < entries->size(); ++i) {
    if (!namesOrders[i] || unresolved[i] >= 1) continue;
    const int64_t entryID = (*entries)[i].ID;
    if (auto st = retryQueue_.Drop(ctx, entryID); !st) {
      log::Warn("could not clear a recovered retry entry", {{"id", entryID}, {"err", st.error()}});
      continue;
    }
    cleared++;
  }
  publishProgress(std::nullopt);
  log::Info("recovery finished", {{"accepted", accepted},
                                  {"entriesCleared", cleared},
                                  {"entriesLeft", static_cast<int64_t>(entries->size()) - cleared}});
  return accepted;
}

}  // namespace tandril::sync
