// The initial import's phase: kept in the tenant's database (import_state.phase)
// and published in status.json ("importPhase"), where the tray and the resync
// window learn that the history import is still open.
#pragma once

#include <string_view>

#include "core/error.h"
#include "datadir/enum_text.h"

namespace tandril::datadir {

enum class ImportPhase {
  NotStarted,  // nothing imported yet: the next cycle discovers the shop's size
  Recent,      // the pass over the recent orders
  Backfill,    // the pass over the history down to the horizon
  Complete,
};

inline constexpr EnumText<ImportPhase> importPhaseTexts[] = {
    {ImportPhase::NotStarted, "not_started"},
    {ImportPhase::Recent, "recent"},
    {ImportPhase::Backfill, "backfill"},
    {ImportPhase::Complete, "complete"},
};
static_assert(CoversInOrder(importPhaseTexts, ImportPhase::Complete));

constexpr std::string_view ToText(ImportPhase p) { return TextOf(importPhaseTexts, p); }
inline Result<ImportPhase> ParseImportPhase(std::string_view text) {
  return ParseEnumText(importPhaseTexts, "import phase", text);
}

// Whether an import pass is still to run (the normal sync waits for it).
constexpr bool ImportOpen(ImportPhase p) { return p == ImportPhase::Recent || p == ImportPhase::Backfill; }

}  // namespace tandril::datadir
