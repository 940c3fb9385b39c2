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
#include "platform/child_process.h"
#include "ui/tray/tray_model.h"

namespace tandril::ui {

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
bool startReexport(const std::string& dataDir, const std::string& active, const ReexportRequest& req);
// A new command-*.json with {"type":...}; a failure is told in a box and leaves no file.
bool writeCommand(const std::string& tenantDir, datadir::CommandType type);

void launchSettings(platform::ProcessRunner& runner);
// "--resync" with the tenant id, or alone without an active tenant.
void launchResync(platform::ProcessRunner& runner, const std::string& tenantID);

// The service's log file.
std::string ServiceLogPath(const config::Config& cfg);
// The program that shows a text file to the user.
const char* LogViewer();
void openLogFile(platform::ProcessRunner& runner, const std::string& path);

// The update prompt: at most one per tray.
class NagProcess {
 public:
  explicit NagProcess(platform::ProcessRunner& runner) : runner_(runner) {}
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
  platform::ProcessRunner& runner_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tandril::ui
