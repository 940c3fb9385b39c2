/*
 * Runs the three setup steps in one window: the pages are built once and swapped in and out of a
 * scroll area, so their entries keep their text. Slow work (checking the kept key, registering,
 * counting orders, saving) goes through background(), which runs it on a thread and hands the
 * result back to the GUI thread, where the window's state is changed. The counters regSeq_ and
 * probeSeq_ tell late answers from current ones. A close is refused while the configuration is
 * being written; otherwise it cancels a running registration and emits finished with the outcome.
 */
#include "ui/wizard/wizard_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolBox>
#include <QVBoxLayout>

#include "config/config.h"
#include "datadir/status_text.h"
#include "jtl/pending_registration.h"
#include "logging/log.h"
#include "ui/widgets/intervals.h"
#include "ui/widgets/rates.h"
#include "ui/widgets/text_parse.h"
#include "ui/widgets/widgets.h"
#include "ui/wizard/horizon.h"
#include "ui/wizard/registration_flow.h"
#include "ui/wizard/wizard_jtl.h"

namespace tandril::ui {

namespace {

constexpr int stepCount = 3;
const char* const stepTitles[stepCount] = {"Step 1 of 3: Connect to JTL WaWi", "Step 2 of 3: Connect to Veltra",
                                           "Step 3 of 3: Sync settings"};
constexpr const char* placeholder = "(Select one)";
constexpr const char* continueText = "Continue ▸";
constexpr const char* finishText = "Finish and start sync";

std::string trimmed(const QString& s) { return std::string(TrimSpace(S(s))); }

QWidget* stepPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(12);
  return page;
}

QFormLayout* cardForm(QGroupBox* card) {
  auto* form = new QFormLayout(card);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  return form;
}

QStringList qlist(const std::vector<std::string>& items) {
  QStringList out;
  for (const auto& s : items) out << Q(s);
  return out;
}

// What finishing did: the configuration saved or why not, and the restart.
struct FinishResult {
  // At most one of the two is set, since a failed save returns before the restart. Both empty
  // means full success.
  std::optional<Error> notSaved;
  std::optional<Error> restartFailed;
};

}  // namespace

// Runs work on a thread of its own and done, with its result, on the GUI thread. Call it from the
// GUI thread, which alone touches the counters and the thread map. The work must not use widgets,
// so callers capture copies of what it needs; done may use the window, because it is skipped once
// the window is gone.
template <typename Work, typename Done>
void WizardWindow::background(Work work, Done done) {
  ++pending_;
  const int id = ++lastTask_;
  QPointer<WizardWindow> self(this);
  // The thread is in the map before its result can be handed over: both happen on this thread.
  threads_.emplace(id, std::thread([self, id, work = std::move(work), done = std::move(done)]() mutable {
                     auto result = work();
                     // Posted to the application object and not to the window, which may be
                     // destroyed before the work ends.
                     QMetaObject::invokeMethod(
                         qApp,
                         [self, id, result = std::move(result), done = std::move(done)]() mutable {
                           // The callbacks capture the plain window pointer, so this test has to
                           // come before done is called.
                           if (!self) return;
                           --self->pending_;
                           // The task has handed over its result and is ending: reap it.
                           if (auto it = self->threads_.find(id); it != self->threads_.end()) {
                             // A std::thread destroyed while joinable ends the process, so it is
                             // joined before it is erased. The wait is short, as posting this call
                             // was the thread's last step.
                             it->second.join();
                             self->threads_.erase(it);
                           }
                           // Comes last because it may open a dialog or close the window; nothing
                           // of the window is touched afterwards.
                           done(std::move(result));
                         },
                         Qt::QueuedConnection);
                   }));
}

