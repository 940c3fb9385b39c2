// Notifications when a shop stops syncing and when it is healthy again, judged
// as the icon's tooltip judges: degraded or broken health (above HealthInfo) is
// "stopped". One notice per change, never repeated while the state stays, nor
// after a restart of the tray: the shops announced as stopped are kept in the
// user's state folder, beside the update reminders. A state is announced only
// once it has held for a while, so a service restart raises nothing.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "datadir/liveness.h"

namespace tandril::ui {

// Each shop's health in one status pass, in configuration order.
using ShopHealths = std::vector<std::pair<std::string, datadir::Health>>;

struct ShopNotice {
  std::string title;
  std::string message;
};

inline constexpr std::chrono::minutes shopAlertHold{2};

class ShopAlerts {
 public:
  struct Options {
    std::string stateDir;           // the user's state folder
    const Clock* clock = nullptr;   // the system clock when null
    Duration hold = shopAlertHold;  // how long a state holds before it is announced
  };
  explicit ShopAlerts(Options o);

  // The notices the pass gives rise to (usually none).
  std::vector<ShopNotice> observe(const ShopHealths& shops);

  // Whether the shop was last announced as stopped.
  bool announcedStopped(const std::string& shop) const { return stopped_.contains(shop); }

 private:
  void save();

  struct Seen {
    bool stopped = false;
    std::chrono::system_clock::time_point since;
  };
  Options o_;
  std::map<std::string, std::string> stopped_;  // announced as stopped: shop → when (RFC 3339)
  std::map<std::string, Seen> seen_;            // the state of each shop since when, this run only
};

// "shop-alerts.json" in the state folder: the shops announced as stopped. A
// missing or unreadable file means none were.
std::map<std::string, std::string> LoadStoppedShops(const std::string& stateDir);
Status SaveStoppedShops(const std::string& stateDir, const std::map<std::string, std::string>& stopped);

}  // namespace tandril::ui
