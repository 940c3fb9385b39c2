// Shows the shared widgets as a window would use them, on the real X display,
// and saves screenshots in light and dark: the date picker with its calendar
// open, a form with hints, a failing check and a status line, message boxes,
// and the setup wizard's three steps and registration states against JtlSim.
//   tandril_ui_screenshots OUT_DIR      (scripts/screenshots.sh runs it on Xvfb)
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include "platform/credentials.h"
#include "service/factory_reset.h"
#include "sim/jtl_sim.h"

#include "../support/fake_processes.h"
#include "datadir/layout.h"
#include "datadir/status.h"
#include "platform/file_io.h"
#include "ui/prompts/resync_window.h"
#include "ui/prompts/update_prompt.h"
#include "ui/settings/settings_window.h"
#include "ui/startup/application.h"
#include "ui/tray/tray_app.h"
#include "ui/widgets/date_picker.h"
#include "ui/widgets/importance.h"
#include "ui/widgets/message_box.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/widgets.h"
#include "ui/wizard/registration_flow.h"
#include "ui/wizard/wizard.h"
#include "ui/wizard/wizard_window.h"
#include "update/available.h"

namespace ui = tandril::ui;

namespace {

// Set once in main before the first picture, and the start of every picture's path. The folder has
// to exist already, because saving a pixmap does not create it.
QString outDir;

// One pass over the events is not enough on a real display: mapping a window, framing it and
// painting it are exchanges with the X server and the window manager, and each reply can bring
// further events. Ten rounds with a 30 ms wait give them at least 300 ms.
void settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTest::qWait(30);
  }
}

// The screen region of the given windows.
void shoot(const QString& name, std::initializer_list<QWidget*> windows) {
  // Settling comes first because frameGeometry() includes the title bar only after the window
  // manager has framed the window, and because the grab below copies whatever is on the screen at
  // that moment.
  settle();
  QRect r;
  // The region starts as a null rectangle, which united() ignores, and grows to enclose every
  // frame. A null widget pointer is not allowed in the list.
  for (QWidget* w : windows) r = r.united(w->frameGeometry());

  // Window id 0 means the whole screen, so the coordinates are screen coordinates and anything
  // lying over the region is in the picture too. That is what lets a popup appear together with
  // its window.
  QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
  // A picture that cannot be written is reported, and the run goes on with the next one.
  if (!shot.save(path)) std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
}

// Builds a form from the shared widgets without the logic of the real resync window. The window
// has no parent, so the caller owns it and must delete it. Spacing is read from the theme while
// building, so the theme has to be installed before the call.
QWidget* resyncLikeWindow() {
  auto* w = new QWidget;
  w->setWindowTitle(QStringLiteral("Re-import a date range"));
  auto* v = new QVBoxLayout(w);
  int inner = ui::Theme::Size("innerPadding");
  v->setContentsMargins(inner * 2, inner * 2, inner * 2, inner * 2);
  v->setSpacing(inner * 2);
  v->addWidget(ui::NewWrappingLabel(
      QStringLiteral("Orders created in this range are read from JTL-Wawi again and sent to Veltra.")));

  auto* card = ui::NewCard(QStringLiteral("Date range"));
  auto* form = new QFormLayout(card);
  form->setVerticalSpacing(inner);
  auto from = ui::NewDatePicker(w, QStringLiteral("DD.MM.YYYY"));
  from.entry->setText(QStringLiteral("15.12.2023"));
  ui::AddFormRow(form, QStringLiteral("From"), from.widget, QStringLiteral("The first day to re-import."));
  auto to = ui::NewDatePicker(w, QStringLiteral("DD.MM.YYYY"));
  to.entry->setObjectName(QStringLiteral("toEntry"));
  ui::AddFormRow(form, QStringLiteral("To"), to.widget, QStringLiteral("Empty: up to today."));
  // The blank breaks the rule given in the hint, so this row shows a failing check without anyone
  // typing.
  auto* tenant = new QLineEdit(QStringLiteral("shop de"));
  QLabel* hint = ui::AddFormRow(form, QStringLiteral("Tenant id"), tenant, QStringLiteral("Letters, digits, - and _."));
  ui::AttachValidator(tenant, ui::ValidateTenantID, hint);
  v->addWidget(card);

  auto* status = new QLabel;
  ui::SetStatus(status, QStringLiteral("Connection to JTL-Wawi works."), ui::Importance::Success);
  v->addWidget(status);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(new QPushButton(QStringLiteral("Cancel")));
  auto* start = new QPushButton(QStringLiteral("Start re-import"));
  ui::SetImportance(start, ui::Importance::High);
  buttons->addWidget(start);
  v->addLayout(buttons);
  // The height comes from the size hint, which is complete only after the last layout has been
  // added.
  w->resize(560, w->sizeHint().height());
  w->move(120, 80);
  return w;
}

