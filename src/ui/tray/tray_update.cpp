/*
 * Shows or withdraws the update offer in the menu, the icon, a toast and a separate prompt. Each
 * check compares the published version with the running one, merges the reminder times kept in
 * memory with those on disk, and then decides on toast and prompt. The stored times are shared
 * with the prompt's process, so they must be merged before either decision.
 */
#include "ui/tray/tray_update.h"

#include <fmt/format.h>

#include <utility>

#include "logging/log.h"
#include "update/available.h"
#include "update/manifest.h"

namespace tandril::ui {

namespace {

using namespace std::chrono_literals;

// The stored time when it is later than ours and not in the future.
void takeLater(std::optional<Time>& mine, const std::optional<Time>& stored, const Time& limit) {
  if (!stored || *stored > limit) return;
  if (!mine || *stored > *mine) mine = stored;
}

}  // namespace

UpdatePoller::UpdatePoller(Options o, TrayMenuState& menu, IconController& icon)
    : o_(std::move(o)), menu_(menu), icon_(icon) {}

void UpdatePoller::check() {
  // Used up by the first call even if it finds no update.
  const bool first = std::exchange(firstCheck_, false);
  auto a = update::LoadAvailable(o_.dataDir);
  if (a && a->verified) {
    auto [newer, comparable] = update::CompareVersions(a->version, o_.runningVersion);
    if (comparable && newer) {
      showing_ = true;
      const Time now = FromSystem((o_.clock ? *o_.clock : SystemClock()).Now());
      const int tier = update::TierFor(a->detectedAt, now);
      // Another version starts with no times, so a snooze of the old one does not carry over.
      if (state_.version != a->version) state_ = update::NagState{a->version, {}, {}, {}};
      // A snooze or reminder of the update prompt (its own process) reaches us here.
      const update::NagState stored = update::LoadNagState(o_.nagDir, a->version);
      takeLater(state_.lastNagAt, stored.lastNagAt, now);
      takeLater(state_.lastToastAt, stored.lastToastAt, now);
      // A snooze lies ahead by nature, so up to 24 hours is accepted; one stored 30 hours ahead is
      // ignored.
      takeLater(state_.snoozeUntil, stored.snoozeUntil, now.Add(24h));

      icon_.SetUpdateAvailable(true);
      MenuItemState& item = menu_[TrayItem::Update];
      setMenuTitle(item, tier >= 2 ? fmt::format("⚠ UPDATE OVERDUE: {}", a->version)
                                   : fmt::format("⚠ Update to {} available", a->version));
      item.visible = true;

      if (update::ShouldToast(tier, now, state_)) {
        if (o_.toast)
          o_.toast("Update available",
                   fmt::format("Version {} is ready to install. Click the tray icon to update.", a->version));
        // Kept in memory too, so a failed save does not lose it while the tray runs.
        state_.lastToastAt = now;
        if (auto st = update::SaveNagState(o_.nagDir, state_); !st)
          log::Warn("failed to record toast time", {{"err", st.error()}});
      }
      // The prompt is started last in the chain, and only a successful start records the time.
      if (update::ShouldNag(tier, now, first, state_) && o_.launchNag && o_.launchNag()) {
        state_.lastNagAt = now;
        if (auto st = update::SaveNagState(o_.nagDir, state_); !st)
          log::Warn("failed to record nag time", {{"err", st.error()}});
      }
      return;
    }
    if (!comparable)
      log::Warn("cannot compare published update version against this binary",
                {{"version", a->version}, {"running", o_.runningVersion}});
  }
  // Reached when nothing verified, comparable and newer is published. The flag keeps later checks
  // from clearing the stored state again.
  if (showing_) hide();
}

void UpdatePoller::hide() {
  menu_[TrayItem::Update].visible = false;
  icon_.SetUpdateAvailable(false);
  if (auto st = update::ClearNagState(o_.nagDir); !st) log::Warn("failed to clear nag state", {{"err", st.error()}});
  showing_ = false;
}

}  // namespace tandril::ui
