/*
 * Shows one tenant's settings at a time and saves them through SettingsModel, which holds the real
 * state; the widgets are only a view of the selected tenant. Switching tenants first flushes the
 * widgets into the model, then loads the next tenant into them, so edits to several tenants gather
 * in memory until a save. A save checks the date, flushes, validates, encrypts, writes config.yaml
 * and restarts the service when the set of tenants changed. Registration, the connection tests and
 * the restart run on worker threads, which hand a closure back to the GUI thread; only there are
 * the widgets and the model touched. Closing the window cancels the shared context and joins those
 * threads.
 */
#include "ui/settings/settings_window.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/text.h"
#include "jtl/client.h"
#include "jtl/registrar.h"
#include "jtl/registration_help.h"
#include "logging/log.h"
#include "platform/single_instance.h"
#include "service/control.h"
#include "ui/startup/application.h"
#include "ui/widgets/date_picker.h"
#include "ui/widgets/ga_source.h"
#include "ui/widgets/message_box.h"
#include "ui/widgets/text_parse.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/validators.h"
#include "ui/widgets/widgets.h"
#include "ui/wizard/app_registration.h"
#include "veltra/client.h"
#include "version/version.h"

namespace tandril::ui {

namespace {

QStringList qList(const std::vector<std::string>& v) {
  QStringList out;
  for (const auto& s : v) out << Q(s);
  return out;
}

std::string trimmed(const QString& s) { return std::string(TrimSpace(S(s))); }

// A button with its status line under it, as one widget of a form row.
QWidget* buttonWithStatus(QPushButton* button, QLabel* status) {
  // Neither the container nor the status line needs a parent here: the layouts they are added to
  // reparent them, and Qt deletes them with the card.
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  v->addWidget(button, 0, Qt::AlignLeft);
  v->addWidget(status);
  // Hidden at the start, so an empty status line takes no room under its button.
  status->setVisible(false);
  return w;
}

// The card's padding is the theme's; the layout adds none of its own, so the
// longest option of a select still fits the window's width.
QFormLayout* cardForm(QWidget* card) {
  auto* f = new QFormLayout(card);
  f->setContentsMargins(2, 4, 2, 2);
  return f;
}

QPushButton* newButton(const QString& text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QLabel* newStatus(const char* name) {
  auto* l = NewWrappingLabel(QString());
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

// The help of the registration for the operator; errors without one are named.
std::string regErr(const Error& err) {
  log::Warn("re-registration error", {{"err", err}});
  std::string help = jtl::RegistrationHelp(err);
  return help.empty() ? "Registration problem: " + err.Message() : help;
}

#ifdef _WIN32
// The id is limited to these characters because a save creates a folder with that name below the
// data directory.
constexpr const char* tenantFolderHint = "Letters, digits, - and _ only. Becomes the folder name under tenants\\.";
constexpr const char* restartAdvice = "Use Start Menu > Tandril > Restart Service, or restart Tandril in services.msc";
#else
constexpr const char* tenantFolderHint = "Letters, digits, - and _ only. Becomes the folder name under tenants/.";
constexpr const char* restartAdvice = "Use \"tandril --restart\" as root, or run \"systemctl restart tandril\"";
#endif

}  // namespace

// Members are initialised in the order of their declaration, so model_ has to be declared before
// deps_: it copies the paths and the protector out of the parameter that deps_ then moves from.
SettingsWindow::SettingsWindow(config::Config cfg, SettingsDeps deps, QWidget* parent)
    : QWidget(parent),
      model_(std::move(cfg), deps.configPath, deps.dataDir, deps.protector),
      deps_(std::move(deps)),
      ctx_(Context::Background()) {
  // One context serves every worker of this window. It has to be in place before the first
  // background() call, and cancel_ before the destructor, which calls it unconditionally.
  auto [c, cancel] = WithCancel(Context::Background());
  ctx_ = c;
  cancel_ = cancel;
  // addTenant reads the dialog's result afterwards, so a runDialog handed in must accept or reject
  // the dialog; one left unfinished counts as cancelled.
  if (!deps_.runDialog) deps_.runDialog = [](QDialog& d) { d.exec(); };
  setObjectName(QStringLiteral("settingsWindow"));
  setWindowTitle(QStringLiteral("Veltra - Tandril Settings"));
  resize(560, 660);
  build();
  refreshTenants();
  // Nothing is selected yet, so the flush inside SelectTenant does nothing and the still empty
  // widgets cannot overwrite the first tenant.
  if (!model_.Config().Tenants.empty()) SelectTenant(Q(model_.Config().Tenants.front().ID));
}

// Cancelling comes first: a join alone would wait until a running registration had reached its
// timeout. The join happens in the destructor's body, while the window is still a whole QObject,
// because workers post their results to it; results still queued are dropped with it.
SettingsWindow::~SettingsWindow() {
  cancel_();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

// Creates the widgets and connects them last, so filling them here triggers no handler. No tenant
// data is read: showTenant fills the fields afterwards.
void SettingsWindow::build() {
  const int inner = Theme::Size("innerPadding");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(inner + 4, inner * 2, inner + 4, inner * 2);
  root->setSpacing(inner);

  // Header.
  auto* title = new QLabel(QStringLiteral("Settings"));
  title->setFont(Theme::Font(FontStyle::Bold));
  root->addWidget(title);
  auto* tenantRow = new QHBoxLayout;
  tenantRow->addWidget(new QLabel(QStringLiteral("Tenant")));
  tenantSelect_ = NewSelect({}, QStringLiteral("(Select one)"));
  tenantSelect_->setObjectName(QStringLiteral("tenantSelect"));
  tenantRow->addWidget(tenantSelect_, 1);
  addTenant_ = newButton(QStringLiteral("Add tenant\u2026"), "addTenant");
  removeTenant_ = newButton(QStringLiteral("Remove tenant\u2026"), "removeTenant");
  SetImportance(removeTenant_, Importance::Danger);
  tenantRow->addWidget(addTenant_);
  tenantRow->addWidget(removeTenant_);
  root->addLayout(tenantRow);
  root->addWidget(NewWrappingLabel(QStringLiteral(
      "Removing a tenant deletes its credentials from this machine. Orders already in Veltra are not affected.")));

  // The cards.
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("settingsScroll"));
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* cards = new QVBoxLayout(content);
  cards->setContentsMargins(0, 0, 2, 0);
  cards->setSpacing(inner * 2);

  auto* jtlCard = NewCard(QStringLiteral("JTL-Wawi connection"));
  auto* jtlForm = cardForm(jtlCard);
  jtlURL_ = new QLineEdit;
  jtlURL_->setObjectName(QStringLiteral("jtlUrl"));
  QLabel* jtlHint = AddFormRow(jtlForm, QStringLiteral("API URL"), jtlURL_,
                               QStringLiteral("Usually http://127.0.0.1:5883/api/eazybusiness/"));
  AttachValidator(jtlURL_, ValidateJTLBaseURL, jtlHint);
  reRegister_ = newButton(QStringLiteral("Re-register with JTL"), "reRegister");
  regStatus_ = newStatus("registrationStatus");
  AddFormRow(jtlForm, QStringLiteral("API key"), buttonWithStatus(reRegister_, regStatus_),
             QStringLiteral("Stored encrypted. JTL issues a key once per App ID and cannot re-issue it."));
  jtlTest_ = newButton(QStringLiteral("Test connection"), "jtlTest");
  jtlTestStatus_ = newStatus("jtlTestStatus");
  AddFormRow(jtlForm, QString(), buttonWithStatus(jtlTest_, jtlTestStatus_), QString());
  cards->addWidget(jtlCard);

  auto* veltraCard = NewCard(QStringLiteral("Veltra connection"));
  auto* veltraForm = cardForm(veltraCard);
  veltraURL_ = new QLineEdit;
  veltraURL_->setObjectName(QStringLiteral("veltraUrl"));
  QLabel* veltraHint =
      AddFormRow(veltraForm, QStringLiteral("API URL"), veltraURL_, QStringLiteral("Must start with https://"));
  AttachValidator(veltraURL_, ValidateVeltraBaseURL, veltraHint);
  // This entry never shows a stored token. Empty means "keep it", and a typed one becomes a
  // pending secret at the next flush.
  token_ = new QLineEdit;
  token_->setObjectName(QStringLiteral("accessToken"));
  token_->setEchoMode(QLineEdit::Password);
  token_->setPlaceholderText(QStringLiteral("(leave blank to keep current token)"));
  AddFormRow(veltraForm, QStringLiteral("Access token"), token_,
             QStringLiteral("Leave blank to keep the current token."));
  veltraTest_ = newButton(QStringLiteral("Test connection"), "veltraTest");
  veltraTestStatus_ = newStatus("veltraTestStatus");
  AddFormRow(veltraForm, QString(), buttonWithStatus(veltraTest_, veltraTestStatus_), QString());
  cards->addWidget(veltraCard);

  auto* syncCard = NewCard(QStringLiteral("Sync behaviour"));
  auto* syncForm = cardForm(syncCard);
  pollInterval_ = NewSelect({}, QString());
  pollInterval_->setObjectName(QStringLiteral("pollInterval"));
  AddFormRow(syncForm, QStringLiteral("Poll every"), pollInterval_,
             QStringLiteral("How often to check JTL for new orders."));
  recheckDays_ = new QLineEdit;
  recheckDays_->setObjectName(QStringLiteral("recheckWindow"));
  QLabel* recheckHint = AddFormRow(
      syncForm, QStringLiteral("Re-check window"), recheckDays_,
      QStringLiteral(
          "How many days back to look for changed or deleted orders. Older orders stop updating in Veltra."));
  AttachValidator(recheckDays_, ValidatePositiveDays, recheckHint);
  hashSalt_ = new QLineEdit;
  hashSalt_->setObjectName(QStringLiteral("hashSalt"));
  hashSalt_->setPlaceholderText(QStringLiteral("(blank = send raw email; set to send emailHash instead)"));
  AddFormRow(syncForm, QStringLiteral("Hash salt"), hashSalt_,
             QStringLiteral("Pseudonymises customer e-mails before they reach Veltra. Changing it makes every existing "
                            "customer look new."));
  gaSource_ = NewSelect(qList(GATxIDOptions()), QStringLiteral("(Select one)"));
  gaSource_->setObjectName(QStringLiteral("gaSource"));
  // Its longest option would otherwise make the card wider than the window.
  gaSource_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  gaSource_->setMinimumContentsLength(16);
  gaSource_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  AddFormRow(syncForm, QStringLiteral("GA transaction id"), gaSource_,
             QStringLiteral("Which JTL field is sent as the Google Analytics transaction id. Pick the one your shop "
                            "sends to GA4. Changing it applies to new and changed orders; use Re-export to backfill."));
  // The picker comes as a container and its text entry. The container goes into the form row,
  // while only the entry is kept, since the date is read and set as text.
  DatePicker picker = NewDatePicker(this, QStringLiteral("No limit"));
  earliestDate_ = picker.entry;
  earliestDate_->setObjectName(QStringLiteral("earliestOrderDate"));
  AddFormRow(syncForm, QStringLiteral("Earliest order date"), picker.widget,
             QStringLiteral("Orders dated before this day are never sent to Veltra, by any sync or re-export. Leave "
                            "empty for no limit. Orders already in Veltra stay there."));
  fullHistory_ = new QCheckBox(QStringLiteral("Sync full order history on first run"));
  fullHistory_->setObjectName(QStringLiteral("fullHistory"));
  AddFormRow(syncForm, QString(), fullHistory_, QString());
  idPrefix_ = new QLineEdit;
  idPrefix_->setObjectName(QStringLiteral("idPrefix"));
  AddFormRow(syncForm, QStringLiteral("ID prefix"), idPrefix_,
             QStringLiteral("Only needed when several tenants share one Veltra token, to keep their order ids apart."));
  cards->addWidget(syncCard);
  cards->addStretch(1);
  // One label column for the three cards, so their fields line up.
  AlignFormLabels(content);
  scroll->setWidget(content);
  root->addWidget(scroll, 1);

  // Footer.
  auto* footer = new QHBoxLayout;
  auto* version = new QLabel(QStringLiteral("Version ") + Q(deps_.version));
  version->setObjectName(QStringLiteral("version"));
  version->setFont(Theme::Font(FontStyle::Italic));
  footer->addWidget(version);
  saveStatus_ = newStatus("saveStatus");
  // The status lines in the cards are hidden by buttonWithStatus; this one sits directly in the
  // footer and is hidden by hand.
  saveStatus_->setVisible(false);
  footer->addWidget(saveStatus_, 1);
  save_ = newButton(QStringLiteral("Save changes"), "save");
  SetImportance(save_, Importance::High);
  close_ = newButton(QStringLiteral("Close"), "close");
  footer->addWidget(save_);
  footer->addWidget(close_);
  root->addLayout(footer);

  // Reacts to the user's choice only. While loading_ is set the index moves because the code
  // refills the select, and an index of -1 stands for no tenant.
  connect(tenantSelect_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (!loading_ && i >= 0) SelectTenant(tenantSelect_->itemText(i));
  });
  connect(addTenant_, &QPushButton::clicked, this, &SettingsWindow::addTenant);
  connect(removeTenant_, &QPushButton::clicked, this, &SettingsWindow::removeTenant);
  connect(reRegister_, &QPushButton::clicked, this, &SettingsWindow::reRegister);
  connect(jtlTest_, &QPushButton::clicked, this, &SettingsWindow::testJTL);
  connect(veltraTest_, &QPushButton::clicked, this, &SettingsWindow::testVeltra);
  connect(save_, &QPushButton::clicked, this, &SettingsWindow::save);
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

// Rebuilds the select from the model after tenants were added or removed. Clearing and refilling
// moves the current index, and without loading_ each move could run SelectTenant, which would
// flush and reload the form halfway through. After a removal the model's index is -1, so no entry
// is chosen until SelectTenant runs.
void SettingsWindow::refreshTenants() {
  loading_ = true;
  tenantSelect_->clear();
  tenantSelect_->addItems(qList(model_.TenantIDs()));
  tenantSelect_->setCurrentIndex(model_.SelectedIndex());
  loading_ = false;
}

// The order matters: flush() writes to the tenant the model has selected, so it must run while the
// widgets still show that one. With SetSelected first, the old tenant's values would land in the
// new tenant. An unknown id changes nothing.
void SettingsWindow::SelectTenant(const QString& id) {
  auto i = model_.IndexOf(S(id));
  if (!i) return;
  flush();
  model_.SetSelected(*i);
  showTenant(*i);
}

// Fills the widgets from the model without flushing, so whatever they held before is lost;
// SelectTenant flushes first. The index is the same in the model and in the select, which holds as
// long as refreshTenants follows each change to the tenant list.
void SettingsWindow::showTenant(int i) {
  loading_ = true;
  const TenantForm f = model_.Load(i);
  tenantSelect_->setCurrentIndex(i);
  jtlURL_->setText(Q(f.jtlURL));
  idPrefix_->setText(Q(f.idPrefix));
  veltraURL_->setText(Q(f.veltraURL));
  hashSalt_->setText(Q(f.hashSalt));
  // A typed token has already become pending for its own tenant in the flush. Left here, it would
  // be taken for the next tenant's token.
  token_->clear();
  // The options depend on the interval this tenant has stored, so the list is rebuilt for each
  // tenant and not just set to another entry.
  pollInterval_->clear();
  pollInterval_->addItems(qList(f.pollIntervalOptions));
  pollInterval_->setCurrentIndex(pollInterval_->findText(Q(f.pollInterval)));
  recheckDays_->setText(Q(f.recheckWindowDays));
  fullHistory_->setChecked(f.fullHistory);
  earliestDate_->setText(Q(f.earliestOrderDate));
  gaSource_->setCurrentIndex(gaSource_->findText(Q(f.gaSource)));
  // Results of another tenant would mislead.
  SetStatus(regStatus_, QString(), Importance::Medium);
  SetStatus(veltraTestStatus_, QString(), Importance::Medium);
  SetStatus(jtlTestStatus_, QString(), Importance::Medium);
  loading_ = false;
}

// Collects the texts as typed, without checking them. Flush parses them and keeps the stored value
// where the text equals what Load showed. The list of interval options stays empty, as Flush does
// not read it.
TenantForm SettingsWindow::readForm() const {
  TenantForm f;
  f.jtlURL = S(jtlURL_->text());
  f.idPrefix = S(idPrefix_->text());
  f.veltraURL = S(veltraURL_->text());
  f.accessToken = S(token_->text());
  f.hashSalt = S(hashSalt_->text());
  f.pollInterval = S(pollInterval_->currentText());
  f.recheckWindowDays = S(recheckDays_->text());
  f.fullHistory = fullHistory_->isChecked();
  f.earliestOrderDate = S(earliestDate_->text());
  // An empty source tells Flush to leave the stored one alone, so a select without a choice does
  // not write a transaction-id source into the tenant.
  f.gaSource = gaSource_->currentIndex() < 0 ? std::string() : S(gaSource_->currentText());
  return f;
}

void SettingsWindow::flush() { model_.Flush(readForm()); }

int SettingsWindow::box(const std::string& title, const std::string& text, unsigned flags) {
  return platform::ShowMessageBox(title, text, flags);
}

void SettingsWindow::error(const std::string& text) { box("Error", text, mb::IconError); }

// Runs work on a thread of its own and the closure it returns on the GUI thread; an empty closure
// means there is nothing to report. The work must not touch widgets or model_, so callers copy
// what it needs into the lambda first. Finished threads stay in workers_ until the destructor
// joins them.
void SettingsWindow::background(std::function<std::function<void()>(const Context&)> work) {
  workers_.emplace_back([this, work = std::move(work)] {
    std::function<void()> done = work(ctx_);
    // Queued to the GUI thread; dropped with the window when it is gone.
    if (done) QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
  });
}

void SettingsWindow::addTenant() {
  QDialog d(this);
  d.setObjectName(QStringLiteral("addTenantDialog"));
  d.setWindowTitle(QStringLiteral("Add tenant"));
  d.resize(520, 220);
  auto* v = new QVBoxLayout(&d);
  auto* form = new QFormLayout;
  auto* entry = new QLineEdit;
  entry->setObjectName(QStringLiteral("tenantId"));
  entry->setFixedWidth(300);
  entry->setPlaceholderText(QStringLiteral("shop-de"));
  QLabel* hint = AddFormRow(form, QStringLiteral("Tenant id"), entry, QString::fromUtf8(tenantFolderHint));
  AttachValidator(entry, ValidateTenantID, hint);
  v->addLayout(form);
  v->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = newButton(QStringLiteral("Cancel"), "cancel");
  auto* add = newButton(QStringLiteral("Add"), "add");
  SetImportance(add, Importance::High);
  add->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(add);
  v->addLayout(buttons);
  connect(add, &QPushButton::clicked, &d, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
  deps_.runDialog(d);
  // The dialog and its entry live until this method returns, so the typed id can still be read
  // after the dialog has closed.
  if (d.result() != QDialog::Accepted) return;

  const std::string id = trimmed(entry->text());
  // The model checks the id again: the entry's validator only guides the typing, and a duplicate
  // is found only here.
  if (auto st = model_.AddTenant(id); !st) return error(st.error().Message());
  // "Saved" no longer describes what the window shows.
  SetStatus(saveStatus_, QString(), Importance::Success);
  // The select must contain the new id before SelectTenant moves to its index. The model still has
  // the previous tenant selected, so its edits are flushed before the new form is shown.
  refreshTenants();
  SelectTenant(Q(id));
}

// Removes the selected tenant from the model only. config.yaml keeps it until the next save, which
// then sees a changed tenant set and restarts the service.
void SettingsWindow::removeTenant() {
  const config::Tenant* t = model_.Selected();
  if (!t) return;
  if (model_.Config().Tenants.size() <= 1) return error("at least one tenant is required");
  const std::string text = fmt::format("Remove tenant {}? This does not delete its synced data on disk.", Quote(t->ID));
  if (box("Remove tenant", text, mb::YesNo | mb::IconWarning | mb::DefButton2) != mb::IdYes) return;
  // The tenant pointer refers into the list that shrinks here, so it must not be used from this
  // point on. RemoveTenant also clears the selection; otherwise the flush in SelectTenant below
  // would write the removed tenant's form into whichever tenant moved up to its index.
  if (auto st = model_.RemoveTenant(model_.SelectedIndex()); !st) return error(st.error().Message());
  SetStatus(saveStatus_, QString(), Importance::Success);
  refreshTenants();
  SelectTenant(Q(model_.Config().Tenants.front().ID));
}

// Asks JTL-Wawi for a new key and waits on a worker until the operator accepts the request, the
// timeout passes or the window closes. The key goes into the model's pending secrets and reaches
// config.yaml with the next save. The button stays disabled meanwhile, so one registration runs at
// a time; both the success and the failure closure must enable it again.
void SettingsWindow::reRegister() {
  const config::Tenant* t = model_.Selected();
  if (!t) return;
  const std::string url = trimmed(jtlURL_->text());
  if (url.empty()) return SetStatus(regStatus_, QStringLiteral("Enter the JTL API URL first."), Importance::Danger);
  reRegister_->setEnabled(false);
  SetStatus(regStatus_, QStringLiteral("Sending registration request to JTL-Wawi ..."), Importance::Medium);
  // Copied, because the tenant pointer can dangle while the worker waits: adding or removing a
  // tenant moves the list. The result is matched by id for the same reason, as an index may have
  // shifted.
  const std::string tenantID = t->ID;
  const auto interval = deps_.registrationPollInterval, timeout = deps_.registrationTimeout;
  const std::string version = deps_.version;
  background([this, url, tenantID, interval, timeout, version](const Context& ctx) -> std::function<void()> {
    const std::string code = newChallengeCode();
    jtl::Registrar reg(url, code);
    // Called on the worker, where it logs, and returns the closure that shows the error on the GUI
    // thread.
    auto failed = [this, url](const Error& err) -> std::function<void()> {
      log::Warn("JTL re-registration failed", {{"baseUrl", url}, {"err", err}});
      return [this, err] {
        SetStatus(regStatus_, Q(regErr(err)), Importance::Danger);
        reRegister_->setEnabled(true);
      };
    };
    auto sent = reg.RegisterNewInstance(ctx, settingsRegistrationRequest(version));
    if (!sent) return failed(sent.error());
    // A step in between, so it is posted directly and not returned. Qt delivers queued calls to
    // one object in the order they were posted, so this prompt cannot overwrite the final result.
    QMetaObject::invokeMethod(
        this,
        [this] {
          SetStatus(regStatus_, QStringLiteral("Accept the request in Wawi > Admin > App-Registrierung ..."),
                    Importance::Medium);
        },
        Qt::QueuedConnection);
    auto key = reg.Await(ctx, sent->RegistrationID, interval, timeout);
    if (!key) return failed(key.error());
    return [this, tenantID, code, appID = sent->AppID, key = *key] {
      // Creates the entry if there is none. Should the tenant have been removed in the meantime,
      // PrepareSave passes the entry over, as it walks the tenants and not the pending secrets.
      PendingSecrets& p = model_.Pending(tenantID);
      // The three values belong together: PrepareSave stores the challenge code and the App ID
      // only along with a new key, and the connection test sends the pending App ID with the
      // pending key.
      p.apiKey = key;
      p.challengeCode = code;
      p.appID = appID;
      const std::string text = appID == jtl::RegistrationAppID
                                   ? std::string("Re-registered: new API key received. Click Save.")
                                   : fmt::format(
                                         "Re-registered as {} (the previous App ID was taken and its key could not be "
                                         "re-issued). New API key received. Click Save.",
                                         Quote(appID));
      // Shown on the tenant it belongs to; another tenant's form stays quiet.
      if (model_.Selected() && model_.Selected()->ID == tenantID) SetStatus(regStatus_, Q(text), Importance::Success);
      reRegister_->setEnabled(true);
    };
  });
}

// Tests what the window shows without flushing or saving it: the typed address with the pending
// key or, without one, the stored key. The remaining connection settings come from the tenant.
void SettingsWindow::testJTL() {
  const config::Tenant* t = model_.Selected();
  if (!t) return;
  config::JTLConfig c;
  c.AuthType = t->JTL.AuthType;
  c.AppVersion = t->JTL.AppVersion;
  c.TenantID = t->JTL.TenantID;
  // Normalised as Flush does it, so the test calls the address a save would store.
  c.BaseURL = jtl::NormalizeBaseURL(S(jtlURL_->text()));
  // Empty also when the stored key cannot be decrypted; the test then stops at the check below.
  c.APIKey = model_.TestAPIKey(*t);
  c.AppID = model_.TestAppID(*t);
  if (c.BaseURL.empty() || c.APIKey.empty())
    return SetStatus(jtlTestStatus_, QStringLiteral("Enter the API URL, and register or paste a key, before testing."),
                     Importance::Danger);
  // The probe may take up to its time limit: the window stays usable meanwhile.
  jtlTest_->setEnabled(false);
  SetStatus(jtlTestStatus_, QStringLiteral("Testing the connection ..."), Importance::Medium);
  const std::string tenantID = t->ID;
  const auto limit = deps_.jtlTestTimeout;
  background([this, c, tenantID, limit](const Context& ctx) -> std::function<void()> {
    jtl::Client client = jtl::NewClient(c, 5, 5);
    // The probe's context derives from the window's, so it ends at the time limit or when the
    // window closes, whichever comes first.
    auto [probe, cancel] = WithTimeout(ctx, std::chrono::duration_cast<Context::Clock::duration>(limit));
    auto count = client.CountOrders(probe);
    cancel();
    return [this, tenantID, count] {
      // The button is shared by all tenants, so it is enabled before the check below may drop the
      // result of a tenant no longer shown.
      jtlTest_->setEnabled(true);
      if (!model_.Selected() || model_.Selected()->ID != tenantID) return;
      if (count)
        SetStatus(jtlTestStatus_, Q(fmt::format("\u2713 Reached Wawi. {} orders visible.", *count)),
                  Importance::Success);
      else
        SetStatus(jtlTestStatus_, Q("Failed: " + count.error().Message()), Importance::Danger);
    };
  });
}

void SettingsWindow::testVeltra() {
  const config::Tenant* t = model_.Selected();
  if (!t) return;
  config::VeltraConfig c;
  c.BaseURL = trimmed(veltraURL_->text());
  c.BearerToken = trimmed(token_->text());
  // A typed token wins over the stored one, so a new token can be tried before it is saved.
  if (c.BearerToken.empty()) c.BearerToken = model_.StoredToken(*t);
  if (c.BaseURL.empty() || c.BearerToken.empty())
    return SetStatus(veltraTestStatus_, QStringLiteral("Enter a URL and token (or keep the saved token) to test."),
                     Importance::Danger);
  veltraTest_->setEnabled(false);
  SetStatus(veltraTestStatus_, QStringLiteral("Testing the connection ..."), Importance::Medium);
  const std::string tenantID = t->ID;
  background([this, c, tenantID](const Context& ctx) -> std::function<void()> {
    veltra::Client client = veltra::NewClient(c, 5, 5);
    auto st = client.TestConnection(ctx);
    return [this, tenantID, st] {
      // As in the JTL test, the button comes back even when the result belongs to a tenant no
      // longer shown.
      veltraTest_->setEnabled(true);
      if (!model_.Selected() || model_.Selected()->ID != tenantID) return;
      if (st)
        SetStatus(veltraTestStatus_, QStringLiteral("\u2713 Connected to Veltra."), Importance::Success);
      else
        SetStatus(veltraTestStatus_, Q("Failed: " + st.error().Message()), Importance::Danger);
    };
  });
}

// Each step may stop the save with a message, and config.yaml is untouched until Write.
void SettingsWindow::save() {
  // The running set is only updated once a restart has succeeded, so a second save during the
  // restart would still see a changed set and start another one.
  if (restarting_) return;
  SetStatus(saveStatus_, QString(), Importance::Success);
  // This has to precede the flush, which silently keeps the stored date when the text does not
  // parse. The user would otherwise see "Saved" for a date that was not taken, and a future date
  // would already be in the model.
  if (auto st = SettingsModel::CheckEarliestDate(S(earliestDate_->text()), deps_.now()); !st)
    return error(st.error().Message());
  flush();
  // Puts the encrypted secrets into the tenants but keeps the pending ones until Write succeeds.
  // Answering No below or a failed write therefore loses none of them, and the next save encrypts
  // them again.
  if (auto st = model_.PrepareSave(); !st) return error(st.error().Message());
  // Compares with the stamp taken when the window opened or at its last write, so the window's own
  // earlier save does not raise the question.
  if (model_.ChangedOnDisk()) {
    int answer = box("The configuration changed on disk",
                     "config.yaml has been modified since this window was opened, so saving now would overwrite "
                     "those changes with the values shown here.\n\nClose this window and reopen it to keep "
                     "them.\n\nSave anyway and discard the other changes?",
                     mb::YesNo | mb::IconWarning | mb::DefButton2);
    if (answer != mb::IdYes) return;
    log::Warn("saving over a config.yaml that changed on disk, at the operator's request");
  }
  if (auto st = model_.Write(); !st) return error(st.error().Message());
  // The typed token is saved; the entry goes back to "keep the current one".
  token_->clear();
  // Only the ids count. Going from "default" to "default,shop-de" needs a restart, while a new
  // address leaves the set as it was and the reload trigger dropped by Write is enough. Adding a
  // tenant and removing it again before saving also needs none.
  if (!model_.TenantSetChanged()) {
    SetStatus(saveStatus_, QStringLiteral("\u2713 Saved. The service picks the change up within a few seconds."),
              Importance::Success);
    return;
  }
  restartService();
}

// Runs after a successful write, so a failure here costs no settings. restarting_ blocks further
// saves and the closing of the window until the worker has reported back.
void SettingsWindow::restartService() {
  restarting_ = true;
  save_->setEnabled(false);
  close_->setEnabled(false);
  auto notice = NewMessageBox("Saved", "Settings saved. Restarting the service to apply the tenant change ...",
                              mb::IconInformation);
  notice->setObjectName(QStringLiteral("restartNotice"));
  notice->setAttribute(Qt::WA_DeleteOnClose);
  // Not modal and shown without exec(), so this method returns and the event loop can deliver the
  // worker's result.
  notice->setModal(false);
  // The flags are passed along because setParent without them resets the window flags and would
  // embed the notice in the settings window. The parent also deletes the notice if it is still
  // open at the end.
  notice->setParent(this, notice->windowFlags() | Qt::Dialog);
  restartNotice_ = notice.release();
  restartNotice_->show();
  auto restart = deps_.restartService ? deps_.restartService : [] { return service::Restart(); };
  background([this, restart](const Context&) -> std::function<void()> {
    Status st = restart();
    return [this, st] {
      // The user may have closed the notice already, which deletes it; restartNotice_ must then
      // read as null.
      if (restartNotice_) restartNotice_->close();
      restarting_ = false;
      save_->setEnabled(true);
      close_->setEnabled(true);
      // The running set stays as it was after a failure, so pressing Save again tries the restart
      // once more.
      if (!st) {
        log::Warn("settings: service restart failed", {{"err", st.error()}});
        return error("settings were saved, but the service could not be restarted: " + st.error().Message() + "\n\n" +
                     restartAdvice);
      }
      model_.ServiceRestarted();
      box("Service restarted", "The tenant change is now active.", mb::IconInformation);
    };
  });
}

// Null before the first restart and after the notice has been closed and deleted.
QMessageBox* SettingsWindow::RestartNotice() const { return restartNotice_.data(); }

// The disabled Close button does not stop the title bar's close, which arrives here as well. The
// restart worker ignores the context, so closing now would leave the destructor waiting for the
// whole restart.
void SettingsWindow::closeEvent(QCloseEvent* e) {
  if (restarting_) return e->ignore();
  QWidget::closeEvent(e);
}

// Runs the settings window from start to end. Returns true when at least one save was written,
// even if later edits were dropped on closing, and false when another window is open or the file
// cannot be read.
bool RunSettings() {
  platform::SingleInstance instance = platform::AcquireSingleInstance("Tandril.Settings");
  if (instance.error) log::Warn("could not take the single-instance lock, opening anyway", {{"err", *instance.error}});
  if (!instance.first) {
    platform::ShowMessageBox("Settings", "The settings window is already open.", mb::IconInformation);
    return false;
  }
  const std::string path = config::DefaultConfigPath();
  auto cfg = config::Load(path);
  if (!cfg) {
    // Showing defaults instead would overwrite the operator's file on the next save.
    platform::ShowMessageBox("Settings",
                             "config.yaml could not be read, so there is nothing to edit: " + cfg.error().Message() +
                                 "\n\nCorrect the file, then open the settings again.\n\nConfiguration file: " + path,
                             mb::IconError);
    return false;
  }
  // Qt needs the application object before the first widget, so this comes before the window is
  // constructed.
  QApplication& app = EnsureApplication();
  SettingsDeps deps;
  deps.configPath = path;
  deps.dataDir = config::DefaultDataDir();
  deps.version = version::Version;
  SettingsWindow window(std::move(*cfg), std::move(deps));
  window.show();
  // Returns once the last window is closed. The window object is still alive then, so its model
  // can be asked for the result; its destructor follows and waits for workers still running.
  app.exec();
  return window.Model().Saved();
}

}  // namespace tandril::ui
