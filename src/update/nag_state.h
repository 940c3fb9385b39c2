// nag.json: the signed-in user's reminder bookkeeping for the published update,
// and the reminder policy the tray and the update prompt apply.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/time.h"

namespace tandril::update {

struct NagState {
  std::string version;  // the published version this state belongs to
  std::optional<Time> snoozeUntil;
  std::optional<Time> lastToastAt;
  std::optional<Time> lastNagAt;

  // Reminders are suppressed: now is before snoozeUntil, which lies at most
  // 24 h ahead (a longer snooze, e.g. after the clock was set back, is ignored).
  bool snoozed(const Time& now) const;
};

// LOCALAPPDATA/Tandril; else Tandril in the user's roaming configuration
// directory; else the current directory.
std::string NagStateDir();

// The stored state when it belongs to `version`, otherwise a fresh one for it.
NagState LoadNagState(const std::string& dir, const std::string& version);
// The record in nag.json's text, whatever its version.
Result<NagState> ParseNagState(std::string_view text);
Status SaveNagState(const std::string& dir, const NagState& state);
// A missing file is success.
Status ClearNagState(const std::string& dir);

// 0 unset; 1 below 72 h (also negative ages); 2 below 168 h; 3 from 168 h.
int TierFor(const std::optional<Time>& detectedAt, const Time& now);
// At most one notification per 24 h from tier 1 on, none while snoozed.
bool ShouldToast(int tier, const Time& now, const NagState& state);
// The prompt: tier 2 every 4 h, tier 3 every hour, and at tray start; none while snoozed.
bool ShouldNag(int tier, const Time& now, bool atStartup, const NagState& state);

}  // namespace tandril::update