WizardWindow::WizardWindow(WizardEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  // Every cancellable task gets this context or one derived from it, so a single call in the
  // destructor reaches them all.
  std::tie(root_, cancelAll_) = WithCancel(Context::Background());
  setObjectName(QStringLiteral("setupWizard"));
  setWindowTitle(QStringLiteral("Veltra: Tandril Setup"));
  setWindowIcon(QIcon(QStringLiteral(":/tandril/icon_logo.png")));
  resize(560, 520);

  // Built before the frame around them: showStep at the end of the constructor reads their fields
  // through updateNext and moves the focus to one of them.
  steps_ = {buildStep1(), buildStep2(), buildStep3()};

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 8, 0, 8);
  outer->setSpacing(6);

  auto* logo = new QLabel;
  logo->setObjectName(QStringLiteral("logo"));
  logo->setAlignment(Qt::AlignCenter);
  logo->setMinimumSize(135, 60);
  QPixmap pix(QStringLiteral(":/tandril/Veltra_logo_big.png"));
  // Without the image the label stays empty but keeps its place.
  if (!pix.isNull()) logo->setPixmap(pix.scaled(QSize(135, 60), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  outer->addWidget(logo);

  title_ = new QLabel;
  title_->setObjectName(QStringLiteral("stepTitle"));
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  title_->setContentsMargins(12, 0, 12, 0);
  outer->addWidget(title_);

  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  outer->addWidget(rule);

  body_ = new QScrollArea;
  body_->setObjectName(QStringLiteral("body"));
  body_->setWidgetResizable(true);
  body_->setFrameShape(QFrame::NoFrame);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(body_, 1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(12, 0, 12, 0);
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  back_ = new QPushButton(QStringLiteral("◂ Back"));
  back_->setObjectName(QStringLiteral("backButton"));
  next_ = new QPushButton(QString::fromUtf8(continueText));
  next_->setObjectName(QStringLiteral("nextButton"));
  SetImportance(next_, Importance::High);
  next_->setDefault(true);
  footer->addWidget(cancel_);
  footer->addStretch(1);
  footer->addWidget(back_);
  footer->addWidget(next_);
  outer->addLayout(footer);

  connect(cancel_, &QPushButton::clicked, this, &WizardWindow::onCancel);
  connect(back_, &QPushButton::clicked, this, &WizardWindow::onBack);
  connect(next_, &QPushButton::clicked, this, &WizardWindow::onNext);

  // Needs the title, the scroll area and the footer buttons, so it comes after all of them.
  showStep(0);
}

WizardWindow::~WizardWindow() {
  // Every task ends early once cancelled; their results are dropped (the
  // window is gone by the time they would be handed over).
  cancelAll_();
  // Joined before any member is destroyed, since a joinable std::thread must not be.
  for (auto& [id, t] : threads_)
    if (t.joinable()) t.join();
  // The scroll area owns the page it shows. Taking it back leaves all three pages to the loop
  // below; the two hidden ones have no parent that would delete them.
  if (body_) body_->takeWidget();
  for (QWidget* s : steps_) delete s;
}

QWidget* WizardWindow::buildStep1() {
  auto* page = stepPage();
  auto* v = static_cast<QVBoxLayout*>(page->layout());
  v->addWidget(NewWrappingLabel(QString::fromUtf8(
      "First, in JTL-Wawi: sign in to the same database this API serves (the name in the URL below, usually "
      "“eazybusiness”), open  Admin ▸ App-Registrierung  and start a new app registration so Wawi is waiting.\n\n"
      "Then click “Register with JTL-Wawi” here, and accept the request that appears in Wawi.\n\nNote: the "
      "JTL-Wawi API requires a separate license (free while JTL's API is in beta).")));

  auto* card = NewCard(QStringLiteral("JTL-Wawi connection"));
  auto* form = cardForm(card);
  jtlURL_ = new QLineEdit(QStringLiteral("http://127.0.0.1:5883/api/eazybusiness/"));
  jtlURL_->setObjectName(QStringLiteral("jtlUrl"));
  auto* hint = AddFormRow(form, QStringLiteral("API URL"), jtlURL_,
                          QStringLiteral("The database name in this URL must match the one Wawi is signed in to."));
  // This is the stricter check: an address that only lacks its trailing slash is marked here,
  // while CheckWizardChoices accepts it.
  AttachValidator(jtlURL_, ValidateJTLBaseURL, hint);

  auto* regBox = new QWidget;
  regBox->setObjectName(QStringLiteral("registration"));
  auto* rv = new QVBoxLayout(regBox);
  rv->setContentsMargins(0, 0, 0, 0);
  register_ = new QPushButton(QStringLiteral("Register with JTL-Wawi"));
  register_->setObjectName(QStringLiteral("registerButton"));
  SetImportance(register_, Importance::High);
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("registrationProgress"));
  // Minimum and maximum both 0 make Qt show a busy indicator, as there is no telling how long the
  // operator takes in JTL-Wawi.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setVisible(false);
  regStatus_ = NewWrappingLabel(QString());
  regStatus_->setObjectName(QStringLiteral("registrationStatus"));
  regStatus_->setVisible(false);
  rv->addWidget(register_);
  rv->addWidget(progress_);
  rv->addWidget(regStatus_);
  AddFormRow(form, QString(), regBox, QString());
  v->addWidget(card);

  accordion_ = new QToolBox;
  accordion_->setObjectName(QStringLiteral("keyAccordion"));
  auto* manual = new QWidget;
  auto* mv = new QVBoxLayout(manual);
  mv->addWidget(NewWrappingLabel(
      QStringLiteral("Use this if the app was registered before (e.g. after a re-install). API keys are handed out "
                     "only once during registration and cannot be fetched again.")));
  manualKey_ = new QLineEdit;
  manualKey_->setObjectName(QStringLiteral("manualKey"));
  manualKey_->setEchoMode(QLineEdit::Password);
  manualKey_->setPlaceholderText(QStringLiteral("Existing JTL-Wawi API Key"));
  mv->addWidget(manualKey_);
  mv->addStretch(1);
  accordion_->addItem(manual, QStringLiteral("I already have an API key"));
  accordion_->setMinimumHeight(170);
  // Qt gives a tool box tab the height of its text: the theme's padding would cut it.
  accordion_->setStyleSheet(QStringLiteral("QToolBox::tab { padding: 1px 10px; }"));
  v->addWidget(accordion_);
  v->addStretch(1);

  connect(register_, &QPushButton::clicked, this, &WizardWindow::onRegister);
  // A typed key is enough to go on, so Continue follows each keystroke.
  connect(manualKey_, &QLineEdit::textChanged, this, [this] { updateNext(); });
  return page;
}

QWidget* WizardWindow::buildStep2() {
  auto* page = stepPage();
  auto* v = static_cast<QVBoxLayout*>(page->layout());
  v->addWidget(NewWrappingLabel(
      QStringLiteral("Now the Veltra side. The access token authorises this tool to write your orders into Veltra, "
                     "and it is stored encrypted on this machine.")));
  auto* card = NewCard(QStringLiteral("Veltra connection"));
  auto* form = cardForm(card);
  veltraURL_ = new QLineEdit(Q(config::DefaultVeltraBaseURL()));
  veltraURL_->setObjectName(QStringLiteral("veltraUrl"));
  auto* hint = AddFormRow(form, QStringLiteral("API URL"), veltraURL_,
                          QStringLiteral("Leave this as it is unless Veltra told you otherwise."));
  AttachValidator(veltraURL_, ValidateVeltraBaseURL, hint);
  token_ = new QLineEdit;
  token_->setObjectName(QStringLiteral("veltraToken"));
  token_->setEchoMode(QLineEdit::Password);
  AddFormRow(form, QStringLiteral("Access token"), token_,
             QString::fromUtf8("Veltra app ▸ Settings ▸ API ▸ create a token."));
  v->addWidget(card);
  v->addStretch(1);
  return page;
}

QWidget* WizardWindow::buildStep3() {
  auto* page = stepPage();
  auto* v = static_cast<QVBoxLayout*>(page->layout());
  v->addWidget(NewWrappingLabel(
      QStringLiteral("Almost done. Finishing saves the configuration and starts the background service.")));

  // Read once for the year list and the default, so the two agree even at the turn of a year.
  const Time now = env_.now();
  auto* history = NewCard(QStringLiteral("Order history"));
  auto* form = cardForm(history);
  QStringList months;
  for (const char* m : EnglishMonths) months << QString::fromUtf8(m);
  month_ = NewSelect(months, QString::fromUtf8(placeholder));
  month_->setObjectName(QStringLiteral("historyMonth"));
  year_ = NewSelect(qlist(YearOptions(now)), QString::fromUtf8(placeholder));
  year_->setObjectName(QStringLiteral("historyYear"));
  // Two years back is always among the sixteen offered: in 2026 the list starts at 2011 and the
  // default year is 2024.
  const auto [defMonth, defYear] = DefaultHorizonMonth(now);
  month_->setCurrentText(Q(defMonth));
  year_->setCurrentText(Q(defYear));
  auto* pair = new QWidget;
  auto* grid = new QGridLayout(pair);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(month_, 0, 0);
  grid->addWidget(year_, 0, 1);
  AddFormRow(form, QStringLiteral("Import orders from"), pair,
             QStringLiteral("Veltra needs about two years to compare this year against last."));
  fullHistory_ = new QCheckBox(QStringLiteral("Import the entire history instead"));
  fullHistory_->setObjectName(QStringLiteral("fullHistory"));
  AddFormRow(form, QString(), fullHistory_, QString());
  estimate_ = NewWrappingLabel(QString());
  estimate_->setObjectName(QStringLiteral("estimate"));
  estimate_->setVisible(false);
  AddFormRow(form, QString(), estimate_, QString());
  v->addWidget(history);

  const config::Config defaults = config::DefaultConfig();
  auto* behaviour = NewCard(QStringLiteral("Sync behaviour"));
  auto* form2 = cardForm(behaviour);
  interval_ = NewSelect(qlist(IntervalOptions(Duration::zero())), QString::fromUtf8(placeholder));
  interval_->setObjectName(QStringLiteral("interval"));
  // Has to match an offered label exactly: a combo box that is not editable ignores a text it does
  // not list.
  interval_->setCurrentText(QStringLiteral("1 hour"));
  AddFormRow(form2, QStringLiteral("Check JTL every"), interval_,
             QStringLiteral("How often to look for new orders after the import."));
  speed_ = NewSelect(qlist(RateOptions()), QString::fromUtf8(placeholder));
  speed_->setObjectName(QStringLiteral("speed"));
  // Goes through RateLabel so that the preselected entry follows the configured default rate.
  speed_->setCurrentText(Q(RateLabel(defaults.RateLimit.JTLRequestsPerSecond)));
  AddFormRow(
      form2, QStringLiteral("Speed"), speed_,
      QStringLiteral("How hard to work the JTL API. Faster imports sooner, at the cost of load on this machine."));
  v->addWidget(behaviour);
  v->addStretch(1);

  // The fields of both cards start at the same place.
  AlignFormLabels(page);
  // The long speed labels would otherwise widen the page past the window.
  for (QComboBox* c : {month_, year_, interval_, speed_}) {
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(8);
  }

  // Connected only after the defaults are set, so filling the selects does not call the probe.
  connect(month_, &QComboBox::currentIndexChanged, this, [this] { probeShopSize(); });
  connect(year_, &QComboBox::currentIndexChanged, this, [this] { probeShopSize(); });
  connect(fullHistory_, &QCheckBox::toggled, this, [this] { probeShopSize(); });
  // The speed changes the duration but not the number of orders, so the stored count is reused
  // without asking the API again.
  connect(speed_, &QComboBox::currentIndexChanged, this, [this] { refreshEstimate(); });
  return page;
}

// Looks for what earlier runs left behind: a key kept by a factory reset and a registration still
// waiting. The key is tested in the background and offered only if it works, so the window stays
// usable for the up to 20 seconds the default limit allows.
void WizardWindow::Start() {
  if (auto kept = LoadKeptKey(env_.dataDir)) {
    if (!kept->jtl.BaseURL.empty()) jtlURL_->setText(Q(kept->jtl.BaseURL));
    const std::string appID = kept->jtl.AppID;
    auto limit = env_.keptCheckLimit;
    // Copied for the task, which ends early when the destructor cancels root_.
    Context ctx = root_;
    background(
        [ctx, k = *kept, limit] { return CheckKeptKey(ctx, k, limit); },
        [this, k = *kept, appID](Status st) {
          if (!st) {
            log::Warn("the JTL key preserved by the last factory reset no longer works, not offering it",
                      {{"appId", appID}, {"err", st.error()}});
            return;
          }
          log::Info("the JTL key preserved by the last factory reset still works, offering it", {{"appId", appID}});
          offerKeptKey(appID, k.jtl.APIKey, k.challengeCode);
        });
  }
  if (auto pending = jtl::LoadPendingRegistration(env_.dataDir)) {
    // Set after the kept key's URL and so wins over it: the register button resumes the waiting
    // request only while the entry holds that request's URL.
    if (!pending->BaseURL.empty()) jtlURL_->setText(Q(pending->BaseURL));
    showStatus(Q(PendingRegistrationNotice(*pending)), Importance::Warning);
  }
}

// Adds an accordion page whose button takes over the kept key. It is called once the key has
// passed its check, which can be after the operator has moved to another step.
void WizardWindow::offerKeptKey(const std::string& appID, const std::string& key, const std::string& code) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("keptKey"));
  auto* v = new QVBoxLayout(page);
  v->addWidget(NewWrappingLabel(QStringLiteral(
      "The last factory reset kept this machine's JTL API key, and it has just been checked against the API. "
      "JTL-Wawi issues a key only once per App ID and cannot re-issue it, so using this one avoids a registration "
      "that would be refused.")));
  auto* use = new QPushButton(QStringLiteral("Use the preserved API key"));
  use->setObjectName(QStringLiteral("useKeptKey"));
  SetImportance(use, Importance::High);
  v->addWidget(use);
  v->addStretch(1);
  const int at =
      accordion_->addItem(page, QStringLiteral("Use the key kept by the last factory reset (verified, recommended)"));
  accordion_->setItemToolTip(at, accordion_->itemText(at));  // the title may be cut at the window's width
  accordion_->setCurrentIndex(at);
  // Deferred to the next turn of the event loop, when the new page has been laid out. By then
  // another step may be showing, hence the test.
  QTimer::singleShot(0, this, [this] {
    if (step_ == 0) body_->ensureWidgetVisible(accordion_, 0, 12);
  });
  connect(use, &QPushButton::clicked, this, [this, appID, key, code] {
    // A registration now would use up another App ID for nothing; one still
    // waiting stays open in JTL-Wawi (and on disk) but is not waited for.
    if (cancelReg_) cancelReg_();
    // Raised on the GUI thread, where queued status lines are tested too, so even lines already on
    // their way are dropped.
    ++regSeq_;  // what that registration still says is not shown
    // Stays disabled: when the cancelled registration reports back, it enables the button only if
    // apiKey_ is empty.
    register_->setEnabled(false);
    apiKey_ = key;
    appID_ = appID;
    challengeCode_ = code;
    showStatus(QString::fromUtf8("✓ Using the API key preserved by the factory reset. Click Continue."),
               Importance::Success);
    updateNext();
  });
}

