// The tray application: the icon next to the clock with its tooltip and menu,
// the status poll every 5 s, the icon animation, the update watch and the
// operator commands. All menu changes happen on the GUI thread; the status
// pass (files and the service manager) runs beside it and posts its result.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/clock.h"
#include "datadir/liveness.h"
#include "ui/tray/shop_alerts.h"
#include "ui/tray/tray_commands.h"
#include "ui/tray/tray_icon.h"
#include "ui/tray/tray_model.h"
#include "ui/tray/tray_update.h"

class QAction;
class QMenu;
class QMessageBox;
class QSystemTrayIcon;

namespace tandril::ui {

inline constexpr std::chrono::seconds statusPollInterval{5};

struct TrayOptions {
  std::string dataDir;                          // the machine-wide data directory
  std::string nagDir;                           // the user's state folder (reminders, the tray's log)
  std::function<datadir::Liveness()> liveness;  // the service manager
  platform::ProcessRunner* starter = nullptr;   // the windows and viewers it starts; the system's when null
  const Clock* clock = nullptr;                 // the system clock when null
  bool watchUpdates = true;                     // off in builds without self-update
  std::chrono::milliseconds statusPeriod = statusPollInterval;
  std::chrono::milliseconds updatePeriod = updatePollInterval;
  QString framesFolder = QStringLiteral(":/tandril/tray-icon");
  // Whether the desktop has a notification area; Qt's answer when empty.
  std::function<bool()> trayAvailable;
  // How often the tray looks for a notification area while there is none.
  std::chrono::milliseconds trayWatchPeriod{2000};
  // The notice that there is none (a box that does not wait); empty: the box.
  std::function<void(const std::string& title, const std::string& text)> notice;
  // Toasts and notifications (updates, shops); empty: the system's.
  std::function<void(const std::string& title, const std::string& message)> toast;
  // How long a shop's stop or recovery holds before it is announced.
  Duration alertHold = shopAlertHold;
};

// The options of this machine and user: data directory, reminder folder,
// the service manager, real boxes and processes.
TrayOptions SystemTrayOptions();

class TrayApp : public QObject {
  Q_OBJECT

 public:
  TrayApp(const config::Config& cfg, TrayOptions o, QObject* parent = nullptr);
  ~TrayApp() override;

  // Builds the menu and starts the status, update and animation timers.
  void start();

  // What a click on the item does.
  void activate(TrayItem item);
  void selectTenant(const std::string& id);
  // A status pass now (at most one at a time; one asked for meanwhile follows).
  void pollStatus();

  const TrayMenuState& menu() const { return menu_; }
  const std::string& activeTenant() const { return active_; }
  QMenu* qmenu() const { return menuWidget_.get(); }
  QSystemTrayIcon* trayIcon() const { return icon_; }
  IconController& iconController() { return *controller_; }
  UpdatePoller* updatePoller() { return update_.get(); }
  NagProcess& nagProcess() { return nag_; }
  // Status passes applied so far.
  int passes() const { return passes_; }
  // Whether a status pass is still out (it may be waiting for the service manager).
  bool passRunning() const { return passRunning_; }
  // Whether the icon waits for a notification area to appear.
  bool waitingForTray() const { return trayWatch_.isActive(); }

 signals:
  void quitRequested();

 private:
  void render();
  void applyPass(const StatusPass& p);
  void showToast(const std::string& title, const std::string& message);
  void watchForTray();
  void quit();

  config::Config cfg_;
  TrayOptions o_;
  platform::ProcessRunner& starter_;
  TrayMenuState menu_;
  std::string active_;
  std::shared_ptr<const TrayStatusSource> source_;
  std::unique_ptr<IconController> controller_;
  std::unique_ptr<UpdatePoller> update_;
  NagProcess nag_;

  std::unique_ptr<QMenu> menuWidget_;
  QMenu* tenantMenu_ = nullptr;
  std::array<QAction*, trayItemCount> actions_{};
  QSystemTrayIcon* icon_ = nullptr;
  QTimer statusTimer_, animationTimer_, updateTimer_, trayWatch_;
  QPointer<QMessageBox> noTrayNotice_;
  ShopAlerts alerts_;
  // A pass runs on a thread of its own that nobody waits for: Quit must not
  // wait for a slow service manager. It reports only while the tray lives.
  std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool passRunning_ = false, passAgain_ = false, quitting_ = false;
  int passes_ = 0;
};

// The whole tray process: its log in the user's state folder, one tray per
// session ("Tandril is already running." for a second), the event loop until Quit.
int Run(const config::Config& cfg, TrayOptions o);
int Run(const config::Config& cfg);

// The box a second tray shows.
inline constexpr const char* alreadyRunningText =
    "Tandril is already running.\n\nLook for the Veltra icon in the notification area, next to the clock. You may "
    "need to expand the hidden-icons area to see it.";
// The same when this desktop has no notification area to look in.
inline constexpr const char* alreadyRunningNoTrayText =
    "Tandril is already running, but this desktop has no notification area (system tray), so its icon cannot be "
    "shown.\n\nThe icon appears by itself as soon as one is available. Meanwhile \"tandril --status\" shows how "
    "each shop is doing.";
// What the tray says once when it starts without a notification area.
inline constexpr const char* noTrayTitle = "Tandril";
inline constexpr const char* noTrayText =
    "Tandril is running, but this desktop has no notification area (system tray) to show its icon in.\n\nThe icon "
    "appears by itself as soon as one is available, for example when the panel starts or a tray extension is "
    "switched on. The sync service is not affected; meanwhile \"tandril --status\" shows how each shop is doing.";
inline constexpr const char* trayInstanceName = "Tandril.Tray";

}  // namespace tandril::ui