// The settings window on two shops, with a result in each status line, scrolled
// to the top and to the bottom, and its add-tenant dialog.
void settingsWindow(const QString& suffix) {
  tandril::config::Config cfg = tandril::config::DefaultConfig();
  // The accesses to Tenants[0] below rely on this call leaving at least one tenant in the default
  // configuration.
  cfg.MigrateTenants();
  cfg.Tenants[0].ID = "shop-de";
  cfg.Tenants[0].IDPrefix = "de-";
  cfg.Tenants[0].Veltra.BaseURL = "https://api.veltra.io";
  // The copy is made after the first shop has been filled in, so the second one shares its prefix
  // and address and differs only in the id set next.
  cfg.Tenants.push_back(cfg.Tenants[0]);
  cfg.Tenants[1].ID = "shop-at";
  ui::SettingsDeps deps;
  deps.configPath = (outDir + QStringLiteral("/no-such-folder/config.yaml")).toStdString();
  deps.dataDir = (outDir + QStringLiteral("/no-such-folder")).toStdString();
  deps.version = "1.0.0";
  // Stands in for running the dialog modally, which would block until a person closed it. The
  // dialog is shown, photographed and rejected, and control then returns to the window's click
  // handler as after a cancel.
  deps.runDialog = [suffix](QDialog& d) {
    d.move(160, 160);
    d.show();
    shoot(QStringLiteral("settings-add-tenant-") + suffix, {&d});
    d.reject();
  };
  ui::SettingsWindow w(cfg, deps);
  w.move(120, 40);
  w.show();
  // The results are written straight into the labels, so no registration, connection test or save
  // has to happen. The labels are found by object name; renaming one in the window makes findChild
  // return null here.
  ui::SetStatus(w.findChild<QLabel*>(QStringLiteral("registrationStatus")),
                QStringLiteral("Re-registered: new API key received. Click Save."), ui::Importance::Success);
  ui::SetStatus(w.findChild<QLabel*>(QStringLiteral("jtlTestStatus")),
                QStringLiteral("\u2713 Reached Wawi. 1234 orders visible."), ui::Importance::Success);
  ui::SetStatus(w.findChild<QLabel*>(QStringLiteral("veltraTestStatus")),
                QStringLiteral("Failed: authentication failed (HTTP 401), check the access token"),
                ui::Importance::Danger);
  ui::SetStatus(w.findChild<QLabel*>(QStringLiteral("saveStatus")),
                QStringLiteral("\u2713 Saved. The service picks the change up within a few seconds."),
                ui::Importance::Success);
  shoot(QStringLiteral("settings-top-") + suffix, {&w});
  auto* scroll = w.findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
  // The maximum is reliable at this point because the shot before it let the layout settle.
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  shoot(QStringLiteral("settings-bottom-") + suffix, {&w});
  // The click leads into the runDialog hook above, which takes the picture of the dialog itself.
  QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("addTenant")), Qt::LeftButton);
}

