// Shows the shared widgets as a window would use them, on the real X display,
// and saves screenshots in light and dark: the date picker with its calendar
// open, a form with hints, a failing check and a status line, and message boxes.
//   tandril_ui_screenshots OUT_DIR      (scripts/screenshots.sh runs it on Xvfb)
#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

#include "ui/application.h"
#include "ui/date_picker.h"
#include "ui/importance.h"
#include "ui/message_box.h"
#include "ui/settings_window.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace ui = tandril::ui;

namespace {

QString outDir;

void settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTest::qWait(30);
  }
}

// The screen region of the given windows.
void shoot(const QString& name, std::initializer_list<QWidget*> windows) {
  settle();
  QRect r;
  for (QWidget* w : windows) r = r.united(w->frameGeometry());

  QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
  if (!shot.save(path)) std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
}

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
  w->resize(560, w->sizeHint().height());
  w->move(120, 80);
  return w;
}

// The settings window on two shops, with a result in each status line, scrolled
// to the top and to the bottom, and its add-tenant dialog.
void settingsWindow(const QString& suffix) {
  tandril::config::Config cfg = tandril::config::DefaultConfig();
  cfg.MigrateTenants();
  cfg.Tenants[0].ID = "shop-de";
  cfg.Tenants[0].IDPrefix = "de-";
  cfg.Tenants[0].Veltra.BaseURL = "https://api.veltra.io";
  cfg.Tenants.push_back(cfg.Tenants[0]);
  cfg.Tenants[1].ID = "shop-at";
  ui::SettingsDeps deps;
  deps.configPath = (outDir + QStringLiteral("/no-such-folder/config.yaml")).toStdString();
  deps.dataDir = (outDir + QStringLiteral("/no-such-folder")).toStdString();
  deps.version = "1.0.0";
  deps.runDialog = [suffix](QDialog& d) {
    d.move(160, 160);
    d.show();
    shoot(QStringLiteral("settings-add-tenant-") + suffix, {&d});
    d.reject();
  };
  ui::SettingsWindow w(cfg, deps);
  w.move(120, 40);
  w.show();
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
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  shoot(QStringLiteral("settings-bottom-") + suffix, {&w});
  QTest::mouseClick(w.findChild<QPushButton*>(QStringLiteral("addTenant")), Qt::LeftButton);
}

void variant(ui::Variant v, const QString& suffix) {
  ui::InstallTheme(*qApp, v);
  QWidget* w = resyncLikeWindow();
  w->show();
  shoot(QStringLiteral("form-") + suffix, {w});

  QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("chooseDate")), Qt::LeftButton);
  auto* dialog = w->findChild<QDialog*>(QStringLiteral("chooseDateDialog"));
  shoot(QStringLiteral("date-picker-") + suffix, {dialog});
  dialog->reject();
  delete w;

  auto failed = ui::NewMessageBox(
      "Restart failed",
      "The Tandril service could not be restarted:\n\nexit status 5\n\nTry again as administrator, or restart "
      "Tandril in services.msc.",
      ui::mb::IconError);
  failed->move(120, 80);
  failed->show();
  shoot(QStringLiteral("box-error-") + suffix, {failed.get()});
  failed->hide();

  auto confirm = ui::NewMessageBox(
      "Factory reset", "This removes the configuration and the local state of every shop. Continue?", 0x134);
  confirm->move(120, 80);
  confirm->show();
  shoot(QStringLiteral("box-confirm-") + suffix, {confirm.get()});
  confirm->hide();

  settingsWindow(suffix);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tandril_ui_screenshots OUT_DIR\n");
    return 2;
  }
  outDir = QString::fromLocal8Bit(argv[1]);
  ui::EnsureApplication(ui::Variant::Light);
  variant(ui::Variant::Light, QStringLiteral("light"));
  variant(ui::Variant::Dark, QStringLiteral("dark"));
  return 0;
}
