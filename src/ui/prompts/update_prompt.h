// The update prompt: tells the signed-in user that a verified update is ready
// and installs it now or reminds them tomorrow. It never downloads anything:
// it checks the service's download once more and starts it.
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/time.h"
#include "platform/trust.h"
#include "update/available.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tandril::ui {

inline constexpr size_t releaseNotesLimit = 2000;  // characters
inline constexpr std::chrono::seconds tier3ButtonDelay{10};

// "Tandril 1.2.0 is ready".
std::string UpdateHeadline(std::string_view published);
// "Waiting since 2026-01-02 13:45 (3 days)." in local time, or "Waiting since: unknown".
std::string WaitingSinceText(const std::optional<Time>& detectedAt, const Time& now);
// The notes, cut to their first 2000 characters (never inside one) and "..." when longer.
std::string CutReleaseNotes(std::string_view notes);

// What "Install now" does besides its checks; tests hand in their own.
struct InstallEnv {
  std::string dataDir;
  // The signature check the service applies to its downloads.
  std::function<Status(const std::string& path)> verifySignature;
  // Starts the installer with administrator rights.
  std::function<Status(const std::string& path)> launch;
};
// The real ones: the service's trust settings and the system's elevation.
InstallEnv SystemInstallEnv(const std::string& dataDir);

// The outcome of "Install now": started, declined at the elevation prompt, or
// refused with the box to show.
struct InstallVerdict {
  enum Kind { Started, Cancelled, Refused } kind = Refused;
  std::string title;  // the box of a refusal
  std::string text;

  static InstallVerdict refused(std::string title, std::string text) {
    return InstallVerdict{Refused, std::move(title), std::move(text)};
  }
};

// The checks in order (version, the service's own download, the SHA-256, the
// signature) and then the launch. Each refusal is logged. It hashes the
// installer and waits for the elevation prompt: not for the GUI thread.
InstallVerdict InstallPublished(const update::Available& a, const InstallEnv& env);

struct UpdatePromptOptions {
  update::Available available;
  std::string runningVersion;  // this build's when empty
  std::string nagDir;          // NagStateDir() when empty
  Clock* clock = nullptr;      // the system clock when null
  InstallEnv install;          // SystemInstallEnv(DefaultDataDir()) when its functions are empty
  std::chrono::milliseconds tier3Delay = tier3ButtonDelay;
};

class UpdatePromptWindow : public QWidget {
 public:
  explicit UpdatePromptWindow(UpdatePromptOptions opts, QWidget* parent = nullptr);
  // Whether the installer was started.
  bool started() const { return started_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void installNow();
  void remindTomorrow();
  void setButtonsEnabled(bool on);

  UpdatePromptOptions opts_;
  QPushButton* install_;
  QPushButton* remind_;
  QTimer* unlock_ = nullptr;
  bool started_ = false;
  bool busy_ = false;
};

struct UpdatePromptRun {
  std::string dataDir;  // DefaultDataDir() when empty
  std::string nagDir;   // NagStateDir() when empty
};
// Shows the prompt until it is closed; true when the installer was started.
// Nothing is shown, and false returned, when no update is published.
bool RunUpdatePrompt(const UpdatePromptRun& run = {});

}  // namespace tandril::ui