// The resync window as it opens, after a refused range, and after a request.
void resyncWindow(const QString& suffix) {
  // The request below really writes a command file, and this temporary folder receives it. It is
  // declared before the windows, so they are destroyed first and the folder is removed last.
  QTemporaryDir shop;
  ui::ResyncWindowOptions opts;
  opts.directory = shop.path().toStdString();
  ui::ResyncWindow w(std::move(opts));
  w.move(120, 80);
  w.show();
  shoot(QStringLiteral("resync-") + suffix, {&w});
  auto* from = w.findChild<QLineEdit*>(QStringLiteral("fromEntry"));
  auto* start = w.findChild<QPushButton*>(QStringLiteral("startReimport"));
  // 31 February does not exist, so the range is refused. The button stays enabled after a refusal,
  // which allows the same window to send the valid date next.
  from->setText(QStringLiteral("31.02.2024"));
  start->click();
  shoot(QStringLiteral("resync-refused-") + suffix, {&w});
  from->setText(QStringLiteral("1.2.2024"));
  start->click();
  auto* status = w.findChild<QLabel*>(QStringLiteral("status"));
  // The request is answered in the background, so this runs the event loop until the check mark
  // appears, for 5 seconds at most. After a timeout the picture is still taken, with a note on
  // standard error.
  if (!QTest::qWaitFor([&] { return status->text().startsWith(QStringLiteral("✓")); }, 5000))
    std::fprintf(stderr, "screenshots: the resync request got no answer\n");
  shoot(QStringLiteral("resync-requested-") + suffix, {&w});

  // A failure that needs three lines: the window grows for it.
  ui::ResyncWindowOptions deep;
  // The folder does not exist, so the write fails, and the 50 letters in its path make the error
  // message long.
  deep.directory =
      (shop.path() + QStringLiteral("/tenants/") + QString(50, u'a') + QStringLiteral("/gone")).toStdString();
  // A second window is needed because the first one disables its button after a successful
  // request.
  ui::ResyncWindow failing(std::move(deep));
  failing.move(120, 80);
  failing.show();
  failing.findChild<QLineEdit*>(QStringLiteral("fromEntry"))->setText(QStringLiteral("1.2.2024"));
  failing.findChild<QPushButton*>(QStringLiteral("startReimport"))->click();
  auto* said = failing.findChild<QLabel*>(QStringLiteral("status"));
  (void)QTest::qWaitFor([&] { return said->text().startsWith(QStringLiteral("Could not")); }, 5000);
  shoot(QStringLiteral("resync-long-error-") + suffix, {&failing});
}

// The update prompt with a short and a long wait (tier 3: buttons held back).
void updatePrompt(const QString& suffix) {
  tandril::update::Available a;
  a.version = "1.3.0";
  // The first prompt is for an update found 50 hours ago; the second round of the loop moves that
  // back to nine days, or 216 hours. The prompt works out the wait from this time.
  a.detectedAt = tandril::NowUTC().Add(std::chrono::hours(-50));
  a.notes =
      "Faster initial imports: the history is read in pages of 1.000 orders.\n\nRefunds of credit notes now carry "
      "their shipping share.\n\nThe tray shows the time of the last successful sync for every shop.\n\nFixes: a "
      "coupon spread over lines with a zero price no longer stops the mapping; orders of deleted customers keep "
      "their customer group.";
  a.verified = true;
  for (bool late : {false, true}) {
    if (late) a.detectedAt = tandril::NowUTC().Add(std::chrono::hours(-24 * 9));
    // The options are built anew in each round, since the window takes them by move. The two hooks
    // are stubs, so no installer is examined or started.
    ui::UpdatePromptOptions o;
    o.available = a;
    o.install.dataDir = "/nonexistent";
    o.install.verifySignature = [](const std::string&) -> tandril::Status { return {}; };
    o.install.launch = [](const std::string&) -> tandril::Status { return {}; };
    ui::UpdatePromptWindow w(std::move(o));
    w.move(120, 80);
    w.show();
    // The file names are "update-prompt-light.png" and "update-prompt-tier3-light.png" for the
    // light variant.
    shoot(QStringLiteral("update-prompt-") + (late ? QStringLiteral("tier3-") : QString()) + suffix, {&w});
  }
}

