// Re-sending orders on the operator's request: the stored last payloads (all, or
// those of a day range), a full re-read from JTL-Wawi, or a day range through
// the normal change detection.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "datadir/resync_range.h"
#include "logging/log.h"
#include "store/connection.h"
#include "store/payload_codec.h"
#include "sync/engine.h"
#include "sync/floor.h"
#include "sync/order_facts.h"
#include "transform/enrich.h"
#include "transform/fingerprint.h"
#include "transform/map_order.h"
#include "veltra/order_json.h"

namespace tandril::sync {

using datadir::dayRangeToSQLite;
using datadir::parseISODate;
using datadir::ValidateResyncRange;

namespace {

constexpr const char* resyncLabel = "Re-importing a date range";

}  // namespace

// Reads up to limit stored payloads with a rowid above afterRow, in rowid order. The caller passes
// the returned lastRow back as afterRow, so each call resumes behind the last row read, even if
// earlier rows were removed in between.
Result<Engine::storedPage> Engine::loadStoredPayloads(const Context& ctx, const std::string& from,
                                                      const std::string& to, int64_t afterRow, int64_t limit) {
  // Both bounds are needed for the date filter; with either one empty, all stored payloads are
  // read.
  const bool filtered = !from.empty() && !to.empty();
  auto rows = db_->With(ctx, [&](store::Conn& c) -> Result<storedPage> {
    auto st = filtered ? c.Prepare(
                             "SELECT rowid, last_payload_json FROM order_hashes "
                             "WHERE rowid > ? AND last_payload_json IS NOT NULL AND last_payload_json != '' "
                             "AND jtl_created_at >= ? AND jtl_created_at <= ? ORDER BY rowid LIMIT ?",
                             afterRow, from, to, limit)
                       : c.Prepare(
                             "SELECT rowid, last_payload_json FROM order_hashes "
                             "WHERE rowid > ? AND last_payload_json IS NOT NULL AND last_payload_json != '' "
                             "ORDER BY rowid LIMIT ?",
                             afterRow, limit);
    if (!st) return std::unexpected(st.error());
    storedPage page;
    for (;;) {
      auto has = st->Next();
      if (!has) return std::unexpected(has.error());
      if (!*has) break;
      // Moved on before the payload is parsed, so a skipped row still counts as passed. Otherwise
      // a page of nothing but unparseable rows would come back without a lastRow, and
      // reexportLocal would take that for the end.
      page.lastRow = st->Int(0);
      auto text = store::StoredPayload(*st, 1);
      auto order = text ? veltra::ParseOrder(*text) : Result<veltra::OrderV2>(std::unexpected(text.error()));
      if (!order) {
        log::Warn("skipping unparseable stored payload", {{"err", order.error()}});
        continue;
      }
      page.orders.push_back(std::move(*order));
    }
    return page;
  });
  if (!rows) return FailWrap(rows.error(), "load stored payloads");
  return rows;
}

// Walks the stored payloads page by page and pushes them in batches; empty from and to mean all of
// them. read counts the parsed payloads before the floor is applied and pushed counts the orders
// accepted, so pushed can be the smaller. If the pushes end in an error, it is returned in place
// of both counts.
Result<Engine::localReexport> Engine::reexportLocal(const Context& ctx, const std::string& from,
                                                    const std::string& to) {
  // A batch at a time, so that memory does not grow with the shop's history.
  const int64_t size = BatchSize(cfg_.Sync.BatchSize);
  streamedPush sent;
  localReexport out;
  std::vector<veltra::OrderV2> batch;
  int64_t after = 0;
  for (;;) {
    auto page = loadStoredPayloads(ctx, from, to, after, size);
    if (!page) return std::unexpected(page.error());
    out.read += static_cast<int64_t>(page->orders.size());
    // Batches as the whole set would be cut: full ones from the floor on.
    for (auto& o : keepPayloadsFromFloor(std::move(page->orders), cfg_.Sync.EarliestOrderDate)) {
      // A batch may span pages. With size 100, a first page that keeps 70 orders sends nothing
      // yet; 30 orders of the next page fill the batch and the rest start another.
      batch.push_back(std::move(o));
      if (static_cast<int64_t>(batch.size()) == size) pushStreamed(ctx, sent, std::exchange(batch, {}));
    }
    // A short page is not taken as the end, because unparseable rows are left out of it. Unless
    // sending stops, the walk ends with a page that read no row at all, at the cost of one more
    // query.
    if (page->lastRow == 0 || sent.stopped) break;
    after = page->lastRow;
  }
  if (!batch.empty()) pushStreamed(ctx, sent, std::move(batch));
  if (!sent.err) return std::unexpected(sent.err.error());
  out.pushed = sent.accepted;
  return out;
}

Result<int64_t> Engine::reexportAllLocal(const Context& ctx) {
  auto r = reexportLocal(ctx, "", "");
  if (!r) return std::unexpected(r.error());
  // read, not pushed, decides here: payloads that were found but held back by the floor or not
  // accepted are not reported as nothing to re-send.
  if (r->read == 0) {
    log::Info("re-export (all local): nothing to re-send");
    return 0;
  }
  // Sent exactly as stored, with the timestamps they were stored with.
  log::Info("re-export (all local)", {{"orders", r->read}});
  return r->pushed;
}

Result<int64_t> Engine::reexportRangeLocal(const Context& ctx, const std::string& from, const std::string& to) {
  auto range = dayRangeToSQLite(from, to);
  if (!range) return std::unexpected(range.error());
  auto r = reexportLocal(ctx, range->from, range->to);
  if (!r) return std::unexpected(r.error());
  if (r->read == 0) {
    log::Info("re-export (range local): nothing to re-send", {{"from", from}, {"to", to}});
    return 0;
  }
  log::Info("re-export (range local)", {{"orders", r->read}, {"from", from}, {"to", to}});
  return r->pushed;
}

// Re-reads orders, line items and returns, maps them all in memory and hands them to pushBatched
// in one call. Each read has its own tracker, finished before the next one starts, and reset
// clears the progress on the early returns too.
Result<int64_t> Engine::reexportFullJTL(const Context& ctx) {
  progressReset reset{*this};

  // Not streamed page by page, unlike the local re-exports: the command is taken
  // when the cycle starts, so every batch of the re-export is journalled before
  // the first request, and a stop part-way leaves the rest queued for the
  // restart instead of unsent and forgotten.
  std::vector<jtl::SalesOrder> listed;
  {
    // The length of the list is not known yet, hence the total of 0, with which a tracker logs no
    // tenths.
    auto tracker = newProgressTracker(*this, "Reading the order list from JTL", 0, *clock_);
    auto st = jtl_->ListAllOrders(ctx, cfg_.Sync.EarliestOrderDate, cfg_.Sync.BatchSize, listed);
    Done(tracker.get());
    if (!st) return FailWrap(st.error(), "re-export full: list orders");
  }
  auto orders = keepOrdersFromFloor(std::move(listed), "reexport_full");
  if (orders.empty()) return 0;
  const auto count = static_cast<int64_t>(orders.size());

  jtl::LineItemsByOrder lines;
  {
    std::vector<int64_t> ids;
    ids.reserve(orders.size());
    for (const auto& o : orders) ids.push_back(o.ID);
    auto tracker = newProgressTracker(*this, "Re-reading orders from JTL", count, *clock_);
    auto st = jtl_->GetLineItemsConcurrentProgress(
        ctx, ids, cfg_.Sync.LineItemConcurrency, [&](int, int) { Advance(tracker.get(), 1); }, lines);
    Done(tracker.get());
    if (!st) return FailWrap(st.error(), "re-export full: line items");
  }

  transform::RefundMap refunds;
  {
    auto tracker = newProgressTracker(*this, "Reading returns from JTL", 0, *clock_);
    refunds = fetchReturns(ctx);
    Done(tracker.get());
  }

  lookups_->EnsureSalesChannels(ctx, jtl_.get(), orders);
  auto payloads = transform::MapOrders(orders, lines, refunds, *lookups_);
  if (auto st = transform::EnrichOrders(ctx, payloads, orders, lines, lookups_.get()); !st)
    return FailWrap(st.error(), "re-export full: enrich line items");

  // The tier-1 state stays: rows keep their cheap fingerprint and check time.
  // The rows are saved in the transaction that queues the batches.
  std::unique_ptr<ProgressTracker> sending;
  // Passed to pushBatched as its staging step. sending is created here, once the rows have been
  // gone through, but is declared outside so that it can be finished after the push. If save never
  // runs it stays null, which the free Advance and Done accept.
  auto save = [&]() -> Status {
    auto tracker = newProgressTracker(*this, "Saving locally", count, *clock_);
    const std::string& prefix = lookups_->IDPrefix;
    for (size_t i = 0; i < orders.size(); ++i) {
      const auto& o = orders[i];
      const std::string id = std::to_string(o.ID);
      const std::string full = transform::HashOrder(o, lines[o.ID], refundsOf(refunds, o.ID), prefix);
      auto json = veltra::MarshalOrder(payloads[i]);
      // A row that cannot be written is only logged and save still succeeds, so one bad row does
      // not stop the re-export.
      auto st = json ? orders_.storeOrderHash(ctx, id, full, factsOf(o), *json) : Status(std::unexpected(json.error()));
      if (!st) log::Warn("re-export full: failed to store hash", {{"order_id", id}, {"err", st.error()}});
      Advance(tracker.get(), 1);
    }
    Done(tracker.get());
    log::Info("re-export (full JTL)", {{"orders", count}});
    sending = newProgressTracker(*this, "Sending to Veltra", static_cast<int64_t>(payloads.size()), *clock_);
    return {};
  };
  // A copy: save reads the payloads while their batches are journalled.
  auto result = pushBatched(ctx, payloads, save);
  Advance(sending.get(), result.accepted);
  Done(sending.get());
  if (!result.err) return std::unexpected(result.err.error());
  return result.accepted;
}

// Clears the two hashes and the last full check time but keeps the row and its payload. An order
// with no row matches nothing, which is no error. The first failing update ends the loop, so later
// orders keep their hashes.
Status Engine::forgetOrderHashes(const Context& ctx, const std::vector<jtl::SalesOrder>& orders) {
  for (const auto& o : orders) {
    auto st = db_->With(ctx, [&](store::Conn& c) -> Status {
      auto r =
          c.Exec("UPDATE order_hashes SET hash = '', tier1_hash = '', last_full_check_at = NULL WHERE order_id = ?",
                 std::to_string(o.ID));
      if (!r) return std::unexpected(r.error());
      return {};
    });
    if (!st) return FailWrap(st.error(), fmt::format("clear hash for order {}", o.ID));
  }
  return {};
}

// Walks JTL's order list from the first day on and sends the orders in range through
// processOrderBatch, page by page. An invalid range or an open import is refused before anything
// is listed. A failed page ends the walk with an error, and the count of orders pushed by earlier
// pages is then not returned.
Result<int64_t> Engine::runResyncRange(const Context& ctx, const Command& cmd) {
  if (auto st = ValidateResyncRange(cmd.From, cmd.To, now()); !st) return FailWrap(st.error(), "resync range");
  auto state = loadImportState(ctx);
  if (!state) return std::unexpected(state.error());
  if (datadir::ImportOpen(state->Phase))
    return Fail(fmt::format("the initial import is still running ({}); wait for it to finish before resyncing a range",
                            ToText(state->Phase)));

  // Both days are valid dates here.
  const Time fromDay = *parseISODate(cmd.From);
  const Time toDay = *parseISODate(cmd.To);
  // The floor replaces From when it is later, so the listing is not asked for orders before the
  // earliest order date.
  const std::optional<Time> lower = laterOf(fromDay, cfg_.Sync.EarliestOrderDate);
  using namespace std::chrono;
  // Adds 23:59:59 so that orders placed during the To day still fall inside the range.
  const Time upper = toDay.Add(hours(23) + minutes(59) + seconds(59));
  const int pageSize = BatchSize(cfg_.Sync.BatchSize);
  auto refunds = fetchReturns(ctx);

  int64_t pushedCount = 0;
  int64_t seen = 0;
  auto walked = jtl_->IterateOrderPages(ctx, lower, pageSize, 1, [&](const jtl::OrderPage& page) -> Status {
    markReachable(Endpoint::JTL);
    markReachable(Endpoint::JTLLicence);
    // The list goes on past the range; its later pages simply keep nothing.
    std::vector<jtl::SalesOrder> kept;
    for (const auto& o : page.Orders)
      if (!(o.SalesOrderDate > upper)) kept.push_back(o);
    if (kept.empty()) return {};
    // The clearing must come before processOrderBatch, so that the batch is judged without the
    // hashes stored earlier.
    if (cmd.Force) {
      if (auto st = forgetOrderHashes(ctx, kept); !st) return st;
    }
    auto res = processOrderBatch(ctx, kept, refunds, "resync_range", resyncLabel);
    pushedCount += res.pushed;
    seen += static_cast<int64_t>(kept.size());
    if (!res.err) return res.err;
    publishProgress(Progress{resyncLabel, seen, page.TotalItems});
    return {};
  });
  // Cleared before the result is checked, so a failed walk leaves no progress showing.
  publishProgress(std::nullopt);
  if (!walked) return FailWrap(walked.error(), "resync range");

  log::Info("date-range resync complete",
            {{"from", cmd.From}, {"to", cmd.To}, {"force", cmd.Force}, {"orders_seen", seen}, {"pushed", pushedCount}});
  return pushedCount;
}

}  // namespace tandril::sync