void WizardWindow::showStatus(const QString& text, Importance importance) {
  SetStatus(regStatus_, text, importance);
  // The status sits below the fold of the first step: bring it into view once
  // the label has its new size.
  if (!text.isEmpty())
    QTimer::singleShot(0, this, [this] {
      // On another step the label is not inside the scroll area, so there is nothing to scroll to.
      if (step_ == 0) body_->ensureWidgetVisible(regStatus_, 0, 12);
    });
}

void WizardWindow::showStep(int i) {
  // Ignores a step out of range, so onBack and onNext can pass their neighbour without a check.
  if (i < 0 || i >= stepCount) return;
  if (body_->widget() != steps_[i]) {
    // setWidget deletes the page it replaces. Taking the old page out first keeps it, with
    // everything typed into it, for a later return.
    body_->takeWidget();
    body_->setWidget(steps_[i]);
  }
  body_->verticalScrollBar()->setValue(0);
  step_ = i;
  title_->setText(QString::fromUtf8(stepTitles[i]));
  back_->setEnabled(i > 0 && !finishing_);
  next_->setText(QString::fromUtf8(i == stepCount - 1 ? finishText : continueText));
  updateNext();
  // The field the operator fills in first on each step.
  if (i == 0) jtlURL_->setFocus();
  if (i == 1) token_->setFocus();
  // Asked again on each arrival, because the URL or the key may have changed on the first step.
  if (i == stepCount - 1) probeShopSize();
}