// Installs the theme and then photographs the windows that need no simulated shop or tray. The
// theme must come first, because the windows read it while they are being built.
void variant(ui::Variant v, const QString& suffix) {
  ui::InstallTheme(*qApp, v);
  resyncWindow(suffix);
  updatePrompt(suffix);
  QWidget* w = resyncLikeWindow();
  w->show();
  shoot(QStringLiteral("form-") + suffix, {w});

  // This works only because the click returns while the dialog is still open; a dialog run with a
  // blocking exec() would never let the lookup and the shot below happen.
  QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("chooseDate")), Qt::LeftButton);
  auto* dialog = w->findChild<QDialog*>(QStringLiteral("chooseDateDialog"));
  shoot(QStringLiteral("date-picker-") + suffix, {dialog});
  dialog->reject();
  // The form has no parent, so it is freed here, after its dialog has been closed.
  delete w;

  // Built directly and displayed with show(), which returns at once, so the box stays on screen
  // for the shot. The queued answers that main sets up do not step in at this level.
  auto failed = ui::NewMessageBox(
      "Restart failed",
      "The Tandril service could not be restarted:\n\nexit status 5\n\nPlease restart it with\n\"systemctl restart "
      "tandril\", or run \"tandril --restart\" as root.",
      ui::mb::IconError);
  failed->move(120, 80);
  failed->show();
  shoot(QStringLiteral("box-error-") + suffix, {failed.get()});
  // Hidden before the next box appears at the same position.
  failed->hide();

  auto confirm = ui::NewMessageBox(
      "Factory reset", "This removes the configuration and the local state of every shop. Continue?", 0x134);
  confirm->move(120, 80);
  confirm->show();
  shoot(QStringLiteral("box-confirm-") + suffix, {confirm.get()});
  confirm->hide();

  settingsWindow(suffix);
}

// Waits, with the event loop running, for the wizard's background work.
void settleWizard(ui::WizardWindow& w) {
  // Gives the wizard up to 10 seconds (500 waits of 20 ms) and stops earlier once busy() drops to
  // 0. When the time runs out it goes on without a message, and the picture shows whatever state
  // was reached.
  for (int i = 0; i < 500 && w.busy() > 0; ++i) QTest::qWait(20);
  settle();
}

