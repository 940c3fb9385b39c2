// The steady-state path of new orders: list since the watermark, gate, fetch,
// map, store, push in batches, and move the watermark.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include "jtl/errors.h"
#include "jtl/item_cache.h"
#include "logging/log.h"
#include "store/connection.h"
#include "store/sqlite_error.h"
#include "sync/engine.h"
#include "sync/floor.h"
#include "sync/order_facts.h"
#include "sync/recovery.h"
#include "transform/credit_notes.h"
#include "transform/enrich.h"
#include "transform/fingerprint.h"
#include "transform/map_order.h"
#include "transform/return_orders.h"
#include "veltra/errors.h"
#include "veltra/order_json.h"
#include "version/version.h"

namespace tandril::sync {

// The floor is inclusive: an order dated exactly at it stays. Without a configured floor the list
// comes back untouched.
std::vector<jtl::SalesOrder> Engine::keepOrdersFromFloor(std::vector<jtl::SalesOrder> orders,
                                                         const std::string& phase) const {
  const auto& floor = cfg_.Sync.EarliestOrderDate;
  if (!floor) return orders;
  size_t before = orders.size();
  std::erase_if(orders, [&](const jtl::SalesOrder& o) { return o.SalesOrderDate < *floor; });
  if (orders.size() != before)
    log::Debug("orders before the earliest order date skipped",
               {{"phase", phase}, {"skipped", before - orders.size()}, {"earliestOrderDate", floorDate(*floor)}});
  return orders;
}

Engine::cycleWork Engine::syncOrders(const Context& ctx) {
  // One refund source for the cycle: each return's lines are read at most once,
  // and only for the orders the new-order list and the re-check window name.
  auto refunds = readAllReturnLines_ ? CycleRefunds(fetchReturns(ctx)) : listRefunds(ctx);
  auto work = syncNewOrders(ctx, refunds);
  // A failure with the new orders ends the cycle before the re-check. A failed re-check is only
  // logged, so the count of new orders already pushed is still reported.
  if (!work.err) return work;
  auto rechecked = recheckOrders(ctx, refunds);
  if (!rechecked)
    log::Warn("bounded re-check failed", {{"err", rechecked.error()}});
  else
    work.count += *rechecked;
  return work;
}

// The start of the listing is the stored watermark if there is one. Without it, the start is the
// present moment, or no start at all when the first run should take the full history. An
// unparsable watermark is an error and not a first run, since restarting from either of those
// could skip orders or import everything again.
Engine::cycleWork Engine::syncNewOrders(const Context& ctx, CycleRefunds& refunds) {
  auto wm = watermarks_.Get(ctx, ordersSource);
  if (!wm) return {0, FailWrap(wm.error(), "get watermark")};
  std::optional<Time> start;
  if (!wm->empty()) {
    auto t = ParseRFC3339(*wm);
    if (!t) return {0, FailWrap(t.error(), "parse watermark")};
    start = *t;
  } else if (!cfg_.Sync.FullHistoryOnFirstRun) {
    start = now();
  }
  start = laterOf(start, cfg_.Sync.EarliestOrderDate);
  log::Info("fetching new orders", {{"createdSince", start}});

  std::vector<jtl::SalesOrder> listed;
  // A failed listing returns before the watermark is touched, so the next cycle asks for the same
  // range again.
  if (auto st = jtl_->ListAllOrders(ctx, start, cfg_.Sync.BatchSize, listed); !st)
    return {0, FailWrap(st.error(), "list orders")};
  markReachable(Endpoint::JTL);
  markReachable(Endpoint::JTLLicence);
  if (listed.empty()) {
    log::Info("no new orders");
    return {0, {}};
  }
  // The refunds of the listed orders have to be in the map before the batch runs, because both the
  // tier-1 and the full fingerprint take them as input.
  if (auto st = refunds.need(ctx, orderIDs(listed)); !st) return {0, st};
  auto res = processOrderBatch(ctx, listed, refunds.map(), "new_orders", "Importing orders from JTL");
  // The orders pushed before the failure are still counted, but the watermark stays where it was.
  if (!res.err) return {res.pushed, res.err};
  advanceWatermark(ctx, listed);
  log::Info("new orders synced",
            {{"fetched", listed.size()}, {"line_items_fetched", res.fetched}, {"pushed", res.pushed}});
  return {res.pushed, {}};
}

// Moves the watermark to the newest order date of the whole listing, including orders that the
// floor or the gate left out, so those are not what the next listing starts from.
void Engine::advanceWatermark(const Context& ctx, const std::vector<jtl::SalesOrder>& listed) {
  auto pending = retryQueue_.HasPending(ctx, ordersSource);
  if (!pending || *pending) {
    // An unreadable queue holds the watermark too: moving it could lose orders.
    log::Warn("some orders in retry queue \xE2\x80\x94 watermark held");
    return;
  }
  // The maximum is searched for instead of taking the last entry, so the order of the listing does
  // not matter: dates of 3, 5 and 4 May give 5 May. A zero date is never written.
  std::optional<Time> latest;
  for (const auto& o : listed)
    if (!latest || o.SalesOrderDate > *latest) latest = o.SalesOrderDate;
  if (!latest || latest->IsZero()) return;
  // A failed write costs only repeated work: the next cycle lists from the old watermark and the
  // fingerprints sort out what is unchanged.
  if (auto st = watermarks_.Update(ctx, ordersSource, FormatRFC3339(*latest)); !st)
    log::Error("failed to update watermark", {{"err", st.error()}});
}

// Narrows the orders in steps, cheapest first: the date floor, the tier-1 gate on order-level
// data, then line items and the full fingerprint for what is left. With 100 orders in, 8 past the
// gate and 3 with a new full fingerprint, line items are fetched for 8, 3 are pushed and all 8 are
// recorded as fully checked. Nothing left after the floor or the gate is a success with zero
// counts.
batchResult Engine::processOrderBatch(const Context& ctx, const std::vector<jtl::SalesOrder>& input,
                                      const transform::RefundMap& returns, const std::string& phase,
                                      const std::string& progressLabel) {
  auto orders = keepOrdersFromFloor(input, phase);
  if (orders.empty()) return {};
  auto gate = tier1Gate(ctx, orders, returns);
  if (!gate.err) return {0, 0, FailWrap(gate.err.error(), "tier-1 gate")};
  logTier1(phase, gate.counts, static_cast<int64_t>(gate.fetch.size()));
  if (gate.fetch.empty()) return {};
  const auto& candidates = gate.fetch;

  // Smaller batches get no tracker, so Advance and Done below are then called with a null pointer.
  std::unique_ptr<ProgressTracker> tracker;
  if (static_cast<int64_t>(candidates.size()) >= progressWorthReporting)
    tracker = newProgressTracker(*this, progressLabel, static_cast<int64_t>(candidates.size()), *clock_);
  std::vector<int64_t> ids;
  ids.reserve(candidates.size());
  for (const auto& o : candidates) ids.push_back(o.ID);
  jtl::LineItemsByOrder lines;
  auto fetched = jtl_->GetLineItemsConcurrentProgress(
      ctx, ids, cfg_.Sync.LineItemConcurrency, [&](int, int) { Advance(tracker.get(), 1); }, lines);
  Done(tracker.get());
  // Nothing has been stored yet at this point, so the orders of a failed fetch are not marked and
  // can be taken up again.
  if (!fetched) return {0, 0, FailWrap(fetched.error(), "fetch line items")};

  lookups_->EnsureSalesChannels(ctx, jtl_.get(), candidates);
  // The payloads stand in the order of the candidates: payloads[i] belongs to candidates[i], and
  // the code below relies on that index.
  auto payloads = transform::MapOrders(candidates, lines, returns, *lookups_);
  if (auto st = transform::EnrichOrders(ctx, payloads, candidates, lines, lookups_.get()); !st)
    return {0, 0, FailWrap(st.error(), "enrich line items")};

  // One time for the whole batch, taken before the push, so every order in it gets the same time
  // of its last full check.
  const Time checkedAt = now();
  const std::string& prefix = lookups_->IDPrefix;
  // The index points into both candidates and payloads. Entries are added in ascending index
  // order, which lets the stage below find them with a single cursor.
  struct changedOrder {
    size_t index;
    std::string full;
  };
  std::vector<changedOrder> changedOrders;
  std::vector<veltra::OrderV2> push;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& o = candidates[i];
    const std::string id = std::to_string(o.ID);
    std::string full = transform::HashOrder(o, lines[o.ID], refundsOf(returns, o.ID), prefix);
    auto stored = orders_.getOrderHash(ctx, id);
    // A missing row is the normal case of a new order and needs no warning. Either way the order
    // is pushed, since sending it twice does less harm than missing a change.
    if (!stored && !Is(stored.error(), store::ErrNoRows()))
      log::Warn("failed to read stored hash \xE2\x80\x94 pushing to be safe",
                {{"order_id", id}, {"err", stored.error()}});
    // An unchanged order is not pushed but remains a candidate, so the stage still records its
    // full check.
    if (stored && *stored == full) continue;
    // Copied and not moved, because the stage marshals payloads[i] later to store it as the last
    // payload.
    push.push_back(payloads[i]);
    changedOrders.push_back({i, std::move(full)});
  }

