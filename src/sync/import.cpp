// The initial import: the recent pass, then the history down to the horizon.
// Both passes checkpoint every page they stored and pushed, so a stopped service
// resumes instead of starting over. The state lives in the single row of
// import_state, apart from the forward-only watermark, because the backfill
// reads old orders that must never move the watermark backwards.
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

constexpr int defaultImportRecheckDays = 90;
constexpr int defaultEstimateBatch = 1000;
constexpr double defaultEstimateRate = 5;

// A text in double quotes with its special characters escaped.

std::optional<std::string> storedTime(const std::optional<Time>& t) {
  if (!t) return std::nullopt;
  return FormatRFC3339Nano(*t);
}

const char* passLabel(const std::string& phase) {
  if (phase == importphase::Recent) return "Importing recent orders";
  if (phase == importphase::Backfill) return "Importing order history";
  return "Importing orders from JTL";
}

// What listing and fetching every order costs at the JTL-Wawi rate limit: one
// list request per page and one line-item request per order.
Duration importEstimate(int64_t total, int batchSize, double requestsPerSecond) {
  if (total <= 0) return Duration::zero();
  const int64_t b = batchSize > 0 ? batchSize : defaultEstimateBatch;
  const double r = requestsPerSecond > 0 ? requestsPerSecond : defaultEstimateRate;
  const int64_t pages = (total + b - 1) / b;
  const double seconds = static_cast<double>(total + pages) / r;
  return Duration(static_cast<int64_t>(std::trunc(seconds * 1e9)));
}

}  // namespace

Result<ImportState> Engine::loadImportState(const Context& ctx) {
  struct row {
    std::string phase;
    std::optional<std::string> horizon;
    int64_t total = 0;
    int64_t page = 0;
    std::optional<std::string> startedAt;
  };
  auto r = db_->With(ctx, [](store::Conn& c) -> Result<row> {
    auto q = c.QueryRow("SELECT phase, horizon, total_items, pass_page, started_at FROM import_state WHERE id = 1");
    if (!q) return std::unexpected(q.error());
    return row{q->Text(0), q->OptText(1), q->Int(2), q->Int(3), q->OptText(4)};
  });
  if (!r) {
    if (Is(r.error(), store::ErrNoRows())) {
      ImportState st;
      st.Phase = inferPhaseForExistingInstall(ctx);
      return st;
    }
    return FailWrap(r.error(), "load import state");
  }
  ImportState st;
  st.Phase = r->phase;
  st.TotalItems = r->total;
  st.PassPage = r->page;
  if (r->horizon && !r->horizon->empty()) {
    auto h = ParseRFC3339(*r->horizon);
    if (!h)
      return Fail(Error::WrapWithMessage(
          fmt::format("import state has an unparseable horizon {}: {}", Quote(*r->horizon), h.error().Message()),
          h.error()));
    st.Horizon = *h;
  }
  if (r->startedAt && !r->startedAt->empty()) {
    if (auto t = ParseRFC3339(*r->startedAt)) st.StartedAt = *t;
  }
  return st;
}

Status Engine::saveImportState(const Context& ctx, const ImportState& st) {
  const std::optional<std::string> horizon = storedTime(st.Horizon);
  const std::optional<std::string> started =
      st.StartedAt.IsZero() ? std::nullopt : std::optional<std::string>(FormatRFC3339Nano(st.StartedAt));
  auto r = db_->With(ctx, [&](store::Conn& c) -> Status {
    auto e = c.Exec(
        "INSERT INTO import_state (id, phase, horizon, total_items, pass_page, started_at) VALUES (1, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET phase = excluded.phase, horizon = excluded.horizon, "
        "total_items = excluded.total_items, pass_page = excluded.pass_page, started_at = excluded.started_at",
        st.Phase, horizon, st.TotalItems, st.PassPage, started);
    if (!e) return std::unexpected(e.error());
    return {};
  });
  if (!r) return FailWrap(r.error(), "save import state");
  std::lock_guard lk(stateMu_);
  importPhase_ = st.Phase;
  return {};
}