// The wizard against a simulated shop whose key the last factory reset kept.
void wizard(const QString& suffix) {
  tandril::sim::JtlSimOptions o;
  o.orders = 2400;
  o.from = *tandril::ParseRFC3339("2022-01-01T00:00:00Z");
  o.to = *tandril::ParseRFC3339("2025-05-31T00:00:00Z");
  // The simulated shop accepts the same key that is stored as kept further down, so the wizard's
  // check of that key can succeed.
  o.apiKey = "kept-key";
  auto jtl = tandril::sim::JtlSim::Start(o);
  if (!jtl) {
    std::fprintf(stderr, "screenshots: %s\n", jtl.error().Message().c_str());
    return;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "tandril-shots-XXXXXX").string();
  // mkdtemp replaces the X characters inside the string itself, so afterwards dir holds the name
  // of the new folder. If that fails, the wizard's pictures are skipped.
  if (!::mkdtemp(dir.data())) return;
  tandril::service::KeptJTLCredentials kept;
  // The key is stored encrypted, together with the address of the running simulator. That address
  // is known only after Start, so the simulator has to come first.
  kept.Tenants.push_back({"default", (*jtl)->BaseURL(), "onpremise", "tandril/v1", "1.0.0",
                          *tandril::platform::EncryptString("kept-key"), ""});
  (void)tandril::service::WriteJTLCredentials(dir, kept);

  ui::WizardEnv env;
  env.dataDir = dir;
  env.configPath = dir + "/config.yaml";
  env.version = "1.0.0";
  // A fixed time keeps what the wizard derives from today's date the same in every run. It lies
  // two weeks after the simulator's last order date.
  env.now = [] { return *tandril::ParseRFC3339("2025-06-15T12:00:00+02:00"); };
  auto w = std::make_unique<ui::WizardWindow>(env);
  w->move(120, 80);
  w->show();
  auto* status = w->findChild<QLabel*>(QStringLiteral("registrationStatus"));
  auto* progress = w->findChild<QProgressBar*>(QStringLiteral("registrationProgress"));
  shoot(QStringLiteral("wizard-step1-") + suffix, {w.get()});

  // Registration states are painted from this table instead of being played through with a real
  // registration. The wizard has not been started at this point, so its own work does not
  // overwrite them.
  struct State {
    const char* name;
    std::string text;
    ui::Importance importance;
    bool busy;
  };
  tandril::jtl::PendingRegistration pending{(*jtl)->BaseURL(), "", "r1", "tandril/v1",
                                            *tandril::ParseRFC3339("2025-06-14T12:05:00Z")};
  const State states[] = {
      {"pending", ui::PendingRegistrationNotice(pending), ui::Importance::Warning, false},
      {"checking", "Checking the JTL-Wawi API …", ui::Importance::Medium, true},
      {"waiting",
       "Waiting for confirmation …\n\nIn JTL-Wawi, open  Admin ▸ App-Registrierung , accept the request "
       "“Tandril”, assign the user the app should act as, grant the requested scopes and click “Fertigstellen”.",
       ui::Importance::Medium, true},
      {"failed",
       ui::registrationErrorText(tandril::Error("could not reach the JTL-Wawi API at "
                                                "http://127.0.0.1:5883/api/eazybusiness/: connection refused"),
                                 "http://127.0.0.1:5883/api/eazybusiness/"),
       ui::Importance::Danger, false},
      {"registered-instance",
       "✓ Registered as “tandril/v1-2”: API key received.\n\n“tandril/v1” was already registered in this JTL-Wawi "
       "and its key could not be re-issued, so a new instance was created. The older entries in Admin ▸ "
       "App-Registrierung are no longer used and can be removed.\n\nClick Continue.",
       ui::Importance::Success, false},
  };
  for (const State& st : states) {
    progress->setVisible(st.busy);
    ui::SetStatus(status, ui::Q(st.text), st.importance);
    // A long text changes the height of the page. The layout has to catch up before the next line
    // scrolls, or it would aim at the label's old position; 12 pixels are kept free above or below
    // the label.
    settle();
    w->findChild<QScrollArea*>(QStringLiteral("body"))->ensureWidgetVisible(status, 0, 12);
    shoot(QStringLiteral("wizard-registration-%1-").arg(QLatin1String(st.name)) + suffix, {w.get()});
  }
  // Clears the last painted state, so that the wizard starts with an empty status line.
  progress->setVisible(false);
  ui::SetStatus(status, QString(), ui::Importance::Medium);

  w->Start();  // the kept key is checked and offered
  // The kept key is checked in the background, and its button is usable only after that. The click
  // below must not come earlier.
  settleWizard(*w);
  shoot(QStringLiteral("wizard-step1-kept-") + suffix, {w.get()});
  QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("useKeptKey")), Qt::LeftButton);
  shoot(QStringLiteral("wizard-step1-kept-used-") + suffix, {w.get()});
  QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("nextButton")), Qt::LeftButton);
  // Filled in before the picture and before the next click, so step 2 is complete when the wizard
  // is asked to move on.
  w->findChild<QLineEdit*>(QStringLiteral("veltraToken"))->setText(QStringLiteral("secret-token"));
  shoot(QStringLiteral("wizard-step2-") + suffix, {w.get()});
  QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("nextButton")), Qt::LeftButton);
  settleWizard(*w);
  shoot(QStringLiteral("wizard-step3-") + suffix, {w.get()});
  auto* body = w->findChild<QScrollArea*>(QStringLiteral("body"));
  body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
  shoot(QStringLiteral("wizard-step3-bottom-") + suffix, {w.get()});
  auto* speed = w->findChild<QComboBox*>(QStringLiteral("speed"));
  speed->showPopup();
  settle();
  // The open list of a combo box is a top-level window of its own, so its window is passed as well
  // and the region covers both.
  shoot(QStringLiteral("wizard-speed-open-") + suffix, {w.get(), speed->view()->window()});
  speed->hidePopup();
  // The window goes before its data folder is deleted. The error code overload keeps a failed
  // removal from throwing.
  w.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The tray next to trayer's clock area, its menu opened with a right click as a