  // The changed orders are marked as sent in the same transaction that queues
  // their batches, so no stop can leave an order marked but never sent.
  auto stage = [&]() -> Status {
    // The cursor moves on only when its entry's index comes up: with changed indexes 1 and 3 it
    // goes to 1 after i = 1 and to 2 after i = 3, and the other candidates skip the hash write.
    size_t next = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const auto& o = candidates[i];
      const std::string refundFP = transform::RefundFingerprint(refundsOf(returns, o.ID));
      if (next < changedOrders.size() && changedOrders[next].index == i) {
        const std::string id = std::to_string(o.ID);
        auto json = veltra::MarshalOrder(payloads[i]);
        // Failures are logged and not returned: an error from the stage would make journalBatches
        // give up the queue entries of every order in the call.
        if (auto st = json ? orders_.storeOrderHash(ctx, id, changedOrders[next].full, factsOf(o), *json)
                           : Status(std::unexpected(json.error()));
            !st)
          log::Warn("failed to store order hash", {{"order_id", id}, {"err", st.error()}});
        ++next;
      }
      // Has to come after storeOrderHash, because it updates an existing row and does not create
      // one.
      markFullyChecked(ctx, refundFP, checkedAt, o);
    }
    return {};
  };
  // Called even when nothing changed: with no batches the transaction still runs the stage, which
  // is what records the full checks of unchanged orders.
  auto pr = pushBatched(ctx, std::move(push), stage);
  return {pr.accepted, static_cast<int64_t>(candidates.size()), pr.err};
}