void WizardWindow::updateNext() {
  // Blanks alone do not count as a key, just as keyOf sees it when the choices are checked.
  const bool noKey = apiKey_.empty() && trimmed(manualKey_->text()).empty();
  // Only the first step holds the operator back. The URLs and the token are checked together when
  // finishing.
  next_->setEnabled(!finishing_ && !(step_ == 0 && noKey));
}

void WizardWindow::onNext() {
  if (step_ == stepCount - 1)
    finish();
  else
    showStep(step_ + 1);
}

void WizardWindow::onBack() { showStep(step_ - 1); }

// Goes through closeEvent like the window's own close button, so both take the same path.
void WizardWindow::onCancel() { close(); }

void WizardWindow::closeEvent(QCloseEvent* e) {
  // The configuration is being written and the service restarted: the window
  // closes with the outcome, not halfway through it.
  if (finishing_) {
    e->ignore();
    return;
  }
  // Ends the wait for JTL-Wawi now and not only in the destructor, which joins the thread.
  if (cancelReg_) cancelReg_();
  // A successful finish has set this to true before closing; unset means the window is left
  // without a saved configuration.
  if (!completion_) completion_ = false;
  e->accept();
  // RunWizard's loop ends on this signal, so it has to come on every accepted close.
  emit finished(*completion_);
}

