/*
 * Keeps the progress of the initial import in one database row and works out where each pass's
 * order list begins. Load reads the row or, without one, infers a phase from the orders watermark.
 * Save writes every column, while Checkpoint changes only the page of an existing row, so a Save
 * or Begin has to come first. The two free functions at the end do not touch the database: they
 * combine state, configuration and watermark, and use laterOf to hold the result at or above the
 * earliest order date.
 */
#include "sync/import_state.h"

#include <fmt/format.h>

#include "core/text.h"
#include "logging/log.h"
#include "store/connection.h"
#include "store/sqlite_error.h"
#include "sync/floor.h"

namespace tandril::sync {

namespace {

constexpr int defaultImportRecheckDays = 90;
// The watermark of the orders list (store::WatermarkManager).
constexpr const char* ordersWatermark = "orders";

std::optional<std::string> storedTime(const std::optional<Time>& t) {
  if (!t) return std::nullopt;
  return FormatRFC3339Nano(*t);
}

}  // namespace

ImportStateStore::ImportStateStore(std::shared_ptr<store::Database> db) : db_(db), watermarks_(db) {}

ImportPhase ImportStateStore::inferPhase(const Context& ctx) {
  auto wm = watermarks_.Get(ctx, ordersWatermark);
  if (!wm) {
    log::Warn("could not read the orders watermark while inferring import state", {{"err", wm.error()}});
    // An unreadable watermark counts as Complete, so a read failure does not set off a full
    // import.
    return ImportPhase::Complete;
  }
  return wm->empty() ? ImportPhase::NotStarted : ImportPhase::Complete;
}

Result<ImportState> ImportStateStore::Load(const Context& ctx, std::optional<std::string>* unknownPhase) {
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
    // The indexes follow the column order of the SELECT above and must change with it.
    return row{q->Text(0), q->OptText(1), q->Int(2), q->Int(3), q->OptText(4)};
  });
  if (!r) {
    // Only a missing row leads to inference; other errors are returned, so a failed read is not
    // taken for a new installation. The inferred state is not saved.
    if (Is(r.error(), store::ErrNoRows())) {
      ImportState st;
      st.Phase = inferPhase(ctx);
      return st;
    }
    return FailWrap(r.error(), "load import state");
  }
  ImportState st;
  if (auto phase = datadir::ParseImportPhase(r->phase)) {
    st.Phase = *phase;
  } else {
    st.Phase = ImportPhase::Complete;
    if (unknownPhase) *unknownPhase = r->phase;
  }
  st.TotalItems = r->total;
  st.PassPage = r->page;
  // The horizon limits the backfill. Text that does not parse fails the load, because treating it
  // as absent would widen the import.
  if (r->horizon && !r->horizon->empty()) {
    auto h = ParseRFC3339(*r->horizon);
    if (!h)
      return Fail(Error::WrapWithMessage(
          fmt::format("import state has an unparseable horizon {}: {}", Quote(*r->horizon), h.error().Message()),
          h.error()));
    st.Horizon = *h;
  }
  if (r->startedAt && !r->startedAt->empty()) {
    // An unparseable start time is left at zero instead of failing the load; Begin then sets a new
    // one.
    if (auto t = ParseRFC3339(*r->startedAt)) st.StartedAt = *t;
  }
  return st;
}

Status ImportStateStore::Save(const Context& ctx, const ImportState& st) {
  const std::optional<std::string> horizon = storedTime(st.Horizon);
  const std::optional<std::string> started =
      st.StartedAt.IsZero() ? std::nullopt : std::optional<std::string>(FormatRFC3339Nano(st.StartedAt));
  auto r = db_->With(ctx, [&](store::Conn& c) -> Status {
    // The fixed id keeps the table at one row. All columns are overwritten, so st must be the full
    // state.
    auto e = c.Exec(
        "INSERT INTO import_state (id, phase, horizon, total_items, pass_page, started_at) VALUES (1, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET phase = excluded.phase, horizon = excluded.horizon, "
        "total_items = excluded.total_items, pass_page = excluded.pass_page, started_at = excluded.started_at",
        std::string(ToText(st.Phase)), horizon, st.TotalItems, st.PassPage, started);
    if (!e) return std::unexpected(e.error());
    return {};
  });
  if (!r) return FailWrap(r.error(), "save import state");
  return {};
}

Status ImportStateStore::Checkpoint(const Context& ctx, int64_t page) {
  auto r = db_->With(ctx, [&](store::Conn& c) -> Result<int64_t> {
    return c.Exec("UPDATE import_state SET pass_page = ? WHERE id = 1", page);
  });
  if (!r) return FailWrap(r.error(), fmt::format("checkpoint page {}", page));
  // No row changed means there is none to resume from, so the page would be lost silently without
  // this error.
  if (*r == 0) return Fail(fmt::format("checkpoint page {}: no import is in progress", page));
  return {};
}

Result<ImportState> ImportStateStore::Begin(const Context& ctx, ImportPhase phase, const Time& now) {
  auto st = Load(ctx);
  if (!st) return st;
  ImportState next = *st;
  next.Phase = phase;
  // The backfill starts at PassPage + 1. Keeping 12 from the recent pass would skip the first 12
  // pages of history.
  next.PassPage = 0;
  if (next.StartedAt.IsZero()) next.StartedAt = now.UTC();
  if (auto s = Save(ctx, next); !s) return std::unexpected(s.error());
  return next;
}

std::optional<Time> ImportHorizon(const config::SyncConfig& sync, const std::optional<Time>& stored) {
  // The configured start wins over the stored one even when it is earlier: 2020 configured, 2022
  // stored and a 2021 floor give 2021.
  return laterOf(sync.HistoryFrom ? sync.HistoryFrom : stored, sync.EarliestOrderDate);
}

Result<std::optional<Time>> PassCreatedSince(ImportPhase phase, const ImportState& st, const config::SyncConfig& sync,
                                             const std::string& watermark, const Time& now) {
  const auto& floor = sync.EarliestOrderDate;
  switch (phase) {
    case ImportPhase::Recent: {
      if (!watermark.empty()) {
        auto t = ParseRFC3339(watermark);
        if (!t) return FailWrap(t.error(), "parse watermark");
        return laterOf(*t, floor);
      }
      const int days = sync.RecheckWindowDays > 0 ? sync.RecheckWindowDays : defaultImportRecheckDays;
      // Days are fixed 24-hour spans: 90 back from 31 March 2024 is 1 January 2024 in UTC.
      return laterOf(now.Add(-std::chrono::hours(24) * days), floor);
    }
    case ImportPhase::Backfill:
      // Absent when neither is set, and the pass then has no lower bound.
      return laterOf(st.Horizon, floor);
    case ImportPhase::NotStarted:
    case ImportPhase::Complete:
      break;
  }
  return Fail(fmt::format("no createdSince for phase {}", Quote(ToText(phase))));
}

}  // namespace tandril::sync