// Runs the stage, clears older queue entries and adds one in-flight entry per batch, all in one
// transaction that any of their errors ends. The returned ids follow the batches, so ids[i] is the
// entry of batches[i]; callers index by that. With no batches only the stage has an effect on new
// state.
Result<std::vector<int64_t>> Engine::journalBatches(const Context& ctx,
                                                    const std::vector<std::vector<veltra::OrderV2>>& batches,
                                                    const std::function<Status()>& stage) {
  std::set<std::string> veltraIDs;
  std::vector<veltra::OrderV2> all;
  for (const auto& batch : batches)
    for (const auto& o : batch) {
      veltraIDs.insert(o.ID);
      all.push_back(o);
    }
  auto jtlIDs = jtlOrderIDsOf(all, lookups_->IDPrefix);
  auto ids = db_->Transaction(ctx, [&](store::Conn&) -> Result<std::vector<int64_t>> {
    if (stage) {
      if (auto st = stage(); !st) return std::unexpected(st.error());
    }
    // Whatever of these orders still waits in the queue is older than what goes
    // out now; it leaves the queue in the same step, so it can never land later.
    if (auto n = retryQueue_.Supersede(ctx, ordersSource, veltraIDs, {jtlIDs.begin(), jtlIDs.end()}); !n)
      return std::unexpected(n.error());
    // The new entries are added after Supersede has run; the other way round they would carry the
    // very ids it is asked to clear.
    std::vector<int64_t> out;
    out.reserve(batches.size());
    for (const auto& batch : batches) {
      auto id = retryQueue_.EnqueueInFlight(ctx, ordersSource, batch);
      if (!id) return std::unexpected(id.error());
      out.push_back(*id);
    }
    return out;
  });
  // Counted only once the transaction has succeeded. Each id handed out has to go through
  // settleInFlight exactly once, or the counter drifts.
  if (ids) inFlight_ += static_cast<int64_t>(ids->size());
  return ids;
}