// Starts the registration on a background task and shows its progress. Status lines and the result
// travel separately to the GUI thread: the lines through the sink, the key through the callback.
void WizardWindow::onRegister() {
  const std::string url = trimmed(jtlURL_->text());
  if (url.empty()) {
    showStatus(QStringLiteral("Please enter the JTL API URL first."), Importance::Danger);
    return;
  }
  // Disabled until the result is in, so that only one registration runs at a time.
  register_->setEnabled(false);
  progress_->setVisible(true);
  // Derived from root_, so it ends with the window but can also be cancelled alone, without
  // stopping the other tasks.
  auto derived = WithCancel(root_);
  const Context ctx = derived.first;
  const Context::CancelFunc cancel = derived.second;
  // Kept for closeEvent and for the kept-key button, which both stop a running registration.
  cancelReg_ = cancel;

  RegistrationSettings settings;
  settings.dataDir = env_.dataDir;
  settings.version = env_.version;
  settings.pollInterval = env_.pollInterval;
  settings.awaitTimeout = env_.awaitTimeout;
  // Status lines go to the GUI thread in the order they were said.
  QPointer<WizardWindow> self(this);
  // Marks the lines of this run. Taking the kept key raises regSeq_, after which they no longer
  // match.
  const int seq = ++regSeq_;
  // Called on the background thread, so it copies the text and queues it instead of touching the
  // label.
  StatusSink say = [self, seq](const std::string& text, Importance importance) {
    QMetaObject::invokeMethod(
        qApp,
        [self, seq, text, importance] {
          // Tested on delivery and not on sending, since the window or the run may have ended in
          // between.
          if (self && self->regSeq_ == seq) self->showStatus(Q(text), importance);
        },
        Qt::QueuedConnection);
  };
  background([ctx, settings, url, say] { return RunRegistration(ctx, settings, url, say); },
             [this, cancel](Result<RegisteredKey> r) {
               // Releases the context on success as well, where nobody else would cancel it.
               cancel();
               progress_->setVisible(false);
               if (!r) {
                 // Again only while no key is in hand (the kept one may have been taken meanwhile).
                 register_->setEnabled(apiKey_.empty());
                 return;
               }
               if (!apiKey_.empty()) return;  // the kept key was taken while this one waited
               // The register button stays disabled from here on, as a key is in hand.
               apiKey_ = r->apiKey;
               challengeCode_ = r->challengeCode;
               appID_ = r->appID;
               updateNext();
             });
}

