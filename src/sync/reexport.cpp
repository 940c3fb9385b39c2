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

Result<Engine::storedPage> Engine::loadStoredPayloads(const Context& ctx, const std::string& from,
                                                      const std::string& to, int64_t afterRow, int64_t limit) {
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
      batch.push_back(std::move(o));
      if (static_cast<int64_t>(batch.size()) == size) pushStreamed(ctx, sent, std::exchange(batch, {}));
    }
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

Result<int64_t> Engine::reexportFullJTL(const Context& ctx) {
  progressReset reset{*this};

  transform::RefundMap refunds;
  {
    auto tracker = newProgressTracker(*this, "Reading returns from JTL", 0, *clock_);
    refunds = fetchReturns(ctx);
    Done(tracker.get());
  }

  // A page at a time: read, re-mapped, stored and sent before the next page is
  // read, so memory holds one page, not the shop's history. The rows of a page
  // are saved in the transaction that queues its batch; the tier-1 state stays:
  // rows keep their cheap fingerprint and check time.
  const int pageSize = BatchSize(cfg_.Sync.BatchSize);
  const std::string& prefix = lookups_->IDPrefix;
  streamedPush sent;
  int64_t count = 0;
  Status pageErr;
  std::unique_ptr<ProgressTracker> tracker;
  auto walked =
      jtl_->IterateOrderPages(ctx, cfg_.Sync.EarliestOrderDate, pageSize, 1, [&](const jtl::OrderPage& page) -> Status {
        if (!tracker) tracker = newProgressTracker(*this, "Re-reading orders from JTL", page.TotalItems, *clock_);
        auto orders = keepOrdersFromFloor(page.Orders, "reexport_full");
        if (orders.size() != page.Orders.size())
          Advance(tracker.get(), static_cast<int64_t>(page.Orders.size() - orders.size()));
        if (orders.empty()) return {};
        std::vector<int64_t> ids;
        ids.reserve(orders.size());
        for (const auto& o : orders) ids.push_back(o.ID);
        jtl::LineItemsByOrder lines;
        auto st = jtl_->GetLineItemsConcurrentProgress(
            ctx, ids, cfg_.Sync.LineItemConcurrency, [&](int, int) { Advance(tracker.get(), 1); }, lines);
        if (!st) return pageErr = FailWrap(st.error(), "re-export full: line items");

        lookups_->EnsureSalesChannels(ctx, jtl_.get(), orders);
        auto payloads = transform::MapOrders(orders, lines, refunds, *lookups_);
        if (auto e = transform::EnrichOrders(ctx, payloads, orders, lines, lookups_.get()); !e)
          return pageErr = FailWrap(e.error(), "re-export full: enrich line items");
        auto save = [&]() -> Status {
          for (size_t i = 0; i < orders.size(); ++i) {
            const auto& o = orders[i];
            const std::string id = std::to_string(o.ID);
            const std::string full = transform::HashOrder(o, lines[o.ID], refundsOf(refunds, o.ID), prefix);
            auto json = veltra::MarshalOrder(payloads[i]);
            auto stored =
                json ? orders_.storeOrderHash(ctx, id, full, factsOf(o), *json) : Status(std::unexpected(json.error()));
            if (!stored) log::Warn("re-export full: failed to store hash", {{"order_id", id}, {"err", stored.error()}});
          }
          return {};
        };
        count += static_cast<int64_t>(orders.size());
        // A copy: save reads the page's payloads while their batch is journalled.
        pushStreamed(ctx, sent, payloads, save);
        if (sent.stopped) return pageErr = sent.err;
        return {};
      });
  Done(tracker.get());
  if (!pageErr) return std::unexpected(pageErr.error());
  if (!walked) return FailWrap(walked.error(), "re-export full: list orders");
  if (count == 0) return 0;
  log::Info("re-export (full JTL)", {{"orders", count}});
  if (!sent.err) return std::unexpected(sent.err.error());
  return sent.accepted;
}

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
  const std::optional<Time> lower = laterOf(fromDay, cfg_.Sync.EarliestOrderDate);
  using namespace std::chrono;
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
  publishProgress(std::nullopt);
  if (!walked) return FailWrap(walked.error(), "resync range");

  log::Info("date-range resync complete",
            {{"from", cmd.From}, {"to", cmd.To}, {"force", cmd.Force}, {"orders_seen", seen}, {"pushed", pushedCount}});
  return pushedCount;
}

}  // namespace tandril::sync
