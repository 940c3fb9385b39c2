/*
 * Offers a downloaded update to the user and starts its installer on request. RunUpdatePrompt
 * loads the pending record, shows the window and reports whether an installer was started.
 * Pressing install sends copies of the record and the environment to InstallPublished on a
 * background thread, and its verdict decides whether the window closes, shows an error or simply
 * becomes usable again. The installer is launched only after the record, the file's hash and its
 * signature have passed, in that order. Postponing instead stores a snooze time for this version.
 */
#include "ui/prompts/update_prompt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "platform/env.h"
#include "platform/installer_launch.h"
#include "ui/startup/application.h"
#include "ui/widgets/importance.h"
#include "ui/widgets/message_box.h"
#include "ui/widgets/run_in_background.h"
#include "ui/widgets/theme.h"
#include "ui/widgets/widgets.h"
#include "update/authenticode.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/nag_state.h"
#include "update/settings.h"
#include "version/version.h"

namespace tandril::ui {

namespace fs = std::filesystem;

namespace {

constexpr const char* cannotInstall = "Update cannot be installed";
constexpr const char* againLater = "\n\nThe service will download it again automatically. Please try again later.";

// Goes through char8_t so that the bytes are read as UTF-8. A path built from plain chars would
// use the active code page on Windows and garble names with umlauts.
fs::path fsPath(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

}  // namespace

std::string UpdateHeadline(std::string_view published) { return fmt::format("Tandril {} is ready", published); }

std::string WaitingSinceText(const std::optional<Time>& detectedAt, const Time& now) {
  if (!detectedAt) return "Waiting since: unknown";
  // Whole days only: 47 hours count as 1 day. A detection time in the future, as after a clock
  // change, is held at 0 instead of showing a negative number.
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(now.Sub(*detectedAt)).count();
  const int64_t days = std::max<int64_t>(0, hours / 24);
  CivilTime c = Civil(detectedAt->Local());
  return fmt::format("Waiting since {:04}-{:02}-{:02} {:02}:{:02} ({} days).", c.year, c.month, c.day, c.hour, c.minute,
                     days);
}

// Counts characters, not bytes, and cuts only at the start of one, so no UTF-8 sequence is split.
// If the limit were 3, "äbcd" would become "äbc..." although four bytes are kept, and "äbc" would
// be returned whole, because the test runs only when a further character begins.
std::string CutReleaseNotes(std::string_view notes) {
  size_t chars = 0;
  for (size_t i = 0; i < notes.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(notes[i]) & 0xC0) == 0x80) continue;
    if (chars == releaseNotesLimit) return std::string(notes.substr(0, i)) + "...";
    ++chars;
  }
  return std::string(notes);
}

InstallEnv SystemInstallEnv(const std::string& dataDir) {
  InstallEnv env;
  env.dataDir = dataDir;
  env.verifySignature = [](const std::string& path) -> Status {
    // The service's own check, with the operator's revocation lists.
    platform::TrustOptions trust;
    trust.crlFile = platform::DefaultCRLFile();
    auto notes = update::VerifyAuthenticode(path, trust);
    // Only the error matters to the caller; what a successful check returns is dropped.
    if (!notes) return std::unexpected(notes.error());
    return {};
  };
  env.launch = [](const std::string& path) { return platform::LaunchInstaller(path); };
  return env;
}