Status Engine::checkpointPage(const Context& ctx, int64_t page) {
  auto r = db_->With(ctx, [&](store::Conn& c) -> Result<int64_t> {
    return c.Exec("UPDATE import_state SET pass_page = ? WHERE id = 1", page);
  });
  if (!r) return FailWrap(r.error(), fmt::format("checkpoint page {}", page));
  if (*r == 0) return Fail(fmt::format("checkpoint page {}: no import is in progress", page));
  return {};
}

Status Engine::beginImportPhase(const Context& ctx, const std::string& phase) {
  auto st = loadImportState(ctx);
  if (!st) return std::unexpected(st.error());
  ImportState next = *st;
  next.Phase = phase;
  next.PassPage = 0;
  if (next.StartedAt.IsZero()) next.StartedAt = now().UTC();
  if (auto s = saveImportState(ctx, next); !s) return s;
  log::Info("initial import phase started",
            {{"phase", phase}, {"total_items", next.TotalItems}, {"horizon", next.Horizon}});
  return {};
}

Result<ImportState> Engine::initialImportState(const Context& ctx) {
  auto st = loadImportState(ctx);
  if (!st) return st;
  std::optional<Time> horizon = cfg_.Sync.HistoryFrom ? cfg_.Sync.HistoryFrom : st->Horizon;
  st->Horizon = laterOf(horizon, cfg_.Sync.EarliestOrderDate);
  return st;
}

std::string Engine::inferPhaseForExistingInstall(const Context& ctx) {
  auto wm = watermarks_.Get(ctx, ordersSource);
  if (!wm) {
    log::Warn("could not read the orders watermark while inferring import state", {{"err", wm.error()}});
    return importphase::Complete;
  }
  // An installation that has already synced orders is not imported again.
  return wm->empty() ? importphase::NotStarted : importphase::Complete;
}

Result<std::optional<Time>> Engine::passCreatedSince(const Context& ctx, const std::string& phase,
                                                     const ImportState& st) {
  const auto& floor = cfg_.Sync.EarliestOrderDate;
  if (phase == importphase::Recent) {
    auto wm = watermarks_.Get(ctx, ordersSource);
    if (!wm) return FailWrap(wm.error(), "get watermark");
    if (!wm->empty()) {
      auto t = ParseRFC3339(*wm);
      if (!t) return FailWrap(t.error(), "parse watermark");
      return laterOf(*t, floor);
    }
    const int days = cfg_.Sync.RecheckWindowDays > 0 ? cfg_.Sync.RecheckWindowDays : defaultImportRecheckDays;
    return laterOf(now().Add(-std::chrono::hours(24) * days), floor);
  }
  if (phase == importphase::Backfill) return laterOf(st.Horizon, floor);
  return Fail(fmt::format("no createdSince for phase {}", Quote(phase)));
}

