// The engine's state as status.json names it ("status"): what the tray shows and
// judges health by.
#pragma once

#include <string_view>

#include "core/error.h"
#include "datadir/enum_text.h"

namespace tandril::datadir {

enum class SyncState {
  Starting,    // the tenant is being built (the start-up reporter)
  Syncing,     // a cycle or an operator command is at work
  Idle,        // the last cycle completed, nothing waits for a retry
  Retrying,    // failed batches wait in the retry queue
  Error,       // the last cycle or start-up step failed
  Unlicensed,  // JTL-Wawi answered HTTP 402
};

inline constexpr EnumText<SyncState> syncStateTexts[] = {
    {SyncState::Starting, "starting"}, {SyncState::Syncing, "syncing"}, {SyncState::Idle, "idle"},
    {SyncState::Retrying, "retrying"}, {SyncState::Error, "error"},     {SyncState::Unlicensed, "unlicensed"},
};
static_assert(CoversInOrder(syncStateTexts, SyncState::Unlicensed));

constexpr std::string_view ToText(SyncState s) { return TextOf(syncStateTexts, s); }
inline Result<SyncState> ParseSyncState(std::string_view text) {
  return ParseEnumText(syncStateTexts, "sync status", text);
}

}  // namespace tandril::datadir
