// The initial import: the recent pass, then the history down to the horizon.
// Both passes checkpoint every page they stored and pushed, so a stopped service
// resumes instead of starting over (the state: sync/import_state.h).
#include <fmt/format.h>

#include <cmath>

#include "core/text.h"
#include "datadir/status_text.h"
#include "logging/log.h"
#include "store/connection.h"
#include "store/sqlite_error.h"
#include "sync/engine.h"
#include "sync/floor.h"

namespace tandril::sync {

using datadir::HumanEstimate;

namespace {

// Used when the batch size or request rate is zero or negative, since importEstimate divides by
// both.
constexpr int defaultEstimateBatch = 1000;
constexpr double defaultEstimateRate = 5;

const char* passLabel(ImportPhase phase) {
  switch (phase) {
    case ImportPhase::Recent:
      return "Importing recent orders";
    case ImportPhase::Backfill:
      return "Importing order history";
    case ImportPhase::NotStarted:
    case ImportPhase::Complete:
      break;
  }
  return "Importing orders from JTL";
}

// What listing and fetching every order costs at the JTL-Wawi rate limit: one
// list request per page and one line-item request per order.
Duration importEstimate(int64_t total, int batchSize, double requestsPerSecond) {
  if (total <= 0) return Duration::zero();
  const int64_t b = batchSize > 0 ? batchSize : defaultEstimateBatch;
  const double r = requestsPerSecond > 0 ? requestsPerSecond : defaultEstimateRate;
  // Rounds up so that a partly filled last page counts: 2500 orders at 1000 a page make 3 pages,
  // and 2503 requests at 5 a second take 500.6 seconds.
  const int64_t pages = (total + b - 1) / b;
  const double seconds = static_cast<double>(total + pages) / r;
  return Duration(static_cast<int64_t>(std::trunc(seconds * 1e9)));
}

}  // namespace

Result<ImportState> Engine::loadImportState(const Context& ctx, std::optional<std::string>* unknownPhase) {
  return imports_.Load(ctx, unknownPhase);
}

Status Engine::saveImportState(const Context& ctx, const ImportState& st) {
  // A failed save returns before the board is touched, so the board does not show a phase that was
  // not stored.
  if (auto s = imports_.Save(ctx, st); !s) return s;
  board_.SetImportPhase(st.Phase);
  return {};
}

Status Engine::beginImportPhase(const Context& ctx, ImportPhase phase) {
  auto next = imports_.Begin(ctx, phase, now());
  if (!next) return std::unexpected(next.error());
  board_.SetImportPhase(next->Phase);
  log::Info("initial import phase started",
            {{"phase", std::string(ToText(phase))}, {"total_items", next->TotalItems}, {"horizon", next->Horizon}});
  return {};
}

// Loads the state afresh because advanceImport may just have saved it, derives the lower bound,
// then walks the pages through onPage. The result counts the pushes of this run only.
Result<int64_t> Engine::runImportPass(const Context& ctx, ImportPhase phase, const ImportProgressFunc& progress) {
  auto st = loadImportState(ctx);
  if (!st) return std::unexpected(st.error());
  std::string watermark;
  if (phase == ImportPhase::Recent) {
    auto wm = watermarks_.Get(ctx, ordersSource);
    if (!wm) return FailWrap(wm.error(), "get watermark");
    watermark = *wm;
  }
  // The bound is fixed before the first page, so the watermark moves made in onPage take effect
  // only on a later run.
  auto since = PassCreatedSince(phase, *st, cfg_.Sync, watermark, now());
  if (!since) return std::unexpected(since.error());
  board_.SetImportPhase(phase);

  const int pageSize = BatchSize(cfg_.Sync.BatchSize);
  // Fetched once per run, so the pages are all processed against the same result.
  const auto refunds = fetchReturns(ctx);
  const std::string label = passLabel(phase);

  // The recent pass lists from the watermark, which it advances page by page: the
  // pages it stored are no longer on that list, so its page numbers restart. Going
  // on at the checkpoint would skip as many pages of orders never seen.
  const int64_t startPage = phase == ImportPhase::Recent ? 1 : st->PassPage + 1;
  const std::string phaseText(ToText(phase));

  int64_t total = st->TotalItems;
  // Starts at zero on each run: a backfill resumed at page 8 reports only the orders listed since
  // then, against the full total.
  int64_t done = 0;
  int64_t pushed = 0;
  auto onPage = [&](const jtl::OrderPage& page) -> Status {
    markReachable(Endpoint::JTL);
    markReachable(Endpoint::JTLLicence);
    auto res = processOrderBatch(ctx, page.Orders, refunds, phaseText, label);
    pushed += res.pushed;
    // err is a Status, false on failure. Leaving here keeps both watermark and checkpoint where
    // they were, so the next run lists this page's orders again.
    if (!res.err) return res.err;
    // The recent pass resumes from the watermark, the backfill from the checkpoint alone.
    if (phase == ImportPhase::Recent) advanceWatermark(ctx, page.Orders);
    // Only a page whose orders are stored and pushed counts as done.
    if (auto c = imports_.Checkpoint(ctx, page.Page); !c) return c;
    done += static_cast<int64_t>(page.Orders.size());
    // A stored total of zero is replaced by the count the page reports, and the first positive
    // value stays for the rest of the run.
    if (total <= 0) total = page.TotalItems;
    if (progress) progress(label, done, total);
    return {};
  };
  auto walked = jtl_->IterateOrderPages(ctx, *since, pageSize, static_cast<int>(startPage), onPage);
  if (!walked) return FailWrap(walked.error(), fmt::format("{} pass", phaseText));
  log::Info("import pass complete", {{"phase", phaseText}, {"orders_pushed", pushed}, {"orders_seen", done}});
  return pushed;
}

// Runs at most one pass per call. The second field of the result is true when an import phase was
// handled, even if it failed; it is false when the state could not be loaded or no import is left
// to do. A caller needs the status to tell those two apart.
Engine::importStep Engine::advanceImport(const Context& ctx) {
  std::optional<std::string> unknownPhase;
  auto st = loadImportState(ctx, &unknownPhase);
  if (!st) return {0, false, std::unexpected(st.error())};
  board_.SetImportPhase(st->Phase);
  const ImportProgressFunc progress = [this](const std::string& label, int64_t done, int64_t total) {
    publishImportProgress(*this, label, done, total);
  };

  // A local copy, because a new import changes it to Recent below and then enters the switch in
  // the same call.
  ImportPhase phase = st->Phase;
  if (phase == ImportPhase::NotStarted) {
    const std::optional<Time> horizon = ImportHorizon(cfg_.Sync, st->Horizon);
    // Discovery comes before the first save, so a failure here leaves the stored state untouched.
    auto size = jtl_->DiscoverOrders(ctx, horizon);
    if (!size) return {0, true, FailWrap(size.error(), "discover shop size")};
    ImportState next;
    next.Phase = ImportPhase::Recent;
    next.Horizon = horizon;
    next.TotalItems = size->TotalItems;
    next.StartedAt = now().UTC();
    // The row must exist before the pass runs: runImportPass loads it again, and Checkpoint fails
    // when there is no row to update.
    if (auto s = saveImportState(ctx, next); !s) return {0, true, s};
    const Duration estimate = importEstimate(next.TotalItems, cfg_.Sync.BatchSize, cfg_.RateLimit.JTLRequestsPerSecond);
    log::Info("initial import starting",
              {{"orders", next.TotalItems}, {"horizon", next.Horizon}, {"estimate", HumanEstimate(estimate)}});
    phase = ImportPhase::Recent;
  }

  switch (phase) {
    case ImportPhase::Recent: {
      auto pushed = runImportPass(ctx, ImportPhase::Recent, progress);
      if (!pushed) return {0, true, std::unexpected(pushed.error())};
      // The phase moves on only after the whole pass succeeded; until then the next call repeats
      // Recent. The pushed count is returned even when the move itself fails.
      return {*pushed, true, beginImportPhase(ctx, ImportPhase::Backfill)};
    }
    case ImportPhase::Backfill: {
      auto pushed = runImportPass(ctx, ImportPhase::Backfill, progress);
      if (!pushed) return {0, true, std::unexpected(pushed.error())};
      return {*pushed, true, completeImport(ctx)};
    }
    case ImportPhase::NotStarted:
    case ImportPhase::Complete:
      break;
  }
  // Only Complete gets this far, NotStarted having become Recent above. Load also reports an
  // unknown stored phase as Complete, so this is where its text is logged.
  if (unknownPhase) log::Warn("unknown import phase, treating the import as complete", {{"phase", *unknownPhase}});
  return {0, false, {}};
}

// Compares the stored orders with the total found at discovery, then marks the import complete.
// The comparison only informs: 1150 stored of 1200 expected logs 50 missing and still completes.
Status Engine::completeImport(const Context& ctx) {
  auto st = loadImportState(ctx);
  if (!st) return std::unexpected(st.error());
  int64_t stored = 0;
  // After a failed count, stored stays 0 and the closing log record shows that 0.
  if (auto n = countSentToVeltra(ctx); !n) {
    log::Warn("could not audit the import, completing anyway", {{"err", n.error()}});
  } else {
    stored = *n;
    if (st->TotalItems > 0 && stored < st->TotalItems)
      log::Warn("import audit found fewer orders than JTL reported",
                {{"stored", stored}, {"expected", st->TotalItems}, {"missing", st->TotalItems - stored}});
  }
  ImportState done = *st;
  done.Phase = ImportPhase::Complete;
  // If this save fails the row still says Backfill, and the next call goes on at the page after
  // the last checkpoint.
  if (auto s = saveImportState(ctx, done); !s) return s;
  log::Info("initial import complete", {{"orders_stored", stored}, {"expected", st->TotalItems}});
  return {};
}

Result<int64_t> Engine::countSentToVeltra(const Context& ctx) {
  auto n = orders_.Count(ctx);
  if (!n) return FailWrap(n.error(), "count order_hashes");
  return n;
}

Result<int64_t> Engine::countJTLTotal(const Context& ctx) {
  auto n = jtl_->CountOrders(ctx);
  if (!n) return FailWrap(n.error(), "count JTL orders");
  return n;
}

}  // namespace tandril::sync