// user would (xdotool), with one shop importing and an update published.
void trayShots(const QString& suffix) {
  // Without a tray host there is no icon to photograph, so this part is left out and the rest of
  // the run continues.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::fprintf(stderr, "screenshots: no tray host, tray skipped (run with scripts/with-xvfb.sh --tray)\n");
    return;
  }
  QTemporaryDir data, user;
  const std::string base = data.path().toStdString();
  tandril::datadir::SyncStatus s;
  s.Status = tandril::datadir::SyncState::Syncing;
  // 18250 of 48000 orders is about 38 percent. The same status is written for both shops below.
  s.Progress = tandril::datadir::Progress{"Importing history", 18250, 48000};
  s.ErrorCount = 0;
  s.GivenUpCount = 3;
  s.SentToVeltra = 18250;
  s.JTLTotal = 48000;
  s.JTLReachable = true;
  s.VeltraReachable = true;
  s.Licensed = true;
  s.LastSyncTime = tandril::NowLocal();
  s.LastSyncCount = 1000;
  for (const char* id : {"shop-de", "shop-at"}) {
    std::filesystem::create_directories(tandril::datadir::TenantDir(base, id));
    (void)tandril::platform::WriteFileAtomic(tandril::datadir::TenantStatusPath(base, id),
                                             tandril::datadir::MarshalStatus(s));
  }
  tandril::update::Available a;
  a.version = "1.1.0";
  a.detectedAt = tandril::NowUTC();
  // Only the path is recorded; no installer is placed there.
  a.installerPath = tandril::update::ExpectedInstallerPath(base, a.version);
  a.verified = true;
  (void)tandril::update::SaveAvailable(base, a);

  tandril::config::Config cfg;
  // The ids have to match the folders created above, since that is where each shop's status lies.
  for (const char* id : {"shop-de", "shop-at"}) {
    tandril::config::Tenant t;
    t.ID = id;
    cfg.Tenants.push_back(t);
  }
  // Static, because the tray keeps only a pointer to it: it outlives the tray and serves both the
  // light and the dark run.
  static tandril::testing::FakeProcesses starter;
  ui::TrayOptions o;
  o.dataDir = base;
  o.nagDir = user.path().toStdString();
  // A fixed answer replaces the look at a real service, so the pictures do not depend on one
  // running on this machine.
  o.liveness = [] { return tandril::datadir::LivenessRunning; };
  o.starter = &starter;
  ui::TrayApp tray(cfg, o);
  tray.start();
  (void)QTest::qWaitFor([&] { return tray.passes() >= 1 && !tray.trayIcon()->geometry().isEmpty(); }, 5000);
  settle();
  QTest::qWait(2500);  // the toast's balloon and the pulsing dot
  // Read only after the waits: the icon has an empty geometry until the tray host has placed it.
  const QRect icon = tray.trayIcon()->geometry();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The balloon is not a widget this code can reach, so a fixed area at the top right of the
  // screen is grabbed. On a screen 1280 pixels wide it starts at x = 660.
  const QRect corner(screen.width() - 620, 0, 620, 420);
  QPixmap toast =
      QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height());
  toast.save(outDir + QStringLiteral("/tray-toast-") + suffix + QStringLiteral(".png"));

  // Sends a real right click (button 3) through the X server to the middle of the icon. The call
  // blocks until xdotool ends; the menu opens while the wait below runs the event loop. If it does
  // not open, the picture is taken after 3 seconds anyway.
  QProcess::execute(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                     QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("3")});
  (void)QTest::qWaitFor([&] { return tray.qmenu()->isVisible(); }, 3000);
  settle();
  // Menu and icon together, with 40 pixels more on the left and right and 20 below. A region 200
  // pixels wide becomes 280. Nothing is added at the top.
  QRect r = tray.qmenu()->frameGeometry().united(icon).adjusted(-40, 0, 40, 20);
  QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  shot.save(outDir + QStringLiteral("/tray-menu-") + suffix + QStringLiteral(".png"));
  tray.qmenu()->hide();
  settle();
}