// Each step relies on the ones before it, so the order matters. Every refusal returns before the
// launch, with a title and text ready to be shown; the technical details go to the log.
InstallVerdict InstallPublished(const update::Available& a, const InstallEnv& env) {
  // Comes first because the version becomes part of a file path in the next step.
  if (!update::ValidVersionSegment(a.version)) {
    log::Error("refusing an update record with a suspicious version", {{"version", a.version}});
    return InstallVerdict::refused(cannotInstall,
                                   "The pending update record is not valid.\n\nNothing has been changed. Contact "
                                   "support if this keeps happening.");
  }
  const std::string want = update::ExpectedInstallerPath(env.dataDir, a.version);
  // The record must be marked verified and must name exactly the path derived from its version.
  // The comparison is by spelling and does not touch the disk: "updates/./a.exe" and
  // "updates/a.exe" count as equal, while a link to the same file under another name does not.
  if (!a.verified || fsPath(a.installerPath).lexically_normal() != fsPath(want).lexically_normal()) {
    log::Error("refusing an update record that is not the service's own download",
               {{"path", a.installerPath}, {"want", want}, {"verified", a.verified}});
    return InstallVerdict::refused(cannotInstall,
                                   "The pending update does not look like one this service downloaded.\n\nNothing has "
                                   "been changed. Contact support if this keeps happening.");
  }
  // From here on the expected path is used: it is the same file, spelled as this installation spells it.
  if (auto st = update::VerifyFile(want, a.sha256); !st) {
    log::Error("installer failed verification", {{"path", want}, {"err", st.error()}});
    std::error_code ec;
    // The entry itself is examined, not what it points to: a dangling link counts as present and
    // goes on to be removed, instead of being reported as missing.
    if (!fs::exists(fs::symlink_status(fsPath(want), ec)))
      return InstallVerdict::refused(cannotInstall, std::string("The downloaded installer is missing.") + againLater);
    // A false result without an error means that nothing was there to delete. In either case the
    // text must not claim a deletion.
    if (!fs::remove(fsPath(want), ec) || ec) {
      log::Warn("could not remove the bad installer", {{"path", want}});
      return InstallVerdict::refused(
          cannotInstall, std::string("The downloaded installer is damaged and cannot be installed.") + againLater);
    }
    return InstallVerdict::refused(
        cannotInstall, std::string("The downloaded installer was damaged and has been deleted.") + againLater);
  }
  // Runs on a file whose hash already matches the record. Unlike a hash mismatch, a failure here
  // leaves the file in place.
  if (auto st = env.verifySignature(want); !st) {
    log::Error("refusing to launch an installer that is not a signed Veltra build",
               {{"path", want}, {"err", st.error()}});
    return InstallVerdict::refused(cannotInstall, "The downloaded installer is not signed by " +
                                                      update::ExpectedPublisher() +
                                                      ".\n\nNothing has been installed. Contact support if this keeps "
                                                      "happening.");
  }
  if (auto st = env.launch(want); !st) {
    // Declining the elevation prompt is a choice, not a failure, so the verdict carries no text
    // and no error is logged.
    if (platform::IsElevationCancelled(st.error())) return InstallVerdict{InstallVerdict::Cancelled, {}, {}};
    log::Error("failed to launch installer", {{"err", st.error()}});
    return InstallVerdict::refused("Update failed to start",
                                   "Could not start the installer:\n\n" + st.error().Message());
  }
  log::Info("installer started", {{"version", a.version}, {"path", want}});
  // Started means that the launch succeeded; nothing here waits for the installer to finish.
  return InstallVerdict{InstallVerdict::Started, {}, {}};
}

