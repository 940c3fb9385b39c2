// The bounded re-check of recent orders and the detection of deleted ones.
#include <charconv>
#include <map>

#include "jtl/errors.h"
#include "logging/log.h"
#include "store/sqlite_error.h"
#include "sync/engine.h"
#include "sync/floor.h"
#include "sync/order_facts.h"
#include "transform/enrich.h"
#include "transform/fingerprint.h"
#include "transform/map_order.h"
#include "veltra/order_json.h"

namespace tandril::sync {

namespace {

constexpr int defaultRecheckWindowDays = 90;

// Accepts the text only if the number uses all of it: "123" gives 123, while "12a", " 12", an
// empty string and a value beyond int64_t give nothing.
std::optional<int64_t> decimalID(const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

// Builds one cancelled order per id, in the order of ids, for orders with no usable stored
// payload. The prefix goes on the order id only: with prefix "A-" the id "42" becomes order
// "A-42", while Customer.ID stays "42".
std::vector<veltra::OrderV2> buildMinimalCancelledOrders(const std::vector<std::string>& ids,
                                                         const std::string& idPrefix, int64_t nowUnix) {
  std::vector<veltra::OrderV2> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    veltra::OrderV2 o;
    o.ID = idPrefix + id;
    o.CreatedAt = o.UpdatedAt = nowUnix;
    o.CancelledAt = nowUnix;
    o.CurrencyCodeIso3Letter = "EUR";
    o.FinancialStatus = o.ShipmentStatus = "cancelled";
    o.PaymentGatewayName = o.PaymentMethodName = "cancelled";
    o.LineItems = std::vector<veltra::LineItemV2>{};
    o.RefundedLineItems = std::vector<veltra::RefundLineItem>{};
    o.Customer.ID = id;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<veltra::OrderV2> buildMinimalCancelledOrders(const std::vector<std::string>& ids,
                                                         const std::string& idPrefix) {
  return buildMinimalCancelledOrders(ids, idPrefix, FromSystem(std::chrono::system_clock::now()).Unix());
}

// Takes the order by value, so a caller that passes a copy keeps its own unchanged; the id,
// CreatedAt and the lines pass through untouched.
veltra::OrderV2 asCancelled(veltra::OrderV2 order, int64_t nowUnix) {
  // Veltra keeps the lines and amounts it has and only learns of the cancellation.
  order.UpdatedAt = nowUnix;
  order.CancelledAt = nowUnix;
  order.FinancialStatus = "cancelled";
  order.ShipmentStatus = "cancelled";
  return order;
}

// Finds deleted orders in two steps: stored orders from windowStart on that are missing from
// listed become suspects, and each is then asked for by id. Absence from the list is not proof
// enough, so an order that JTL still returns is left alone. The call fails only when the stored
// ids cannot be read.
Result<std::vector<std::string>> Engine::detectDeletions(const Context& ctx, const std::set<std::string>& listed,
                                                         const Time& windowStart) {
  auto stored = orders_.storedSince(ctx, windowStart);
  if (!stored) return FailWrap(stored.error(), "query for deletions");
  std::vector<std::string> suspects;
  for (auto& id : *stored)
    if (!listed.contains(id)) suspects.push_back(std::move(id));

  std::unique_ptr<ProgressTracker> tracker;
  // Below 50 suspects the pointer stays null, and the free functions Advance and Done then do
  // nothing.
  if (static_cast<int64_t>(suspects.size()) >= progressWorthReporting)
    tracker =
        newProgressTracker(*this, "Confirming removed orders with JTL", static_cast<int64_t>(suspects.size()), *clock_);
  std::vector<std::string> confirmed;
  for (const auto& id : suspects) {
    auto num = decimalID(id);
    if (!num) {
      log::Warn("skipping deletion check for non-numeric order id",
                {{"order_id", id}, {"err", "\"" + id + "\" is not a decimal order id"}});
    } else if (auto order = jtl_->GetOrder(ctx, *num); !order) {
      // Only a clear not-found counts as a deletion. Any other error says nothing about the order,
      // so it is skipped and its stored row remains for a later cycle.
      if (Is(order.error(), jtl::ErrOrderNotFound()))
        confirmed.push_back(id);
      else
        log::Warn("failed to confirm deletion, skipping", {{"order_id", id}, {"err", order.error()}});
    }
    Advance(tracker.get(), 1);
  }
  Done(tracker.get());
  return confirmed;
}

// Yields exactly one order per id, in the same order, which lets recoverRefusedOrders take front()
// of a one-id call. The last payload is preferred because it keeps the lines and amounts; a
// missing, empty, unreadable or unparseable one falls back to the minimal order.
std::vector<veltra::OrderV2> Engine::buildCancelledOrders(const Context& ctx, const std::vector<std::string>& ids) {
  const int64_t nowUnix = now().Unix();
  std::vector<veltra::OrderV2> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto minimal = [&] { return buildMinimalCancelledOrders({id}, lookups_->IDPrefix, nowUnix).front(); };
    auto text = orders_.lastPayload(ctx, id);
    if (!text || text->empty()) {
      out.push_back(minimal());
      continue;
    }
    auto order = veltra::ParseOrder(*text);
    if (!order) {
      log::Warn("failed to unmarshal stored payload for cancelled order, using minimal",
                {{"order_id", id}, {"err", order.error()}});
      out.push_back(minimal());
      continue;
    }
    out.push_back(asCancelled(std::move(*order), nowUnix));
  }
  return out;
}

// Runs one re-check: list the window, sort its orders into present, refunded, late and deleted,
// let the tier-1 gate pick which to read in full, then push the modified, the late and the
// cancelled ones in that order. Failures in listing, returns, gates, line items or enrichment end
// the run with an error; push failures are logged and the next group still goes out. The result
// adds up the orders accepted in all three pushes.
Result<int64_t> Engine::recheckOrders(const Context& ctx, CycleRefunds& cycleRefunds) {
  const int days = cfg_.Sync.RecheckWindowDays > 0 ? cfg_.Sync.RecheckWindowDays : defaultRecheckWindowDays;
  Time windowStart = now().Add(-std::chrono::hours(24) * days);
  // The later start wins: a 90-day window with a floor 30 days back lists only 30 days. The
  // listing, the candidates and the deletion query all use this same start, so that they cover the
  // same span.
  if (const auto& floor = cfg_.Sync.EarliestOrderDate; floor && *floor > windowStart) windowStart = *floor;

  std::vector<jtl::SalesOrder> all;
  if (auto st = jtl_->ListAllOrders(ctx, windowStart, cfg_.Sync.BatchSize, all); !st)
    return FailWrap(st.error(), "recheck list orders");
  auto listed = keepOrdersFromFloor(std::move(all), "recheck");
  // The window's refunds: lines of returns the new-order path has not read yet.
  if (auto st = cycleRefunds.need(ctx, orderIDs(listed)); !st) return FailWrap(st.error(), "recheck returns");
  const transform::RefundMap& refunds = cycleRefunds.map();
  // Holds pointers into listed, so listed must not be changed or moved from while byID is in use.
  std::map<std::string, const jtl::SalesOrder*> byID;
  std::set<std::string> current;
  for (const auto& o : listed) {
    auto id = std::to_string(o.ID);
    byID.emplace(id, &o);
    current.insert(std::move(id));
  }

  auto candidates = orders_.getRecheckCandidates(ctx, windowStart);
  if (!candidates) {
    log::Warn("failed to query re-check candidates from stored state", {{"err", candidates.error()}});
    // Carries on with no candidates: present stays empty, but deletion detection and the search
    // for late orders still run.
    candidates = std::vector<std::string>{};
  }

  std::vector<std::string> deleted;
  auto state = loadImportState(ctx);
  // An unreadable state counts as not imported. That holds back the late orders below as well as
  // deletion detection, and keeps state->Horizon from being read when there is no state.
  const bool imported = state && !datadir::ImportOpen(state->Phase);
  if (!state) {
    log::Warn("could not read the import state, skipping deletion detection this cycle", {{"err", state.error()}});
  } else if (!imported) {
    log::Debug("deletion detection suppressed: initial import in progress",
               {{"phase", std::string(ToText(state->Phase))}});
  } else if (auto found = detectDeletions(ctx, current, windowStart); !found) {
    log::Warn("deletion detection failed", {{"err", found.error()}});
  } else {
    deleted = std::move(*found);
  }

  // Stored orders no longer listed are left to deletion detection.
  std::vector<jtl::SalesOrder> present;
  std::set<std::string> candidateIDs;
  for (const auto& id : *candidates) {
    candidateIDs.insert(id);
    if (auto it = byID.find(id); it != byID.end()) present.push_back(*it->second);
  }

  // Listed orders that the candidates leave out: those never stored, and those
  // finished (paid and delivered, or cancelled) that a return or credit note names.
  std::vector<jtl::SalesOrder> late, refunded;
  {
    std::vector<std::string> ids;
    ids.reserve(byID.size());
    for (const auto& [id, o] : byID)
      if (!candidateIDs.contains(id)) ids.push_back(id);
    auto rows = orders_.loadTier1State(ctx, ids);
    if (!rows) {
      log::Warn("stored order state unreadable, late and refunded orders wait for the next cycle",
                {{"err", rows.error()}});
    } else {
      for (const auto& o : listed) {
        const std::string id = std::to_string(o.ID);
        if (candidateIDs.contains(id)) continue;
        // A stored order outside the candidates is taken up only when the refunds name it; an
        // order without a row goes on to the late check.
        if (rows->contains(id)) {
          if (!refundsOf(refunds, o.ID).empty()) refunded.push_back(o);
          continue;
        }
        // An order created before the watermark (a marketplace import, a delayed
        // upload) was never listed as new; the import covers history down to its
        // horizon, so only orders from the horizon on are sent.
        if (imported && !(state->Horizon && o.SalesOrderDate < *state->Horizon)) late.push_back(o);
      }
    }
  }

  auto gate = tier1Gate(ctx, present, refunds);
  if (!gate.err) return FailWrap(gate.err.error(), "recheck tier-1 gate");
  // Finished orders are read again only when their refunds moved, never for the sweep.
  auto refundGate = tier1Gate(ctx, refunded, refunds, false);
  if (!refundGate.err) return FailWrap(refundGate.err.error(), "recheck tier-1 gate");
  // Both selections are merged before the line items are fetched, so one fetch, one hash
  // comparison and one log entry serve them both.
  for (auto& o : refundGate.fetch) gate.fetch.push_back(std::move(o));
  for (const auto& [decision, n] : refundGate.counts) gate.counts[decision] += n;
  logTier1("recheck", gate.counts, static_cast<int64_t>(gate.fetch.size()));

  int64_t pushed = 0;
  std::vector<jtl::SalesOrder> modified;
  if (!gate.fetch.empty()) {
    std::vector<int64_t> ids;
    ids.reserve(gate.fetch.size());
    for (const auto& o : gate.fetch) ids.push_back(o.ID);
    jtl::LineItemsByOrder lines;
    if (auto st = jtl_->GetLineItemsConcurrentProgress(ctx, ids, cfg_.Sync.LineItemConcurrency, nullptr, lines); !st)
      return FailWrap(st.error(), "recheck fetch line items");

    const Time checkedAt = now();
    const std::string& prefix = lookups_->IDPrefix;
    std::vector<std::string> modifiedHashes;
    for (const auto& o : gate.fetch) {
      const std::string id = std::to_string(o.ID);
      const auto& orderRefunds = refundsOf(refunds, o.ID);
      // The hash takes in the order, its line items, its refunds and the id prefix, so a change in
      // the lines or refunds alone can make an order count as modified.
      std::string full = transform::HashOrder(o, lines[o.ID], orderRefunds, prefix);
      auto stored = orders_.getOrderHash(ctx, id);
      if (!stored && Is(stored.error(), store::ErrNoRows())) {
        (void)orders_.storeOrderState(ctx, id, full, factsOf(o));
        continue;
      }
      if (!stored) {
        log::Warn("failed to get order hash", {{"order_id", id}, {"err", stored.error()}});
        continue;
      }
      if (full != *stored) {
        // Stored only together with the queued push below: an order marked as
        // re-checked but never sent would not be found changed again.
        modified.push_back(o);
        // Kept in step with modified: stage pairs modified[i], modifiedHashes[i] and payloads[i]
        // by index.
        modifiedHashes.push_back(std::move(full));
        continue;
      }
      (void)orders_.storeOrderState(ctx, id, full, factsOf(o));
      // Only an unchanged order is marked at once; a modified one is marked inside stage, along
      // with the queued push.
      markFullyChecked(ctx, transform::RefundFingerprint(orderRefunds), checkedAt, o);
    }

    if (!modified.empty()) {
      lookups_->EnsureSalesChannels(ctx, jtl_.get(), modified);
      auto payloads = transform::MapOrders(modified, lines, refunds, *lookups_);
      if (auto st = transform::EnrichOrders(ctx, payloads, modified, lines, lookups_.get()); !st)
        return FailWrap(st.error(), "enrich re-checked line items");
      auto stage = [&]() -> Status {
        for (size_t i = 0; i < modified.size(); ++i) {
          const auto& o = modified[i];
          if (auto json = veltra::MarshalOrder(payloads[i]))
            (void)orders_.storeOrderHash(ctx, std::to_string(o.ID), modifiedHashes[i], factsOf(o), *json);
          markFullyChecked(ctx, transform::RefundFingerprint(refundsOf(refunds, o.ID)), checkedAt, o);
        }
        return {};
      };
      // payloads is not moved in, because stage still reads it while the push is being queued.
      auto pr = pushBatched(ctx, payloads, stage);
      if (!pr.err) log::Error("recheck push failed", {{"err", pr.err.error()}});
      pushed += pr.accepted;
    }
  }

  if (!late.empty()) {
    log::Info("orders created before the watermark found", {{"orders", late.size()}});
    // Late orders have no stored row to compare with, so they bypass the gate above and go through
    // processOrderBatch with the refunds already read.
    auto res = processOrderBatch(ctx, late, refunds, "late_orders", "Importing orders from JTL");
    if (!res.err) log::Error("late order push failed", {{"err", res.err.error()}});
    pushed += res.pushed;
  }

  if (!deleted.empty()) {
    auto cancelled = buildCancelledOrders(ctx, deleted);
    // The rows go in the transaction that queues the cancellations: a failed push
    // waits in the retry queue, and the orders are not suspected again.
    auto forget = [&]() -> Status {
      for (const auto& id : deleted) (void)orders_.remove(ctx, id);
      return {};
    };
    // Here the payloads can be moved, since forget reads only the ids in deleted.
    auto pr = pushBatched(ctx, std::move(cancelled), forget);
    if (!pr.err) log::Error("deletion push failed", {{"err", pr.err.error()}});
    pushed += pr.accepted;
  }

  if (pushed > 0)
    log::Info("recheck complete",
              {{"modified", modified.size()}, {"late", late.size()}, {"deleted", deleted.size()}, {"pushed", pushed}});
  return pushed;
}

}  // namespace tandril::sync