void Engine::settleInFlight(int64_t id, const std::function<Status(const Context&)>& settle, const char* failure) {
  // Settled even while shutting down: the answer has arrived, and a stale entry
  // would only send the batch once more.
  if (auto st = settle(Context::Background()); !st) log::Error(failure, {{"id", id}, {"err", st.error()}});
  // Goes down even when the queue could not be updated: the counter follows batches still awaiting
  // an outcome, not rows in the queue.
  inFlight_ -= 1;
}

// Applies the date floor, drops duplicates and cuts the rest into batches. An empty result is
// valid and gives no batches.
std::vector<std::vector<veltra::OrderV2>> Engine::splitBatches(std::vector<veltra::OrderV2> orders) const {
  orders = keepPayloadsFromFloor(std::move(orders), cfg_.Sync.EarliestOrderDate);
  // An order listed twice (a page boundary that moved) goes out once, as its last entry.
  {
    // Walking backwards makes the first sighting of an id its last entry, and the second reversal
    // restores the order: A1, B, A2, C is collected as C, A2, B and goes out as B, A2, C.
    std::set<std::string> seen;
    std::vector<veltra::OrderV2> last;
    for (auto it = orders.rbegin(); it != orders.rend(); ++it)
      if (seen.insert(it->ID).second) last.push_back(std::move(*it));
    orders.assign(std::make_move_iterator(last.rbegin()), std::make_move_iterator(last.rend()));
  }
  // The loop below ends only with a size above zero. With 250 orders and a size of 100 it makes
  // batches of 100, 100 and 50, the std::min keeping the last one inside the list.
  const auto size = static_cast<size_t>(BatchSize(cfg_.Sync.BatchSize));
  std::vector<std::vector<veltra::OrderV2>> batches;
  for (size_t start = 0; start < orders.size(); start += size)
    batches.emplace_back(std::make_move_iterator(orders.begin() + start),
                         std::make_move_iterator(orders.begin() + std::min(orders.size(), start + size)));
  return batches;
}

// Pushes one part of a longer stream, with the state carried in s between calls. Parts are sent
// directly until a push fails; from then on lastError is set and later parts go only into the
// queue. Once stopped is set, further parts are ignored and their stage does not run, so their
// orders are not marked as sent.
void Engine::pushStreamed(const Context& ctx, streamedPush& s, std::vector<veltra::OrderV2> orders,
                          const std::function<Status()>& stage) {
  if (s.stopped) return;
  if (!s.lastError) {
    auto r = pushBatched(ctx, std::move(orders), stage);
    s.accepted += r.accepted;
    if (r.err) return;
    s.err = r.err;
    // Only a failed push lets the later parts wait in the queue behind it; any
    // other failure ends the stream, as it ends the batched push.
    if (!As<veltraPushFailure>(r.err.error())) {
      s.stopped = true;
      return;
    }
    // The cause is preferred because the outer error starts with "push batch failed: ". The later
    // parts then wait in the queue with the reason Veltra itself gave.
    const auto cause = r.err.error().Unwrap();
    s.lastError = cause ? cause->Message() : r.err.error().Message();
    return;
  }
  // No request is made for this part. It is journalled with its stage like any other, so its
  // orders are marked as sent in the same step that puts them in the queue.
  auto batches = splitBatches(std::move(orders));
  auto journal = journalBatches(ctx, batches, stage);
  if (!journal) {
    s.err = std::unexpected(FailWrap(journal.error(), "record push").error());
    s.stopped = true;
    return;
  }
  // The entries start as in flight, so each is turned into a failed one at once; otherwise it
  // would look like a batch still awaiting its answer.
  for (const int64_t id : *journal)
    settleInFlight(
        id, [&](const Context& c) { return retryQueue_.MarkInFlightFailed(c, id, *s.lastError); },
        "failed to queue batch");
}

