/*
 * Runs the tray on the GUI thread: timers and clicks change menu_ or the icon controller, and
 * render copies menu_ to the Qt actions. Status passes run on a thread of their own and return
 * their result to applyPass through a queued call, so menu_ needs no lock. start has to be called
 * once after construction and before any pass is applied, because it creates the widgets and
 * controller_. Run adds the log, the single-instance lock and the event loop around this.
 */
#include "ui/tray/tray_app.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <thread>

#include "config/config.h"
#include "datadir/layout.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "platform/env.h"
#include "platform/single_instance.h"
#include "platform/toast.h"
#include "service/control.h"
#include "ui/startup/application.h"
#include "ui/widgets/message_box.h"
#include "update/nag_state.h"
#include "version/version.h"

namespace tandril::ui {

namespace {

// The enum value is the index, so the names must stay in TrayItem's order. A name left out would
// shift those after it and leave a null pointer at the end.
const char* objectNameOf(TrayItem i) {
  static constexpr const char* names[trayItemCount] = {
      "trayUpdate",         "trayStatus",      "trayLastSync", "traySynced",   "trayErrors",      "trayValidation",
      "trayHealth",         "trayAlert",       "trayTenant",   "traySyncNow",  "trayReexportAll", "trayReexportFull",
      "trayRecoverRefused", "trayResyncRange", "trayViewLogs", "traySettings", "trayVersion",     "trayQuit"};
  return names[static_cast<size_t>(i)];
}

// Menu texts are shown as written: an "&" is not a shortcut mark.
QString menuText(const std::string& s) { return QString::fromStdString(s).replace(u'&', QStringLiteral("&&")); }

std::vector<std::string> tenantIDs(const config::Config& cfg) {
  std::vector<std::string> ids;
  for (const auto& t : cfg.Tenants) ids.push_back(t.ID);
  return ids;
}

}  // namespace

TrayOptions SystemTrayOptions() {
  TrayOptions o;
  o.dataDir = config::DefaultDataDir();
  o.nagDir = update::NagStateDir();
  o.liveness = [] { return service::QueryLiveness(); };
  o.watchUpdates = !version::SelfUpdateDisabled();
  return o;
}

// Members are initialised in the order of their declaration: o_ takes the options first, and
// starter_, nag_ and alerts_ then read o_ or starter_. Moving one of these above o_ in the class
// would make it read an unset member.
TrayApp::TrayApp(const config::Config& cfg, TrayOptions o, QObject* parent)
    : QObject(parent),
      cfg_(cfg),
      o_(std::move(o)),
      starter_(o_.starter ? *o_.starter : platform::SystemProcessRunner()),
      nag_(starter_),
      alerts_(ShopAlerts::Options{o_.nagDir, o_.clock, o_.alertHold}) {
  const auto ids = tenantIDs(cfg_);
  menu_ = InitialMenu(ids, version::Version);
  active_ = ids.empty() ? std::string() : ids.front();
  // Shared and const, because a detached pass holds its own reference and may still use the source
  // after this object is gone.
  source_ = std::make_shared<const TrayStatusSource>(
      TrayStatusSource::Options{o_.dataDir, ids, EffectivePollInterval(cfg_), o_.liveness, o_.clock, version::Version});
  if (!o_.trayAvailable) o_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

TrayApp::~TrayApp() {
  statusTimer_.stop();
  animationTimer_.stop();
  updateTimer_.stop();
  trayWatch_.stop();
  // A pass still out is not waited for: it reads nothing more once it sees
  // this, and its result is dropped.
  abandoned_->store(true);
  // The box deletes itself when closed and the QPointer then turns null, so it is not deleted
  // twice.
  if (noTrayNotice_) delete noTrayNotice_.data();
  // Before the menu it shows goes.
  delete icon_;
  icon_ = nullptr;
}

void TrayApp::start() {
  controller_ = std::make_unique<IconController>(
      SyncFrames(o_.framesFolder),
      [this](const QByteArray& ico) {
        // The controller is built before icon_ exists, and the destructor sets icon_ back to null,
        // hence the test.
        if (icon_) icon_->setIcon(IconFromICO(ico));
      },
      o_.clock ? *o_.clock : SystemClock());

  menuWidget_ = std::make_unique<QMenu>();
  menuWidget_->setObjectName(QStringLiteral("trayMenu"));
  menuWidget_->setToolTipsVisible(true);
  // Actions are created in enum order, so actions_[i] belongs to menu_.items[i]; render relies on
  // this.
  for (size_t i = 0; i < trayItemCount; ++i) {
    const auto item = static_cast<TrayItem>(i);
    QAction* a = menuWidget_->addAction(QString());
    a->setObjectName(QString::fromLatin1(objectNameOf(item)));
    actions_[i] = a;
    if (item == TrayItem::Tenant) {
      tenantMenu_ = new QMenu(menuWidget_.get());
      tenantMenu_->setObjectName(QStringLiteral("trayTenants"));
      tenantMenu_->setToolTipsVisible(true);
      // render pairs these entries with menu_.tenants by position, so nothing else may be added to
      // this submenu ahead of them.
      for (const auto& t : menu_.tenants) {
        QAction* sub = tenantMenu_->addAction(menuText(t.id));
        sub->setObjectName(QString::fromStdString("trayTenant-" + t.id));
        sub->setToolTip(QString::fromStdString("Switch to tenant " + t.id));
        sub->setCheckable(true);
        connect(sub, &QAction::triggered, this, [this, id = t.id] { selectTenant(id); });
      }
      a->setMenu(tenantMenu_);
    } else {
      connect(a, &QAction::triggered, this, [this, item] { activate(item); });
    }
    if (RuleAfter(item)) menuWidget_->addSeparator();
  }

  icon_ = new QSystemTrayIcon(this);
  icon_->setObjectName(QStringLiteral("trayIcon"));
  icon_->setContextMenu(menuWidget_.get());
  // A left click opens the menu too, as on Windows.
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) menuWidget_->popup(QCursor::pos());
  });
  // The first image comes with the first tick; until then the idle image.
  icon_->setIcon(IconFromICO(staticIcon(IconMode::Idle)));
  render();
  icon_->show();
  watchForTray();

  connect(&statusTimer_, &QTimer::timeout, this, &TrayApp::pollStatus);
  statusTimer_.start(o_.statusPeriod);
  // The timer first fires after a whole period, 5 s by default; this fills the menu sooner.
  pollStatus();

  connect(&animationTimer_, &QTimer::timeout, this, [this] {
    // tick returns the wait until the next tick. The interval is set only when it differs, since
    // setting it on a running timer registers that timer anew.
    const auto next = controller_->tick();
    if (animationTimer_.intervalAsDuration() != next) animationTimer_.setInterval(next);
  });
  animationTimer_.start(iconRestPeriod);

  if (o_.watchUpdates) {
    // The poller is handed menu_ and the controller, so it is created after both; being declared
    // after them, it is also destroyed before them.
    update_ = std::make_unique<UpdatePoller>(
        UpdatePoller::Options{o_.dataDir, o_.nagDir, version::Version, o_.clock,
                              [this](const std::string& t, const std::string& m) { showToast(t, m); },
                              [this] { return nag_.launch(); }},
        menu_, *controller_);
    connect(&updateTimer_, &QTimer::timeout, this, [this] {
      update_->check();
      render();
    });
    updateTimer_.start(o_.updatePeriod);
    update_->check();
    render();
  }
}