// Counts the orders since the selected month in the background and refreshes the estimate. It runs
// on arrival at the last step and whenever the month, the year or the full-history box changes.
void WizardWindow::probeShopSize() {
  // A key typed by hand gives no estimate: it has not been tried yet.
  if (step_ != stepCount - 1 || apiKey_.empty()) return;
  // Read with the same function as in choices(), so the estimate covers what would be imported.
  const auto horizon = selectedHorizon(S(month_->currentText()), S(year_->currentText()), fullHistory_->isChecked());
  const config::JTLConfig jtl = WizardJTLConnection(S(jtlURL_->text()), apiKey_, appID_, env_.version);
  // Two quick changes may start probes 4 and 5; the answer to 4 is dropped even when it arrives
  // last.
  const int seq = ++probeSeq_;
  Context ctx = root_;
  auto limit = env_.probeLimit;
  background([ctx, jtl, horizon, limit] { return CountOrdersSince(ctx, jtl, horizon, limit); },
             [this, seq](Result<int64_t> n) {
               // Only the answer for the latest selection counts.
               if (seq != probeSeq_) return;
               if (!n) {
                 // The estimate is only information: a failed count is logged and does not keep
                 // the operator from finishing.
                 log::Warn("could not size the shop for the import estimate", {{"err", n.error()}});
                 return;
               }
               shopSize_ = *n;
               refreshEstimate();
             });
}