// Journals all batches first and then sends them in order, settling each entry by its answer. A
// partial success does not stop the loop, while any other error does. With three batches of 100,
// where the second has 4 refused and the third fails, it returns 196 accepted together with the
// error.
pushResult Engine::pushBatched(const Context& ctx, std::vector<veltra::OrderV2> orders,
                               const std::function<Status()>& stage) {
  auto batches = splitBatches(std::move(orders));
  auto journal = journalBatches(ctx, batches, stage);
  if (!journal) return {0, FailWrap(journal.error(), "record push")};

  int64_t accepted = 0;
  for (size_t i = 0; i < batches.size(); ++i) {
    const auto& batch = batches[i];
    const int64_t entry = (*journal)[i];
    auto resp = veltra_->PushOrders(ctx, batch);
    if (resp) {
      settleInFlight(
          entry, [&](const Context& c) { return retryQueue_.MarkSuccess(c, entry); },
          "failed to clear a sent batch from the retry queue");
      markReachable(Endpoint::Veltra);
      accepted += static_cast<int64_t>(batch.size());
      continue;
    }
    const Error& err = resp.error();
    // A partial success arrives as an error, so it has to be recognised before the general failure
    // handling, which would queue the accepted orders again.
    if (const auto* partial = As<veltra::PartialSuccessError>(err)) {
      auto outcome = partial->Response.Outcome(batch);
      recordRefusals(validationErrs_, partial->Response.Errors, outcome.Accepted, outcome.Refused, outcome.Reasons);
      const auto jtlIDs = jtlOrderIDsOf(outcome.Refused, lookups_->IDPrefix);
      // Without refused orders the entry is simply done.
      settleInFlight(
          entry,
          [&](const Context& c) {
            return retryQueue_.MarkRefused(c, ordersSource, entry, outcome.Refused, version::Version, jtlIDs);
          },
          "failed to queue refused orders");
      if (!outcome.Accepted.empty()) markReachable(Endpoint::Veltra);
      log::Warn("partial success on batch", {{"failed", outcome.Refused.size()},
                                             {"succeeded", outcome.Accepted.size()},
                                             {"validationErrors", partial->Response.Errors.size()}});
      accepted += static_cast<int64_t>(outcome.Accepted.size());
      continue;
    }
    // Validation errors are recorded here too, although the batch as a whole counts as failed and
    // goes to the queue.
    if (const auto* resp2 = As<veltra::PushResponse>(err); resp2 && !resp2->Errors.empty())
      recordValidationErrors(validationErrs_, resp2->Errors);
    if (Is(err, veltra::ErrVeltraUnauthorized()))
      log::Error("Veltra rejected the access token, sync is blocked until it is replaced",
                 {{"action", "run scripts/set-veltra-token.ps1 elevated on this machine"},
                  {"orders_queued", batch.size()},
                  {"err", err}});
    // This batch and the later ones of the call wait in the queue: their orders
    // are already marked as sent, so no later cycle would send them.
    for (size_t rest = i; rest < batches.size(); ++rest) {
      const int64_t id = (*journal)[rest];
      settleInFlight(
          id, [&](const Context& c) { return retryQueue_.MarkInFlightFailed(c, id, err.Message()); },
          "failed to queue batch");
    }
    // The veltraPushFailure detail is what pushStreamed looks for to tell a failed push, after
    // which it keeps queueing, from a failed journal, after which it stops.
    return {accepted,
            std::unexpected(Error::WithDetail("push batch failed: " + err.Message(), veltraPushFailure{}, err))};
  }
  return {accepted, {}};
}

