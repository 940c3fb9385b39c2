// The tray's watch on the update the service publishes: the update item, the
// icon's update image, a toast per day and the update prompt by the age of the
// update, with the reminder bookkeeping shared with the prompt's own process.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/clock.h"
#include "ui/tray/tray_icon.h"
#include "ui/tray/tray_model.h"
#include "update/nag_state.h"

namespace tandril::ui {

inline constexpr std::chrono::seconds updatePollInterval{60};

class UpdatePoller {
 public:
  struct Options {
    std::string dataDir;         // where the service publishes update.json
    std::string nagDir;          // the user's reminder folder (nag.json)
    std::string runningVersion;  // this build's version
    const Clock* clock = nullptr;
    std::function<void(const std::string& title, const std::string& message)> toast;
    // Starts the update prompt; false when one is open already or it failed.
    std::function<bool()> launchNag;
  };
  UpdatePoller(Options o, TrayMenuState& menu, IconController& icon);

  // One check: the first after start may open the prompt whatever the interval.
  void check();

  bool showing() const { return showing_; }
  const update::NagState& state() const { return state_; }

 private:
  void hide();

  Options o_;
  TrayMenuState& menu_;
  IconController& icon_;
  update::NagState state_;
  bool firstCheck_ = true;
  bool showing_ = false;
};

}  // namespace tandril::ui