UpdatePromptWindow::UpdatePromptWindow(UpdatePromptOptions opts, QWidget* parent)
    : QWidget(parent), opts_(std::move(opts)) {
  if (opts_.runningVersion.empty()) opts_.runningVersion = version::Version;
  if (opts_.nagDir.empty()) opts_.nagDir = update::NagStateDir();
  if (!opts_.clock) opts_.clock = &SystemClock();
  // Callbacks supplied by the caller are kept and only the absent ones are replaced, so a test can
  // substitute one and leave the other real. The data directory is settled first because the real
  // environment is built from it.
  if (!opts_.install.verifySignature || !opts_.install.launch) {
    InstallEnv real =
        SystemInstallEnv(opts_.install.dataDir.empty() ? config::DefaultDataDir() : opts_.install.dataDir);
    if (!opts_.install.verifySignature) opts_.install.verifySignature = real.verifySignature;
    if (!opts_.install.launch) opts_.install.launch = real.launch;
    if (opts_.install.dataDir.empty()) opts_.install.dataDir = real.dataDir;
  }
  // Refers to the member: the parameter was moved from in the initializer list and must not be
  // read any more.
  const update::Available& a = opts_.available;
  // Taken once, so the waiting text and the tier below are judged at the same instant.
  const Time now = FromSystem(opts_.clock->Now());

  setObjectName(QStringLiteral("updatePrompt"));
  setWindowTitle(QStringLiteral("Tandril: update available"));
  resize(520, 320);

  // Compact: the whole prompt fits 520 × 320, the notes scroll.
  const int inner = Theme::Size("innerPadding");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(inner, inner, inner, inner);
  v->setSpacing(Theme::Size("padding"));

  auto* headline = new QLabel(Q(UpdateHeadline(a.version)));
  headline->setObjectName(QStringLiteral("headline"));
  headline->setFont(Theme::Font(FontStyle::Bold));
  headline->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  v->addWidget(headline);
  auto* running = NewWrappingLabel(
      Q(fmt::format("You are running {}. Installing takes about a minute: the sync service stops and restarts, and no "
                    "orders are lost.",
                    opts_.runningVersion)));
  running->setObjectName(QStringLiteral("runningVersion"));
  v->addWidget(running);
  auto* waiting = new QLabel(Q(WaitingSinceText(a.detectedAt, now)));
  waiting->setObjectName(QStringLiteral("waitingSince"));
  v->addWidget(waiting);

  auto* card = NewCard(QStringLiteral("What's changed"));
  auto* cv = new QVBoxLayout(card);
  cv->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("notesScroll"));
  // Lets the label follow the width of the viewport and wrap there; with the horizontal bar off,
  // wider text could not be reached.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumHeight(80);
  // The notes sit on the card itself, not on a panel of their own.
  scroll->viewport()->setAutoFillBackground(false);
  auto* notes = NewWrappingLabel(Q(CutReleaseNotes(a.notes)));
  notes->setObjectName(QStringLiteral("releaseNotes"));
  // QLabel otherwise guesses the format, and notes that happen to contain tags would be rendered
  // as rich text.
  notes->setTextFormat(Qt::PlainText);
  notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll->setWidget(notes);
  notes->setAutoFillBackground(false);  // setWidget turns it on
  cv->addWidget(scroll);
  // The stretch gives spare height to the notes, while the other rows keep their natural size.
  v->addWidget(card, 1);

  v->addWidget(NewWrappingLabel(
      QStringLiteral("This window and the tray icon close during the update and come back on their own.")));
  auto* row = new QHBoxLayout;
  install_ = new QPushButton(QStringLiteral("Install now"));
  install_->setObjectName(QStringLiteral("installNow"));
  SetImportance(install_, Importance::High);
  install_->setDefault(true);
  remind_ = new QPushButton(QStringLiteral("Remind me tomorrow"));
  remind_->setObjectName(QStringLiteral("remindTomorrow"));
  row->addStretch(1);
  row->addWidget(remind_);
  row->addWidget(install_);
  v->addLayout(row);

  // The primary action has the keyboard: Space installs.
  install_->setFocus();
  connect(install_, &QPushButton::clicked, this, &UpdatePromptWindow::installNow);
  connect(remind_, &QPushButton::clicked, this, &UpdatePromptWindow::remindTomorrow);

  // Long-waiting updates: the buttons cannot be clicked away unread.
  if (update::TierFor(a.detectedAt, now) >= 3) {
    setButtonsEnabled(false);
    unlock_ = new QTimer(this);
    unlock_->setObjectName(QStringLiteral("unlockButtons"));
    // Fires once. A repeating timer would enable the buttons again in the middle of an
    // installation.
    unlock_->setSingleShot(true);
    connect(unlock_, &QTimer::timeout, this, [this] { setButtonsEnabled(true); });
    unlock_->start(opts_.tier3Delay);
  }
}