void WizardWindow::refreshEstimate() {
  // Without a positive count there is nothing to estimate, for example when the speed is changed
  // before a probe has answered.
  if (shopSize_ <= 0) return;
  const config::Config defaults = config::DefaultConfig();
  // A label that cannot be parsed falls back to the default rate, the same one BuildWizardConfig
  // then leaves in place.
  const double rate = ParseRateLabel(S(speed_->currentText())).value_or(defaults.RateLimit.JTLRequestsPerSecond);
  SetStatus(estimate_, Q(datadir::DescribeImportCost(shopSize_, defaults.Sync.BatchSize, rate)), Importance::Medium);
}

// Copies the state of all three steps into plain values, which a background task can use without
// touching a widget.
WizardChoices WizardWindow::choices() const {
  WizardChoices c;
  c.apiKey = apiKey_;
  c.manualKey = S(manualKey_->text());
  c.challengeCode = challengeCode_;
  c.appID = appID_;
  c.jtlURL = S(jtlURL_->text());
  c.veltraURL = S(veltraURL_->text());
  c.accessToken = S(token_->text());
  c.horizon = selectedHorizon(S(month_->currentText()), S(year_->currentText()), fullHistory_->isChecked());
  c.intervalLabel = S(interval_->currentText());
  c.rateLabel = S(speed_->currentText());
  return c;
}

void WizardWindow::finish() {
  const WizardChoices c = choices();
  // Checked before the window is locked, so a wrong entry costs only a message and the operator
  // can correct it at once.
  if (auto st = CheckWizardChoices(c); !st) {
    errorBox(st.error().Message());
    return;
  }
  // From here until the callback closeEvent refuses to close, and the three buttons are disabled
  // to match.
  finishing_ = true;
  next_->setEnabled(false);
  back_->setEnabled(false);
  cancel_->setEnabled(false);
  // A copy for the task, so that it does not reach into the window.
  const WizardEnv env = env_;
  background(
      [c, env] {
        FinishResult r;
        auto cfg = BuildWizardConfig(c, env.version);
        if (!cfg) {
          r.notSaved = cfg.error();
          return r;
        }
        // The restart comes after the save, so the service does not come up on the old file. A
        // failed save returns without restarting it.
        if (auto st = config::Save(env.configPath, *cfg); !st) {
          r.notSaved = Wrap(st.error(), "failed to save config");
          return r;
        }
        if (auto st = env.grantConfigWritable(env.dataDir); !st)
          log::Warn("could not make config.yaml writable for the settings UI", {{"err", st.error()}});
        log::Info("config saved", {{"path", env.configPath}});
        // A failed restart is kept apart from a failed save: the configuration is on disk, so the
        // wizard still counts as completed.
        if (auto st = env.restartService(); !st) {
          log::Error("failed to restart service", {{"err", st.error()}});
          r.restartFailed = st.error();
        }
        return r;
      },
      [this](FinishResult r) {
        // Reset first: both the close() below and the button states set by showStep depend on it.
        finishing_ = false;
        if (r.notSaved) {
          cancel_->setEnabled(true);
          // Called for the current step to restore Back and the finish button; Cancel is not
          // handled there and is enabled separately.
          showStep(step_);
          errorBox(r.notSaved->Message());
          return;
        }
        if (r.restartFailed)
          infoBox("Configuration Saved", RestartFailureText(*r.restartFailed));
        else
          infoBox("Setup complete",
                  "Saved. The sync service is running and the first sync starts within a minute.\n\nTandril lives "
                  "in the notification area from now on. You can close this window.");
        // Set before close(), because closeEvent fills an unset value with false and reports it.
        completion_ = true;
        close();
      });
}

void WizardWindow::errorBox(const std::string& text) {
  platform::ShowMessageBox("Error", text, mb::Ok | mb::IconError);
}

void WizardWindow::infoBox(const std::string& title, const std::string& text) {
  platform::ShowMessageBox(title, text, mb::Ok | mb::IconInformation);
}

}  // namespace tandril::ui