// Decides from order-level data alone which orders need their line items read. Each order is
// counted under exactly one decision, so the counts add up to the number of orders. Orders chosen
// by the sweep are appended last, so fetch need not keep the order of the input.
gateResult Engine::tier1Gate(const Context& ctx, const std::vector<jtl::SalesOrder>& orders,
                             const transform::RefundMap& refunds, bool sweepDue) {
  gateResult out;
  if (orders.empty()) return out;
  std::vector<std::string> ids;
  ids.reserve(orders.size());
  for (const auto& o : orders) ids.push_back(std::to_string(o.ID));
  auto state = orders_.loadTier1State(ctx, ids);
  if (!state) {
    log::Warn("tier-1 state unreadable, falling back to a full check of every order", {{"err", state.error()}});
    // Unreadable state is not reported as an error. It costs extra line item reads, but the full
    // fingerprint can still hold back orders that did not change.
    out.counts[changed] = static_cast<int64_t>(orders.size());
    out.fetch = orders;
    return out;
  }
  int hours = cfg_.Sync.FullRecheckIntervalHours;
  // An interval below one hour falls back to 24 hours, which also keeps the sweep duration
  // positive for the division further down.
  const Duration sweep = std::chrono::hours(hours < 1 ? 24 : hours);
  const Time cutoff = now().Add(-sweep);
  // Points into orders, which outlives this list, so the orders are copied only when they are
  // really fetched.
  struct candidate {
    const jtl::SalesOrder* order;
    Time lastFullAt;
    bool never;
  };
  std::vector<candidate> due;
  const std::string& prefix = lookups_->IDPrefix;
  for (size_t i = 0; i < orders.size(); ++i) {
    const auto& o = orders[i];
    auto it = state->find(ids[i]);
    if (it == state->end()) {
      out.counts[decisionNew]++;
      out.fetch.push_back(o);
      continue;
    }
    const auto& st = it->second;
    // The row exists, but no full check was ever recorded for it, so there is nothing to compare
    // with.
    if (st.tier1.empty()) {
      out.counts[neverChecked]++;
      out.fetch.push_back(o);
      continue;
    }
    // The arguments have to match those in markFullyChecked. If one side took another prefix or
    // refund fingerprint, unchanged orders would look changed in every cycle.
    if (transform::HashOrderLevel(o, transform::RefundFingerprint(refundsOf(refunds, o.ID)), prefix) != st.tier1) {
      out.counts[changed]++;
      out.fetch.push_back(o);
      continue;
    }
    // The order-level hash is given no line items, so a change in them alone can pass it unseen;
    // the periodic sweep is there to catch that.
    if (sweepDue && (!st.hasLastFull || st.lastFullAt < cutoff))
      due.push_back({&o, st.lastFullAt, !st.hasLastFull});
    else
      out.counts[skippedUnchanged]++;
  }
  if (!due.empty()) {
    // Never checked orders come first, then those with the oldest check, so the limited budget
    // goes to the ones waiting longest.
    std::sort(due.begin(), due.end(), [](const candidate& a, const candidate& b) {
      if (a.never != b.never) return a.never;
      return a.lastFullAt < b.lastFullAt;
    });
    // Spreads the due orders over the polls of one sweep interval. With 24 hours and a poll every
    // 5 minutes there are 288 polls, so 1000 due orders give 1000 / 288 = 3.47, rounded up to 4
    // now. Rounding up guarantees at least one. If the poll interval is zero or not shorter than
    // the sweep, all due orders are taken.
    size_t budget = due.size();
    const double p = std::chrono::duration<double>(cfg_.Sync.PollInterval).count();
    const double iv = std::chrono::duration<double>(sweep).count();
    if (p > 0 && iv > 0 && iv / p > 1) budget = static_cast<size_t>(std::ceil(double(due.size()) / (iv / p)));
    budget = std::min(budget, due.size());
    for (size_t i = 0; i < due.size(); ++i) {
      if (i < budget) {
        out.counts[swept]++;
        out.fetch.push_back(*due[i].order);
      } else {
        // Orders beyond the budget keep their old check time, so they stay due for a later sweep.
        out.counts[skippedUnchanged]++;
      }
    }
  }
  return out;
}

// Logs nothing when no order was counted. A decision that never occurred has no map entry and is
// reported as zero.
void Engine::logTier1(const std::string& phase, const tier1Counts& counts, int64_t fetched) const {
  int64_t total = 0;
  for (const auto& [k, v] : counts) total += v;
  if (total == 0) return;
  auto get = [&](tier1Decision d) {
    auto it = counts.find(d);
    return it == counts.end() ? int64_t{0} : it->second;
  };
  log::Info("tier-1 change detection", {{"phase", phase},
                                        {"orders_seen", total},
                                        {"line_item_fetches", fetched},
                                        {"skipped_unchanged", get(skippedUnchanged)},
                                        {"new", get(decisionNew)},
                                        {"changed", get(changed)},
                                        {"swept", get(swept)},
                                        {"never_checked", get(neverChecked)}});
}