void UpdatePromptWindow::setButtonsEnabled(bool on) {
  install_->setEnabled(on);
  remind_->setEnabled(on);
}

void UpdatePromptWindow::closeEvent(QCloseEvent* e) {
  // The timer exists only for long-waiting updates, hence the null test. The close itself is
  // passed on, so the window can be closed even while its buttons are locked.
  if (unlock_) unlock_->stop();
  QWidget::closeEvent(e);
}

void UpdatePromptWindow::remindTomorrow() {
  // Loaded before it is changed, so that saving keeps whatever else is recorded for this version.
  update::NagState state = update::LoadNagState(opts_.nagDir, opts_.available.version);
  // Exactly 24 hours from the click, not the next calendar day: 15:00 UTC today becomes 15:00 UTC
  // tomorrow.
  state.snoozeUntil = FromSystem(opts_.clock->Now()).UTC().Add(std::chrono::hours(24));
  if (auto st = update::SaveNagState(opts_.nagDir, state); !st)
    log::Warn("failed to save snooze", {{"err", st.error()}});
  // The window closes even if saving failed; the failure is only logged.
  close();
}

void UpdatePromptWindow::installNow() {
  // Ignores a second call while an installation is running, in addition to the disabled buttons.
  if (busy_) return;
  busy_ = true;
  setButtonsEnabled(false);
  // The work owns copies of the record and the environment, so it does not read the window's
  // members from another thread.
  RunInBackground(
      this, [a = opts_.available, env = opts_.install] { return InstallPublished(a, env); },
      [this](InstallVerdict verdict) {
        busy_ = false;
        switch (verdict.kind) {
          case InstallVerdict::Started:
            // Set before closing, because RunUpdatePrompt reads it once the event loop has ended.
            // The return leaves the buttons disabled on a window that is going away.
            started_ = true;
            close();
            return;
          case InstallVerdict::Cancelled:  // the user said no at the elevation prompt: nothing to say
            break;
          case InstallVerdict::Refused:
            platform::ShowMessageBox(verdict.title, verdict.text, mb::IconError);
            break;
        }
        // Reached after a cancelled or refused attempt. A new press runs through all the checks
        // again.
        setButtonsEnabled(true);
      });
}

bool RunUpdatePrompt(const UpdatePromptRun& run) {
  const std::string dataDir = run.dataDir.empty() ? config::DefaultDataDir() : run.dataDir;
  const std::string nagDir = run.nagDir.empty() ? update::NagStateDir() : run.nagDir;
  const config::LoggingConfig defaults = config::DefaultConfig().Logging;
  // Remembered so that the caller's logger can be put back at the end; while the prompt runs, its
  // log goes to a folder below the nag directory.
  const std::shared_ptr<log::Logger> previous = log::Default();
  log::Installed logs = log::Setup(platform::JoinPath(nagDir, config::logsDirName), defaults.Level, defaults.MaxSizeMB,
                                   defaults.MaxBackups, defaults.MaxAgeDays);
  bool started = false;
  // Without a pending record no application or window is created and the result is false.
  if (auto a = update::LoadAvailable(dataDir)) {
    QApplication& app = EnsureApplication();
    UpdatePromptOptions opts;
    opts.available = std::move(*a);
    opts.nagDir = nagDir;
    opts.install = SystemInstallEnv(dataDir);
    UpdatePromptWindow w(std::move(opts));
    w.setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, w.size(), app.primaryScreen()->availableGeometry()));
    w.show();
    app.exec();
    // Copied out because the window is destroyed at the end of this block, which also comes before
    // the log is closed.
    started = w.started();
  }
  (void)logs.Close();
  log::SetDefault(previous);
  return started;
}

}  // namespace tandril::ui
