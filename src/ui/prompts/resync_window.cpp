/*
 * Lets the user request that a period of orders be sent again. RunResync first has PrepareResync
 * find the shop folder and rule out a running import, and only then creates the application and
 * the window. The window checks the two dates, asks for confirmation when the cache is to be
 * ignored, and writes the command file on a background thread. Results and errors come back
 * through one status line at the bottom of the window.
 */
#include "ui/prompts/resync_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

#include "config/config.h"
#include "core/text.h"
#include "datadir/commands.h"
#include "datadir/layout.h"
#include "datadir/resync_range.h"
#include "datadir/status.h"
#include "platform/env.h"
#include "ui/startup/application.h"
#include "ui/widgets/date_picker.h"
#include "ui/widgets/german_date.h"
#include "ui/widgets/importance.h"
#include "ui/widgets/message_box.h"
#include "ui/widgets/run_in_background.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/validators.h"
#include "ui/widgets/widgets.h"

namespace tandril::ui {

namespace {

constexpr const char* importRunningTitle = "Initial import still running";
constexpr const char* importRunningText =
    "The first import of this shop's orders has not finished yet.\n\nWait for it to complete, then resync a range if "
    "you still need to. Running both at once would have each of them re-reading the other's pages.";
constexpr const char* introText =
    "Re-read a period of orders from JTL and send them to Veltra again.\n\nUse this to fill in history you chose not "
    "to import at setup, or to rebuild a period whose data has since been corrected in JTL.";
constexpr const char* forceText =
    "Leave this off and only orders whose JTL data has actually changed are re-sent, which is fast. Switch it on when "
    "the change is on our side, such as after an update that improves how orders are mapped: those orders look "
    "unchanged to the cache and would otherwise be skipped.";
// The placeholders take the start and the end date, in that order. The text is passed through
// fmt::runtime, so a placeholder without an argument throws when the box is built instead of
// failing to compile.
constexpr const char* confirmText =
    "Every order between {} and {} will be re-read from JTL and re-sent to Veltra, whether or not it has "
    "changed.\n\nThis is the right choice after a mapping change, and it is safe to repeat: Veltra replaces each order "
    "by id rather than duplicating it. On a wide range it can take hours.\n\nStart now?";
constexpr const char* requestedText =
    "✓ Requested. The service picks this up on its next cycle; watch the tray for progress. You can close this "
    "window.";

// The separator goes in only once something has been written: ids a and b give "a, b", and an
// empty list gives an empty string.
std::string joinIDs(const std::vector<config::Tenant>& tenants) {
  std::string out;
  for (const auto& t : tenants) out += (out.empty() ? "" : ", ") + t.ID;
  return out;
}

}  // namespace

std::optional<datadir::ImportPhase> readImportPhase(const std::string& directory) {
  auto st = datadir::ReadStatusFile(platform::JoinPath(directory, datadir::statusFileName));
  if (!st) return std::nullopt;
  return st->ImportPhase;
}

Result<std::string> ResyncTargetDir(const std::string& dataDir, const std::string& configPath,
                                    const std::string& tenantID) {
  std::optional<config::Config> cfg;
  if (!configPath.empty()) {
    auto loaded = config::Load(configPath);
    // With a shop named, an unreadable configuration only means it cannot be checked.
    if (!loaded && tenantID.empty()) return FailWrap(loaded.error(), "read the configuration");
    if (loaded) cfg = std::move(*loaded);
  }
  if (tenantID.empty()) {
    if (cfg->Tenants.empty()) return Fail("no shop is configured yet, so there is nothing to re-import");
    if (cfg->Tenants.size() > 1)
      return Fail(fmt::format(
          "several shops are configured ({}); open this window from the shop's menu in the tray, or name the shop: "
          "tandril --resync <shop id>",
          joinIDs(cfg->Tenants)));
    return datadir::TenantDir(dataDir, cfg->Tenants.front().ID);
  }
  // The id becomes a folder name: nothing but a plain name may pass.
  if (auto st = ValidateTenantID(tenantID); !st)
    return Fail(fmt::format("{} is not a shop id: {}", Quote(tenantID), st.error().Message()));
  // This check needs a loaded configuration. When no path was given, or the file could not be read
  // although a shop was named, the id has passed the name check alone and the folder is used as it
  // is.
  if (cfg &&
      std::none_of(cfg->Tenants.begin(), cfg->Tenants.end(), [&](const config::Tenant& t) { return t.ID == tenantID; }))
    return Fail(fmt::format("there is no shop {} in the configuration", Quote(tenantID)));
  return datadir::TenantDir(dataDir, tenantID);
}

std::optional<std::string> PrepareResync(const std::string& dataDir, const std::string& configPath,
                                         const std::string& tenantID) {
  auto dir = ResyncTargetDir(dataDir, configPath, tenantID);
  if (!dir) {
    platform::ShowMessageBox(resyncWindowTitle, "The re-import cannot be requested: " + dir.error().Message() + ".",
                             mb::IconError);
    return std::nullopt;
  }
  // Only a phase that was read and counts as open blocks the request. A missing or unreadable
  // status file yields no phase, and the window opens.
  if (auto phase = readImportPhase(*dir); phase && datadir::ImportOpen(*phase)) {
    platform::ShowMessageBox(importRunningTitle, importRunningText, mb::IconInformation);
    return std::nullopt;
  }
  return std::move(*dir);
}

ResyncWindow::ResyncWindow(ResyncWindowOptions opts, QWidget* parent) : QWidget(parent), opts_(std::move(opts)) {
  // Set before anything below calls now(), which dereferences the clock to fill in the end date.
  if (!opts_.clock) opts_.clock = &SystemClock();
  setObjectName(QStringLiteral("resyncWindow"));
  setWindowTitle(Q(resyncWindowTitle));
  resize(560, 480);

  const int inner = Theme::Size("innerPadding");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(inner, inner, inner, inner);
  v->setSpacing(inner);
  v->addWidget(NewWrappingLabel(Q(introText)));

  auto* period = NewCard(QStringLiteral("Period"));
  // The card's own padding is the margin: the window is small for what it holds.
  auto* form = new QFormLayout(period);
  form->setContentsMargins(0, 0, 0, 0);
  form->setVerticalSpacing(inner);
  auto from = NewDatePicker(this, QStringLiteral("01.01.2024"));
  from_ = from.entry;
  from_->setObjectName(QStringLiteral("fromEntry"));
  AddFormRow(form, QStringLiteral("From"), from.widget, QStringLiteral("DD.MM.YYYY"));
  auto to = NewDatePicker(this, QString());
  to_ = to.entry;
  to_->setObjectName(QStringLiteral("toEntry"));
  // The end date starts as today, taken from the same clock that later validates the range.
  to_->setText(Q(FormatOptionalGermanDate(now())));
  AddFormRow(form, QStringLiteral("To"), to.widget, QStringLiteral("DD.MM.YYYY, inclusive"));
  v->addWidget(period);

  auto* cache = new QFrame;
  cache->setProperty("card", true);
  auto* cv = new QVBoxLayout(cache);
  cv->setContentsMargins(0, 0, 0, 0);
  force_ = new QCheckBox(QStringLiteral("Ignore the local cache and re-import everything in this range"));
  force_->setObjectName(QStringLiteral("ignoreCache"));
  cv->addWidget(force_);
  auto* explain = NewWrappingLabel(Q(forceText));
  explain->setProperty("hint", true);
  cv->addWidget(explain);
  v->addWidget(cache);

  start_ = new QPushButton(QStringLiteral("Start re-import"));
  start_->setObjectName(QStringLiteral("startReimport"));
  SetImportance(start_, Importance::High);
  auto* row = new QHBoxLayout;
  row->addWidget(start_);
  row->addStretch(1);
  v->addLayout(row);

  status_ = NewWrappingLabel(QString());
  status_->setObjectName(QStringLiteral("status"));
  // The label starts empty but is part of the layout from the beginning; say() fills it later and
  // enlarges the window if the text needs it.
  SetStatus(status_, QString(), Importance::Medium);
  v->addWidget(status_);
  v->addStretch(1);

  from_->setFocus();
  connect(start_, &QPushButton::clicked, this, &ResyncWindow::startReimport);
}

// Local time, because the dates in the fields are calendar days as the user sees them.
Time ResyncWindow::now() const { return FromSystem(opts_.clock->Now()).Local(); }

void ResyncWindow::say(const QString& text, Importance importance) {
  SetStatus(status_, text, importance);
  // The layout's minimum does not count the lines a wrapped label needs at this
  // width: without this the fields above would be squeezed for them.
  layout()->activate();
  const int needed = layout()->totalHeightForWidth(width());
  // The window only grows. At a height of 480, a text that needs 520 enlarges it to 520, and a
  // shorter one afterwards leaves it there. The width stays fixed because the needed height was
  // computed for it.
  if (needed > height()) resize(width(), needed);
}

// Runs the checks from cheap to costly: both dates, the range, then the confirmation. Every early
// return happens before the button is disabled, so the user can correct the input and press it
// again.
void ResyncWindow::startReimport() {
  auto from = ParseGermanDate(S(from_->text()));
  if (!from) return say(Q("Start date: " + from.error().Message()), Importance::Danger);
  auto to = ParseGermanDate(S(to_->text()));
  if (!to) return say(Q("End date: " + to.error().Message()), Importance::Danger);
  if (auto st = datadir::ValidateResyncRange(*from, *to, now()); !st)
    return say(Q(st.error().Message()), Importance::Danger);
  // Read once, so that the confirmation and the written command agree even if the box is toggled
  // later.
  const bool force = force_->isChecked();
  if (force) {
    // The dates are quoted as typed, after both have parsed. DefButton2 makes No the default, so
    // pressing Enter by habit does not start a long run.
    int answer = platform::ShowMessageBox("Re-import everything in this range?",
                                          fmt::format(fmt::runtime(confirmText), S(from_->text()), S(to_->text())),
                                          mb::YesNo | mb::IconWarning | mb::DefButton2);
    // Anything but Yes counts as a refusal, including the 0 returned when no button was chosen.
    // The status line is cleared so that an error from an earlier attempt does not linger.
    if (answer != mb::IdYes) return say(QString(), Importance::Medium);
  }

  // The file is flushed to disk before it counts as written: not on the GUI thread.
  start_->setEnabled(false);
  say(QStringLiteral("Sending the request…"), Importance::Medium);
  // The work receives copies of the folder, the dates and the flag and touches no widget, since Qt
  // widgets belong to the GUI thread. The second function handles the result and does update them.
  RunInBackground(
      this,
      [dir = opts_.directory, f = *from, t = *to, force] { return datadir::writeResyncCommand(dir, f, t, force); },
      [this](Status st) {
        if (!st) {
          // A failed write gives the button back for another attempt, with the fields still as
          // they were.
          start_->setEnabled(true);
          return say(Q("Could not send the request: " + st.error().Message()), Importance::Danger);
        }
        // One request per window: a second one needs a new window.
        say(QString::fromUtf8(requestedText), Importance::Success);
      });
}

// True means that the window was shown and closed again, not that a request was sent.
bool RunResync(const std::string& tenantID) {
  auto dir = PrepareResync(config::DefaultDataDir(), config::DefaultConfigPath(), tenantID);
  if (!dir) return false;
  // Qt needs the application object before the first widget is constructed, so this must stay
  // above the window.
  QApplication& app = EnsureApplication();
  ResyncWindowOptions opts;
  opts.directory = *dir;
  ResyncWindow w(std::move(opts));
  // Centred in the screen area left free by taskbars, using the size set in the constructor. With
  // 1920 × 1040 available, a window of 560 × 480 lands at 680, 280.
  w.setGeometry(
      QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, w.size(), app.primaryScreen()->availableGeometry()));
  w.show();
  // Blocks while the window is open; the window lives on this stack frame and must outlast the
  // event loop.
  app.exec();
  return true;
}

}  // namespace tandril::ui
