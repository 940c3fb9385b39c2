// Recovery of the orders Veltra refused, once their cause is fixed: every order
// set aside in the retry queue is read again from JTL-Wawi, mapped afresh and
// sent once more; an entry is cleared when all its orders are dealt with.
#include "sync/recovery.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "jtl/errors.h"
#include "logging/log.h"
#include "sync/engine.h"
#include "sync/order_facts.h"
#include "transform/enrich.h"
#include "transform/fingerprint.h"
#include "transform/map_order.h"
#include "veltra/errors.h"
#include "veltra/order_json.h"
#include "version/version.h"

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
  // entry owns a shared id, so the earlier one is cleared in its favour. The
  // payload last tried for each id is kept: an order deleted in JTL-Wawi since is
  // cancelled from it.
  std::vector<int64_t> ids;
  std::map<int64_t, size_t> owner;
  std::map<int64_t, veltra::OrderV2> lastTried;
  std::vector<bool> namesOrders(entries->size(), false);
  for (size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    std::vector<int64_t> own = entry.JTLOrderIDs;
    auto payload = veltra::ParseOrders(entry.Payload);
    if (payload) {
      for (const auto& o : *payload)
        if (auto one = jtlOrderIDsOf({o}, lookups_->IDPrefix); one.size() == 1) lastTried[one.front()] = o;
    }
    if (own.empty()) {
      // Entries of earlier versions carry no ids: take them from the payload.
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
  std::map<int64_t, int64_t> times;  // how often the list names an id
  for (int64_t id : ids) {
    unresolved[owner[id]]++;
    times[id]++;
  }
  auto resolve = [&](int64_t id) { unresolved[owner[id]] -= times[id]; };

  progressReset reset{*this};
  std::vector<jtl::SalesOrder> collected;
  std::vector<int64_t> gone;  // deleted in JTL-Wawi: sent as cancelled
  {
    auto tracker =
        newProgressTracker(*this, "Re-reading refused orders from JTL", static_cast<int64_t>(ids.size()), *clock_);
    std::set<int64_t> read;
    for (int64_t id : ids) {
      if (!read.insert(id).second) {
        Advance(tracker.get(), 1);
        continue;
      }
      auto order = jtl_->GetOrder(ctx, id);
      if (!order && Is(order.error(), jtl::ErrOrderNotFound())) {
        // Veltra may still hold it live: the cancellation goes out again, never dropped.
        log::Info("refused order no longer exists in JTL, sending it as cancelled", {{"jtlOrderId", id}});
        gone.push_back(id);
      } else if (!order) {
        log::Warn("could not re-read a refused order from JTL", {{"jtlOrderId", id}, {"err", order.error()}});
        // A shutdown fails every further read: stop rather than report a recovery.
        if (auto err = ctx.Err()) {
          Done(tracker.get());
          return Fail(*err);
        }
      } else if (keepOrdersFromFloor({*order}, "recover_refused").empty()) {
        log::Info("refused order is before the earliest order date, dropping it", {{"jtlOrderId", id}});
        resolve(id);
      } else {
        collected.push_back(std::move(*order));
      }
      Advance(tracker.get(), 1);
    }
    Done(tracker.get());
  }

  // What goes out: the re-read orders mapped afresh, then the cancellations.
  struct item {
    int64_t jtlID = 0;
    const jtl::SalesOrder* order = nullptr;  // none for a cancellation
    std::string full;                        // the order's fingerprint
    std::string refundFP;
  };
  std::vector<veltra::OrderV2> mapped;
  std::vector<item> items;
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
    // Mapped and enriched as any sync sends them, and stored with the send, so
    // Veltra ends with the same order a normal cycle would have sent.
    lookups_->EnsureSalesChannels(ctx, jtl_.get(), collected);
    auto refunds = fetchReturns(ctx);
    mapped = transform::MapOrders(collected, lines, refunds, *lookups_);
    if (auto st = transform::EnrichOrders(ctx, mapped, collected, lines, lookups_.get()); !st)
      return FailWrap(st.error(), "enrich recovered orders");
    for (const auto& o : collected) {
      const auto& r = refundsOf(refunds, o.ID);
      items.push_back(
          {o.ID, &o, transform::HashOrder(o, lines[o.ID], r, lookups_->IDPrefix), transform::RefundFingerprint(r)});
    }
  }
  if (!gone.empty()) {
    const int64_t nowUnix = now().Unix();
    for (int64_t id : gone) {
      auto it = lastTried.find(id);
      mapped.push_back(it != lastTried.end() ? asCancelled(it->second, nowUnix)
                                             : buildCancelledOrders(ctx, {std::to_string(id)}).front());
      items.push_back({id, nullptr, "", ""});
    }
  }

  int64_t accepted = 0;
  if (!mapped.empty()) {
    // Veltra id of every order refused again -> the reason shown.
    std::map<std::string, std::string> refusedReasons;
    const Time checkedAt = now();
    auto tracker =
        newProgressTracker(*this, "Sending recovered orders to Veltra", static_cast<int64_t>(mapped.size()), *clock_);
    // One request normally; more than a request may carry are sent in parts.
    for (size_t start = 0; start < mapped.size(); start += maxOrdersPerPush) {
      const size_t end = std::min(mapped.size(), start + maxOrdersPerPush);
      std::vector<veltra::OrderV2> part(mapped.begin() + start, mapped.begin() + end);
      // The orders' state is stored in the transaction that queues the request, so
      // a stop before Veltra answers still sends them after the restart.
      auto stage = [&]() -> Status {
        for (size_t i = start; i < end; ++i) {
          const std::string id = std::to_string(items[i].jtlID);
          if (!items[i].order) {
            (void)orders_.remove(ctx, id);
            continue;
          }
          auto json = veltra::MarshalOrder(mapped[i]);
          if (auto st = json ? orders_.storeOrderHash(ctx, id, items[i].full, factsOf(*items[i].order), *json)
                             : Status(std::unexpected(json.error()));
              !st)
            log::Warn("failed to store order hash", {{"order_id", id}, {"err", st.error()}});
          markFullyChecked(ctx, items[i].refundFP, checkedAt, *items[i].order);
        }
        return {};
      };
      auto journal = journalBatches(ctx, {part}, stage);
      if (!journal) {
        Done(tracker.get());
        return FailWrap(journal.error(), "push recovered orders");
      }
      const int64_t entry = journal->front();
      auto resp = veltra_->PushOrders(ctx, part);
      if (resp) {
        settleInFlight(
            entry, [&](const Context& c) { return retryQueue_.MarkSuccess(c, entry); },
            "failed to clear a sent batch from the retry queue");
        accepted += static_cast<int64_t>(part.size());
        continue;
      }
      const auto* partial = As<veltra::PartialSuccessError>(resp.error());
      if (!partial) {
        // The orders left their set-aside entries for this request: it waits in the
        // queue like any failed batch, and is sent when Veltra is back.
        settleInFlight(
            entry, [&](const Context& c) { return retryQueue_.MarkInFlightFailed(c, entry, resp.error().Message()); },
            "failed to queue batch");
        Done(tracker.get());
        return FailWrap(resp.error(), "push recovered orders");
      }
      auto outcome = partial->Response.Outcome(part);
      accepted += static_cast<int64_t>(outcome.Accepted.size());
      recordRefusals(validationErrs_, partial->Response.Errors, outcome.Accepted, outcome.Refused, outcome.Reasons);
      // Refused again: set aside once more, for the next recovery.
      settleInFlight(
          entry,
          [&](const Context& c) {
            return retryQueue_.MarkRefused(c, ordersSource, entry, outcome.Refused, version::Version,
                                           jtlOrderIDsOf(outcome.Refused, lookups_->IDPrefix), true);
          },
          "failed to queue refused orders");
      for (const auto& r : outcome.Refused) {
        auto it = outcome.Reasons.find(r.ID);
        refusedReasons[r.ID] =
            it != outcome.Reasons.end() && !it->second.empty() ? it->second.front().Message : notConfirmed;
      }
    }
    Advance(tracker.get(), static_cast<int64_t>(mapped.size()));
    Done(tracker.get());

    for (size_t i = 0; i < mapped.size(); ++i) {
      const int64_t id = items[i].jtlID;
      if (auto it = refusedReasons.find(mapped[i].ID); it != refusedReasons.end()) {
        log::Warn("recovered order refused again by Veltra",
                  {{"jtlOrderId", id}, {"veltraOrderId", mapped[i].ID}, {"reason", it->second}});
        continue;
      }
      log::Info("recovered order accepted by Veltra", {{"jtlOrderId", id}, {"veltraOrderId", mapped[i].ID}});
      resolve(id);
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