// Writes the whole of menu_ to the widgets, so callers change the model first and then call this.
// Before start has built the menu it does nothing.
void TrayApp::render() {
  if (!menuWidget_) return;
  for (size_t i = 0; i < trayItemCount; ++i) {
    const MenuItemState& s = menu_.items[i];
    QAction* a = actions_[i];
    a->setText(menuText(s.title));
    a->setToolTip(QString::fromStdString(s.tooltip));
    a->setEnabled(s.enabled);
    a->setVisible(s.visible);
  }
  const auto subs = tenantMenu_->actions();
  for (size_t i = 0; i < menu_.tenants.size() && i < static_cast<size_t>(subs.size()); ++i)
    subs[static_cast<qsizetype>(i)]->setChecked(menu_.tenants[i].checked);
  // Compared first, as render runs after every applied pass and would otherwise log an unchanged
  // tooltip each time.
  if (icon_ && icon_->toolTip().toStdString() != menu_.iconTooltip) {
    icon_->setToolTip(QString::fromStdString(menu_.iconTooltip));
    log::Debug("tray tooltip changed", {{"tooltip", menu_.iconTooltip}});
  }
}

void TrayApp::watchForTray() {
  if (o_.trayAvailable()) return;
  // Qt embeds the icon by itself once a notification area appears; until then
  // nobody would know the tray runs.
  log::Warn("no notification area (system tray) on this desktop; the icon appears when one is available");
  if (o_.notice) {
    o_.notice(noTrayTitle, noTrayText);
  } else {
    auto box = NewMessageBox(noTrayTitle, noTrayText, mb::IconInformation);
    box->setObjectName(QStringLiteral("noTrayNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // From here the box owns itself through WA_DeleteOnClose, and the QPointer only observes it.
    noTrayNotice_ = box.release();
    noTrayNotice_->show();
  }
  connect(&trayWatch_, &QTimer::timeout, this, [this] {
    if (!o_.trayAvailable()) return;
    trayWatch_.stop();
    log::Info("a notification area is available now, showing the tray icon");
    if (noTrayNotice_) noTrayNotice_->close();
    if (icon_) {
      // The icon already counts as visible, so show alone would change nothing; hiding it first
      // makes Qt register it again.
      icon_->hide();
      icon_->show();
    }
  });
  trayWatch_.start(o_.trayWatchPeriod);
}

// Runs at most one pass at a time. Requests made during a pass collapse into one: three tenant
// clicks while a pass is out give a single further pass, which takes active_ as the last click
// left it. The flags are plain bools because only the GUI thread touches them.
void TrayApp::pollStatus() {
  if (quitting_) return;
  if (passRunning_) {
    passAgain_ = true;
    return;
  }
  passRunning_ = true;
  // Delivered on the GUI thread, where this object also ends: `alive` tells
  // whether it still exists.
  std::thread([src = source_, active = active_, abandoned = abandoned_, alive = std::weak_ptr<int>(alive_),
               self = this] {
    StatusPass p = src->pass(active, abandoned.get());
    // passRunning_ stays true here, which does no harm: a pass is abandoned only by quit or the
    // destructor, after which no further one is wanted.
    if (p.abandoned) return;
    // qApp is the context object because self may already be deleted, and even naming it as the
    // receiver from this thread would be a use after its end.
    QMetaObject::invokeMethod(
        qApp,
        [alive, self, p = std::move(p)] {
          if (alive.lock()) self->applyPass(p);
        },
        Qt::QueuedConnection);
  }).detach();
}

void TrayApp::applyPass(const StatusPass& p) {
  passRunning_ = false;
  if (quitting_) return;
  ++passes_;
  applyStatusPass(menu_, p, active_);
  // The same limit by which alerts_ calls a shop stopped, applied here to the worst health among
  // the shops.
  controller_->SetDegraded(p.health.worst.Level > datadir::HealthInfo);
  controller_->SetSyncing(p.anySyncing);
  render();
  for (const ShopNotice& n : alerts_.observe(p.health.each)) showToast(n.title, n.message);
  // passRunning_ must be false by now, or pollStatus would only set the flag again and start
  // nothing. The exchange clears the request first, so one made during the new pass counts afresh.
  if (std::exchange(passAgain_, false)) pollStatus();
}

void TrayApp::selectTenant(const std::string& id) {
  active_ = id;
  applyTenantSelection(menu_, id);
  // A click toggles the checkable entry by itself; render sets the marks from menu_ again, so
  // choosing the active tenant twice does not depend on that toggle.
  render();
  // Its lines now, not at the next round.
  pollStatus();
}

void TrayApp::activate(TrayItem item) {
  switch (item) {
    case TrayItem::Update:
      nag_.launch();
      break;
    case TrayItem::SyncNow:
      syncNow(menu_, o_.dataDir, active_);
      break;
    case TrayItem::ReexportAll:
    case TrayItem::ReexportFull:
    case TrayItem::RecoverRefused:
      startReexport(o_.dataDir, active_, ReexportFor(item));
      break;
    case TrayItem::ResyncRange:
      launchResync(starter_, active_);
      break;
    case TrayItem::ViewLogs:
      openLogFile(starter_, ServiceLogPath(cfg_));
      break;
    case TrayItem::Settings:
      launchSettings(starter_);
      break;
    case TrayItem::Quit:
      quit();
      break;
    default:
      break;  // the status lines only inform
  }
  render();
}

// Tries the injected function, then native toasts, then the icon's balloon. A native toast that
// fails is logged and does not fall through to the balloon.
void TrayApp::showToast(const std::string& title, const std::string& message) {
  if (o_.toast) return o_.toast(title, message);
  if (platform::NativeToasts()) {
    if (auto st = platform::ShowToast(title, message); !st) {
      const auto* f = As<platform::ToastFailure>(st.error());
      log::Warn(platform::ToastFailureText(f ? f->step : platform::ToastStep::Start), {{"err", st.error()}});
    }
    return;
  }
  // The desktop's own notification, from the tray icon.
  if (icon_) icon_->showMessage(QString::fromStdString(title), QString::fromStdString(message));
}

// Only stops the work, hides the icon and emits the signal. It runs inside the Quit action's own
// handler, so the menu must not be destroyed here; that is left to the destructor. A second call
// returns at once.
void TrayApp::quit() {
  if (quitting_) return;
  quitting_ = true;
  statusTimer_.stop();
  animationTimer_.stop();
  updateTimer_.stop();
  trayWatch_.stop();
  // A pass waiting for the service manager is left behind, not waited for.
  abandoned_->store(true);
  if (noTrayNotice_) noTrayNotice_->close();
  if (icon_) icon_->hide();
  emit quitRequested();
}

int Run(const config::Config& cfg, TrayOptions o) {
  auto previous = log::Default();
  auto logs = log::Setup(platform::JoinPath(o.nagDir, datadir::logsDirName), cfg.Logging.Level, cfg.Logging.MaxSizeMB,
                         cfg.Logging.MaxBackups, cfg.Logging.MaxAgeDays);
  auto closeLog = [&] {
    (void)logs.Close();
    log::SetDefault(previous);
  };
  // Taken after the log is set up, so a failed lock or a second tray is recorded.
  auto single = platform::AcquireSingleInstance(trayInstanceName);
  if (single.error) log::Warn("could not take the single-instance lock, starting anyway", {{"err", *single.error}});
  if (!single.first) {
    log::Info("another tray is already running in this session, exiting");
    // Its icon is only there to look for when this desktop has a notification area.
    EnsureApplication();
    const bool tray = o.trayAvailable ? o.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    platform::ShowMessageBox("Tandril", tray ? alreadyRunningText : alreadyRunningNoTrayText, mb::IconInformation);
    closeLog();
    return 0;
  }
  {
    QApplication& app = EnsureApplication();
    // Boxes and child windows closing must not end the tray.
    app.setQuitOnLastWindowClosed(false);
    TrayApp tray(cfg, std::move(o));
    // Queued, so that the menu handler which called quit returns before the loop ends; a request
    // made before exec is delivered once the loop runs.
    QObject::connect(&tray, &TrayApp::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    tray.start();
    app.exec();
  }
  // The scope above has already destroyed the tray. Its icon is gone before another process can
  // take the lock, and the log stays open through the destructor.
  single.lock.Release();
  closeLog();
  return 0;
}

int Run(const config::Config& cfg) { return Run(cfg, SystemTrayOptions()); }

}  // namespace tandril::ui
