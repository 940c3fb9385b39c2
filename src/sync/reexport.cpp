// Re-sending orders on the operator's request: the stored last payloads (all, or
// those of a day range), a full re-read from JTL-Wawi, or a day range through
// the normal change detection.
#include <fmt/format.h>

#include <algorithm>

#include "datadir/resync_range.h"
#include "logging/log.h"
#include "store/connection.h"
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

Result<int64_t> pushed(const pushResult& r) {
  if (!r.err) return std::unexpected(r.err.error());
  return r.accepted;
}

}  // namespace

Result<std::vector<veltra::OrderV2>> Engine::loadStoredPayloads(const Context& ctx, const std::string& from,
                                                                const std::string& to) {
  const bool filtered = !from.empty() && !to.empty();
  auto rows = db_->With(ctx, [&](store::Conn& c) -> Result<std::vector<std::string>> {
    auto st = filtered ? c.Prepare(
                             "SELECT last_payload_json FROM order_hashes "
                             "WHERE last_payload_json IS NOT NULL AND last_payload_json != '' "
                             "AND jtl_created_at >= ? AND jtl_created_at <= ?",
                             from, to)
                       : c.Prepare(
                             "SELECT last_payload_json FROM order_hashes "
                             "WHERE last_payload_json IS NOT NULL AND last_payload_json != ''");
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> out;
    for (;;) {
      auto has = st->Next();
      if (!has) return std::unexpected(has.error());
      if (!*has) break;
      if (auto text = st->OptText(0)) out.push_back(std::move(*text));
    }
    return out;
  });
  if (!rows) return FailWrap(rows.error(), "load stored payloads");
  std::vector<veltra::OrderV2> orders;
  orders.reserve(rows->size());
  for (const auto& text : *rows) {
    auto order = veltra::ParseOrder(text);
    if (!order) {
      log::Warn("skipping unparseable stored payload", {{"err", order.error()}});
      continue;
    }
    orders.push_back(std::move(*order));
  }
  return orders;
}

Result<int64_t> Engine::reexportAllLocal(const Context& ctx) {
  auto orders = loadStoredPayloads(ctx, "", "");
  if (!orders) return std::unexpected(orders.error());
  if (orders->empty()) {
    log::Info("re-export (all local): nothing to re-send");
    return 0;
  }
  log::Info("re-export (all local)", {{"orders", orders->size()}});
  // Sent exactly as stored, with the timestamps they were stored with.
  return pushed(pushBatched(ctx, std::move(*orders)));
}

Result<int64_t> Engine::reexportRangeLocal(const Context& ctx, const std::string& from, const std::string& to) {
  auto range = dayRangeToSQLite(from, to);
  if (!range) return std::unexpected(range.error());
  auto orders = loadStoredPayloads(ctx, range->from, range->to);
  if (!orders) return std::unexpected(orders.error());
  if (orders->empty()) {
    log::Info("re-export (range local): nothing to re-send", {{"from", from}, {"to", to}});
    return 0;
  }
  log::Info("re-export (range local)", {{"orders", orders->size()}, {"from", from}, {"to", to}});
  return pushed(pushBatched(ctx, std::move(*orders)));
}

Result<int64_t> Engine::reexportFullJTL(const Context& ctx) {
  progressReset reset{*this};

  std::vector<jtl::SalesOrder> listed;
  {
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
  auto save = [&]() -> Status {
    auto tracker = newProgressTracker(*this, "Saving locally", count, *clock_);
    const std::string& prefix = lookups_->IDPrefix;
    for (size_t i = 0; i < orders.size(); ++i) {
      const auto& o = orders[i];
      const std::string id = std::to_string(o.ID);
      const std::string full = transform::HashOrder(o, lines[o.ID], refundsOf(refunds, o.ID), prefix);
      auto json = veltra::MarshalOrder(payloads[i]);
      auto st = json ? orders_.storeOrderHash(ctx, id, full, factsOf(o), *json) : Status(std::unexpected(json.error()));
      if (!st) log::Warn("re-export full: failed to store hash", {{"order_id", id}, {"err", st.error()}});
      Advance(tracker.get(), 1);
    }
    Done(tracker.get());
    log::Info("re-export (full JTL)", {{"orders", count}});
    sending = newProgressTracker(*this, "Sending to Veltra", static_cast<int64_t>(payloads.size()), *clock_);
    return {};
  };
  auto result = pushBatched(ctx, payloads, save);
  Advance(sending.get(), result.accepted);
  Done(sending.get());
  return pushed(result);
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