Result<int64_t> Engine::runImportPass(const Context& ctx, const std::string& phase,
                                      const ImportProgressFunc& progress) {
  auto st = loadImportState(ctx);
  if (!st) return std::unexpected(st.error());
  auto since = passCreatedSince(ctx, phase, *st);
  if (!since) return std::unexpected(since.error());

  const int pageSize =
      cfg_.Sync.BatchSize >= 1 && cfg_.Sync.BatchSize <= maxOrdersPerPush ? cfg_.Sync.BatchSize : maxOrdersPerPush;
  const auto refunds = fetchReturns(ctx);
  const std::string label = passLabel(phase);

  // The recent pass lists from the watermark, which it advances page by page: the
  // pages it stored are no longer on that list, so its page numbers restart. Going
  // on at the checkpoint would skip as many pages of orders never seen.
  const int64_t startPage = phase == importphase::Recent ? 1 : st->PassPage + 1;

  int64_t total = st->TotalItems;
  int64_t done = 0;
  int64_t pushed = 0;
  auto onPage = [&](const jtl::OrderPage& page) -> Status {
    markReachable(jtlReachable_, "JTL");
    markReachable(licensed_, "JTL licence");
    auto res = processOrderBatch(ctx, page.Orders, refunds, phase, label);
    pushed += res.pushed;
    if (!res.err) return res.err;
    if (phase == importphase::Recent) advanceWatermark(ctx, page.Orders);
    // Only a page whose orders are stored and pushed counts as done.
    if (auto c = checkpointPage(ctx, page.Page); !c) return c;
    done += static_cast<int64_t>(page.Orders.size());
    if (total <= 0) total = page.TotalItems;
    if (progress) progress(label, done, total);
    return {};
  };
  auto walked = jtl_->IterateOrderPages(ctx, *since, pageSize, static_cast<int>(startPage), onPage);
  if (!walked) return FailWrap(walked.error(), fmt::format("{} pass", phase));
  log::Info("import pass complete", {{"phase", phase}, {"orders_pushed", pushed}, {"orders_seen", done}});
  return pushed;
}

void Engine::publishImportProgress(const std::string& phase, int64_t done, int64_t total) {
  publishProgress(Progress{phase, done, total});
}

Engine::importStep Engine::advanceImport(const Context& ctx) {
  auto st = loadImportState(ctx);
  if (!st) return {0, false, std::unexpected(st.error())};
  {
    std::lock_guard lk(stateMu_);
    importPhase_ = st->Phase;
  }
  const ImportProgressFunc progress = [this](const std::string& label, int64_t done, int64_t total) {
    publishImportProgress(label, done, total);
  };

  std::string phase = st->Phase;
  if (phase == importphase::NotStarted) {
    auto init = initialImportState(ctx);
    if (!init) return {0, true, std::unexpected(init.error())};
    auto size = jtl_->DiscoverOrders(ctx, init->Horizon);
    if (!size) return {0, true, FailWrap(size.error(), "discover shop size")};
    ImportState next;
    next.Phase = importphase::Recent;
    next.Horizon = init->Horizon;
    next.TotalItems = size->TotalItems;
    next.StartedAt = now().UTC();
    if (auto s = saveImportState(ctx, next); !s) return {0, true, s};
    const Duration estimate = importEstimate(next.TotalItems, cfg_.Sync.BatchSize, cfg_.RateLimit.JTLRequestsPerSecond);
    log::Info("initial import starting",
              {{"orders", next.TotalItems}, {"horizon", next.Horizon}, {"estimate", HumanEstimate(estimate)}});
    phase = importphase::Recent;
  }

  if (phase == importphase::Recent) {
    auto pushed = runImportPass(ctx, importphase::Recent, progress);
    if (!pushed) return {0, true, std::unexpected(pushed.error())};
    return {*pushed, true, beginImportPhase(ctx, importphase::Backfill)};
  }
  if (phase == importphase::Backfill) {
    auto pushed = runImportPass(ctx, importphase::Backfill, progress);
    if (!pushed) return {0, true, std::unexpected(pushed.error())};
    return {*pushed, true, completeImport(ctx)};
  }
  if (phase != importphase::Complete)
    log::Warn("unknown import phase, treating the import as complete", {{"phase", phase}});
  return {0, false, {}};
}

Status Engine::completeImport(const Context& ctx) {
  auto st = loadImportState(ctx);
  if (!st) return std::unexpected(st.error());
  int64_t stored = 0;
  if (auto n = countSentToVeltra(ctx); !n) {
    log::Warn("could not audit the import, completing anyway", {{"err", n.error()}});
  } else {
    stored = *n;
    if (st->TotalItems > 0 && stored < st->TotalItems)
      log::Warn("import audit found fewer orders than JTL reported",
                {{"stored", stored}, {"expected", st->TotalItems}, {"missing", st->TotalItems - stored}});
  }
  ImportState done = *st;
  done.Phase = importphase::Complete;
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