// A shop that stops syncing (the service is stopped): its notification next to
// the icon.
void trayShopStopped(const QString& suffix) {
  // Returns without a message, since trayShots has already reported the missing host.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  QTemporaryDir data, user;
  const std::string base = data.path().toStdString();
  tandril::datadir::SyncStatus s;
  // The stored status itself is healthy. What makes the shop count as stopped is the liveness
  // answer given below.
  s.Status = tandril::datadir::SyncState::Idle;
  s.JTLReachable = true;
  s.VeltraReachable = true;
  std::filesystem::create_directories(tandril::datadir::TenantDir(base, "shop-de"));
  (void)tandril::platform::WriteFileAtomic(tandril::datadir::TenantStatusPath(base, "shop-de"),
                                           tandril::datadir::MarshalStatus(s));
  tandril::config::Config cfg;
  cfg.Tenants.push_back(tandril::config::Tenant{});
  cfg.Tenants[0].ID = "shop-de";
  static tandril::testing::FakeProcesses starter;
  ui::TrayOptions o;
  o.dataDir = base;
  o.nagDir = user.path().toStdString();
  o.liveness = [] { return tandril::datadir::LivenessStopped; };
  o.starter = &starter;
  o.watchUpdates = false;
  // With updates not watched and no hold time, the alert is the notification to expect, and the
  // short wait before the grab is enough for it.
  o.alertHold = std::chrono::seconds(0);
  ui::TrayApp tray(cfg, o);
  tray.start();
  (void)QTest::qWaitFor([&] { return tray.passes() >= 1 && !tray.trayIcon()->geometry().isEmpty(); }, 5000);
  settle();
  QTest::qWait(1500);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect corner(screen.width() - 620, 0, 620, 420);
  QPixmap shot =
      QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height());
  shot.save(outDir + QStringLiteral("/tray-shop-stopped-") + suffix + QStringLiteral(".png"));
}

// The notice of a tray that finds no notification area.
void trayWithoutHost(const QString& suffix) {
  QTemporaryDir data, user;
  tandril::config::Config cfg;
  static tandril::testing::FakeProcesses starter;
  ui::TrayOptions o;
  o.dataDir = data.path().toStdString();
  o.nagDir = user.path().toStdString();
  o.liveness = [] { return tandril::datadir::LivenessRunning; };
  o.starter = &starter;
  o.watchUpdates = false;
  // Forces the case even where a tray host is running, so this picture needs no check for one.
  o.trayAvailable = [] { return false; };
  ui::TrayApp tray(cfg, o);
  tray.start();
  settle();
  // The notice is a separate window, so it is looked up by object name among all top-level
  // widgets, hidden ones included. If none is visible, no picture is written.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != QStringLiteral("noTrayNotice") || !w->isVisible()) continue;
    w->move(120, 80);
    shoot(QStringLiteral("tray-no-host-") + suffix, {w});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tandril_ui_screenshots OUT_DIR\n");
    return 2;
  }
  // The argument arrives in the encoding of the locale, so it is converted from that.
  outDir = QString::fromLocal8Bit(argv[1]);
  // The application has to exist before the first widget is created.
  ui::EnsureApplication(ui::Variant::Light);
  // The windows' own boxes are not part of the pictures: answered unseen.
  tandril::platform::MessageBoxAnswers unseen;
  // This call goes first in each round because it installs the theme that the wizard and tray
  // pictures after it also use.
  variant(ui::Variant::Light, QStringLiteral("light"));
  wizard(QStringLiteral("light"));
  trayShots(QStringLiteral("light"));
  trayShopStopped(QStringLiteral("light"));
  trayWithoutHost(QStringLiteral("light"));
  // The whole sequence runs again in dark; the different suffix keeps the light pictures from
  // being overwritten.
  variant(ui::Variant::Dark, QStringLiteral("dark"));
  wizard(QStringLiteral("dark"));
  trayShots(QStringLiteral("dark"));
  trayShopStopped(QStringLiteral("dark"));
  trayWithoutHost(QStringLiteral("dark"));
  return 0;
}
