// The tray's operator commands: trigger and command files for the service, the
// windows started as children of this executable, and the log viewer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "datadir/command_type.h"
#include "ui/tray_model.h"

namespace tandril::ui {

// The message box: title, text, Windows flags; returns the answer (ui/message_box.h).
using BoxFn = std::function<int(const std::string& title, const std::string& text, unsigned flags)>;

// Starting processes; tests hand in their own.
class ChildStarter {
 public:
  virtual ~ChildStarter() = default;
  virtual Result<std::string> executablePath() = 0;
  // Started and not waited for.
  virtual Status start(const std::string& program, const std::vector<std::string>& args) = 0;
  // Started; onExit runs on the GUI thread once it ended.
  virtual Status startWatched(const std::string& program, const std::vector<std::string>& args,
                              std::function<void()> onExit) = 0;
};

// Processes through Qt (the GUI thread's event loop notices their end).
ChildStarter& SystemChildStarter();

// Sync Now: a sync_now command in the active tenant's folder, and "Status: sync requested…".
void syncNow(TrayMenuState& menu, const std::string& dataDir, const std::string& active);

// A re-export's command type and its confirmation.
struct ReexportRequest {
  datadir::CommandType type;
  const char* title;
  const char* body;  // {} is the tenant id in quotes
};
// For ReexportAll, ReexportFull and RecoverRefused.
const ReexportRequest& ReexportFor(TrayItem item);

// Asks (No is the default) and writes the command; true when it was written.
bool startReexport(const std::string& dataDir, const std::string& active, const ReexportRequest& req, const BoxFn& box);
// A new command-*.json with {"type":...}; a failure is told in a box and leaves no file.
bool writeCommand(const std::string& tenantDir, datadir::CommandType type, const BoxFn& box);

void launchSettings(ChildStarter& starter);
// "--resync" with the tenant id, or alone without an active tenant.
void launchResync(ChildStarter& starter, const std::string& tenantID);

// The service's log file.
std::string ServiceLogPath(const config::Config& cfg);
// The program that shows a text file to the user.
const char* LogViewer();
void openLogFile(ChildStarter& starter, const std::string& path);

// The update prompt: at most one per tray.
class NagProcess {
 public:
  explicit NagProcess(ChildStarter& starter) : starter_(starter) {}
  // True when a new update prompt was started.
  bool launch();
  void clear();
  bool running() const;

 private:
  // Shared with the waiter of the child, which may outlive the tray.
  struct State {
    std::mutex mu;
    bool running = false;
  };
  ChildStarter& starter_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tandril::ui
