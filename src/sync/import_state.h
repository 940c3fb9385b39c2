// The initial import's state: the single row of import_state, kept apart from
// the forward-only watermark because the backfill reads old orders that must
// never move it backwards; and the rules that derive a pass's bounds from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "datadir/import_phase.h"
#include "store/database.h"
#include "store/watermark.h"

namespace tandril::sync {

using datadir::ImportPhase;

struct ImportState {
  ImportPhase Phase = ImportPhase::NotStarted;
  std::optional<Time> Horizon;  // absent: no lower bound
  int64_t TotalItems = 0;
  int64_t PassPage = 0;  // last page stored and pushed in the current pass
  Time StartedAt;        // zero: unset
};

class ImportStateStore {
 public:
  explicit ImportStateStore(std::shared_ptr<store::Database> db);

  // The row. Without one the phase is inferred from the orders watermark: an
  // installation that has already synced orders is not imported again. A stored
  // phase that names none reads as Complete (the normal sync runs, the row is
  // left as it is), its text put into *unknownPhase when asked.
  Result<ImportState> Load(const Context& ctx, std::optional<std::string>* unknownPhase = nullptr);
  Status Save(const Context& ctx, const ImportState& st);
  // The last page of the current pass whose orders are stored and pushed.
  Status Checkpoint(const Context& ctx, int64_t page);
  // Moves to `phase` at its first page, keeping horizon and total; the start
  // time is set to `now` unless one is kept. Returns what was saved.
  Result<ImportState> Begin(const Context& ctx, ImportPhase phase, const Time& now);

 private:
  ImportPhase inferPhase(const Context& ctx);

  std::shared_ptr<store::Database> db_;
  store::WatermarkManager watermarks_;
};

// The horizon a new import starts with: the configured history start, else the
// stored one, never before the earliest order date.
std::optional<Time> ImportHorizon(const config::SyncConfig& sync, const std::optional<Time>& stored);

// The lower creation bound of a pass's order list, never before the earliest
// order date. Recent: from the orders watermark (RFC 3339, empty when unset),
// else the re-check window (90 days by default) back from now. Backfill: the
// horizon. No other phase has one.
Result<std::optional<Time>> PassCreatedSince(ImportPhase phase, const ImportState& st, const config::SyncConfig& sync,
                                             const std::string& watermark, const Time& now);

}  // namespace tandril::sync
