#include <cstdio>
#include <filesystem>
#include <string>

#include "app/desktop.h"
#include "app/modes.h"
#include "config/config.h"
#include "platform/message_box.h"
#include "ui/prompts/resync_window.h"
#include "ui/prompts/update_prompt.h"
#include "ui/settings/settings_window.h"
#include "ui/startup/gl_probe.h"
#include "ui/tray/tray_app.h"
#include "ui/widgets/message_box.h"
#include "ui/wizard/wizard.h"

namespace tandril::app {

// Linux: the themed Qt box; without a display it falls back to the native one,
// which asks on the terminal. Windows keeps its own box (MessageBoxW), which
// every user there knows and which needs no window of the process.
void useDesktopMessageBoxes() {
#ifndef _WIN32
  ui::InstallDesktopMessageBox();
#endif
}

int runDesktopSwitch(const std::vector<std::string>& args) {
  const std::string& sw = args[0];
  if (sw == "--gl-probe") return ui::runGLProbe();
  ui::ensureGLBackendOrExit();
  if (sw == "--settings") {
    ui::RunSettings();
    return 0;
  }
  if (sw == "--resync") {
    // Only the second argument is the tenant id; it may be absent (empty).
    const std::string tenant = args.size() > 1 ? args[1] : std::string();
    (void)ui::RunResync(tenant);
    return 0;
  }
  (void)ui::RunUpdatePrompt();
  return 0;
}

int runAsInteractive() {
  ui::ensureGLBackendOrExit();
  const std::string path = config::DefaultConfigPath();
  // Only a file known to be missing starts the wizard; one that cannot be
  // examined is left to Load to report.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) {
    // Abandoned: nothing was written, so there is nothing to run.
    if (!ui::RunWizard()) return 0;
  }
  auto cfg = config::Load(path);
  if (!cfg) {
    std::fprintf(stderr, "failed to load config: %s\n", cfg.error().Message().c_str());
    // Started from a menu or at sign-in, nobody reads standard error.
    if (ui::HasDisplay())
      platform::ShowMessageBox("Tandril",
                               "Tandril cannot start: its configuration could not be read.\n\n" +
                                   cfg.error().Message() +
                                   "\n\nCorrect the file, then start Tandril again.\n\nConfiguration file: " + path,
                               platform::mb::IconError);
    return 1;
  }
  return ui::Run(*cfg);
}

}  // namespace tandril::app