// Stores the order-level hash the gate will compare with next time. A failure is only logged: the
// old state stays, and at worst the order is fetched again.
void Engine::markFullyChecked(const Context& ctx, const std::string& refundFP, const Time& checkedAt,
                              const jtl::SalesOrder& order) {
  const std::string id = std::to_string(order.ID);
  auto st = orders_.recordFullCheck(ctx, id, transform::HashOrderLevel(order, refundFP, lookups_->IDPrefix), checkedAt);
  if (!st) log::Warn("failed to record tier-1 state", {{"order_id", id}, {"err", st.error()}});
}

// Lists the returns but leaves their lines unread; CycleRefunds receives the client to read them
// when orders are named. If the listing fails, the credit notes are not fetched either and the
// cycle goes on with no refunds.
CycleRefunds Engine::listRefunds(const Context& ctx) {
  std::vector<jtl::Return> list;
  if (auto st = jtl_->ListAllReturns(ctx, std::nullopt, cfg_.Sync.BatchSize, list); !st) {
    log::Warn("failed to fetch returns \xE2\x80\x94 proceeding without refunds", {{"err", st.error()}});
    return CycleRefunds{};
  }
  auto credits = fetchCreditNotes(ctx);
  return CycleRefunds(jtl_, std::move(list), std::move(credits), cfg_.Sync.LineItemConcurrency);
}

// Reads the lines of every listed return up front, unlike listRefunds. The listing has no start
// date, so a recent return for an old order is included.
transform::RefundMap Engine::fetchReturns(const Context& ctx) {
  std::vector<jtl::Return> list;
  if (auto st = jtl_->ListAllReturns(ctx, std::nullopt, cfg_.Sync.BatchSize, list); !st) {
    log::Warn("failed to fetch returns \xE2\x80\x94 proceeding without refunds", {{"err", st.error()}});
    return {};
  }
  // The pointers refer into list, which must not be resized while they are in use. The results are
  // matched back by position, so lines[i] belongs to list[i].
  std::vector<const jtl::Return*> all;
  all.reserve(list.size());
  for (const auto& r : list) all.push_back(&r);
  auto lines = readReturnLines(ctx, *jtl_, all, cfg_.Sync.LineItemConcurrency);
  // Only a shutdown ends the read early; the caller's next request notices it too.
  if (!lines) return {};
  transform::RefundMap out;
  // A return without a value for its lines is left out, and the others are still added.
  for (size_t i = 0; i < list.size(); ++i)
    if (auto& items = (*lines)[i]) transform::AddReturn(out, list[i], std::move(*items));
  auto credits = fetchCreditNotes(ctx);
  // A null pointer stands for no credit notes, whether they are switched off or could not be
  // fetched.
  return transform::MergeRefunds(std::move(out), credits ? &*credits : nullptr);
}

// No value means switched off or failed; a successful fetch without any refund documents gives an
// empty map instead.
std::optional<transform::RefundMap> Engine::fetchCreditNotes(const Context& ctx) {
  if (!cfg_.Sync.CreditNotesEnabled()) return std::nullopt;
  // Only documents that give money back become refunds; the invoices are dropped page by page.
  auto docs = jtl_->ListAllAccountingData(ctx, cfg_.Sync.BatchSize,
                                          [](const jtl::AccountingDocument& d) { return d.IsRefund(); });
  if (!docs) {
    log::Warn("failed to fetch accounting data \xE2\x80\x94 proceeding without credit notes", {{"err", docs.error()}});
    return std::nullopt;
  }
  auto items = lookups_->Items;
  // Gives an empty SKU when there is no item cache, the lookup fails or the item is unknown, so
  // one unresolved item does not stop the conversion.
  auto resolve = [&](int64_t itemID) -> std::string {
    if (!items) return "";
    auto it = items->Get(ctx, itemID);
    if (!it || !*it) return "";
    return (*it)->SKU;
  };
  auto map = transform::CreditNotesToRefunds(*docs, resolve);
  log::Info("credit notes fetched", {{"documents", docs->size()}, {"orders_with_refunds", map.size()}});
  return map;
}

}  // namespace tandril::sync
