/*
 * Carries out the factory reset command from the rights check to the exit code. Without
 * administrator rights it only starts an elevated copy and returns; with them it confirms, resets,
 * and then reports to the log, the console and, unless quiet, a message box. The actions come from
 * FactoryResetEnv, where unset functions are filled with the real ones.
 */
#include <fmt/format.h>

#include "config/config.h"
#include "datadir/layout.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "platform/env.h"
#include "platform/message_box.h"
#include "platform/utf8_path.h"
#include "service/elevation.h"
#include "service/factory_reset.h"

namespace tandril::service {

namespace {

constexpr const char* resetTitle = "Factory reset";
constexpr const char* confirmText =
    "This deletes ALL local configuration and sync state of the Tandril:\n\n"
    "  - config.yaml, including the JTL and Veltra credentials\n"
    "  - every tenant's sync database and status\n"
    "  - all log files\n\n"
    "The service is stopped, and the setup wizard runs the next time you start the app. Orders already pushed to "
    "Veltra are not affected.\n\n"
    "Continue?";

void print(std::FILE* f, const std::string& line) {
  std::fputs(line.c_str(), f);
  std::fputc('\n', f);
  // Flushed at once, so the line is out before a message box holds up the process.
  std::fflush(f);
}

}  // namespace

int runFactoryReset(bool quiet) { return runFactoryReset(quiet, FactoryResetEnv{}); }

int runFactoryReset(bool quiet, FactoryResetEnv env) {
  if (!env.isElevated) env.isElevated = IsElevated;
  if (!env.relaunchElevated)
    env.relaunchElevated = [](const std::vector<std::string>& a) { return RelaunchElevated(a); };
  if (!env.factoryReset) env.factoryReset = [](const std::string& d) { return FactoryReset(d); };

  if (!env.isElevated()) {
    // Quiet mode must not raise a prompt, so it fails with exit code 1 instead of asking for
    // elevation.
    if (quiet) {
      print(env.err, "factory reset needs administrator rights: run it from an elevated shell");
      return 1;
    }
    // The elevated copy starts over and asks for confirmation itself.
    auto st = env.relaunchElevated({"--factory-reset"});
    // Declining the elevation prompt is the user's choice and exits with 0, like answering no to
    // the confirmation below. The error is read only when st failed.
    if (st || Is(st.error(), ErrElevationDeclined())) return 0;
    platform::ShowMessageBox(resetTitle, "Could not restart with administrator rights:\n\n" + st.error().Message(),
                             platform::mb::IconError);
    return 1;
  }

  const std::string dataDir = env.dataDir.empty() ? config::DefaultDataDir() : env.dataDir;
  if (!quiet && !platform::AskYesNo(resetTitle, confirmText)) return 0;

  // The reset runs before file logging is set up, because the log folder lies inside the directory
  // being emptied.
  Removal r = env.factoryReset(dataDir);

  // A refused relative path gets no log folder in whatever the working directory is.
  auto previous = log::Default();
  // Stays without a logger when the path is relative, which the restore at the end checks.
  log::Installed logs;
  if (platform::Utf8Path(dataDir).is_absolute()) {
    // The configuration file may just have been deleted, so the log settings come from the
    // built-in defaults.
    const auto defaults = config::DefaultConfig().Logging;
    logs = log::Setup(platform::JoinPath(dataDir, datadir::logsDirName), defaults.Level, defaults.MaxSizeMB,
                      defaults.MaxBackups, defaults.MaxAgeDays);
  }
  // Entries removed before a failure count too, so the failure messages can report a number above
  // zero.
  const size_t n = r.removed.size();
  int code = 0;
  if (r.err) {
    log::Error("factory reset failed", {{"dataDir", dataDir}, {"removed", n}, {"err", *r.err}});
    print(env.err,
          fmt::format("factory reset failed after removing {} items from {}: {}", n, dataDir, r.err->Message()));
    if (!quiet)
      platform::ShowMessageBox(
          "Factory reset failed",
          fmt::format("Removed {} items from {}, then failed:\n\n{}", n, dataDir, r.err->Message()),
          platform::mb::IconError);
    code = 1;
  } else {
    log::Info("factory reset complete", {{"dataDir", dataDir}, {"removed", n}});
    print(env.out, fmt::format("factory reset complete: removed {} entries from {}", n, dataDir));
    if (!quiet)
      platform::ShowMessageBox(
          "Factory reset complete",
          fmt::format("Removed {} items from {}.\n\n{} to run the setup wizard.", n, dataDir, Texts().startWizard),
          platform::mb::IconInformation);
  }
  (void)logs.Close();
  // The default logger is put back only if Setup replaced it, so that later log calls do not go to
  // the closed file.
  if (logs.logger) log::SetDefault(previous);
  return code;
}

}  // namespace tandril::service
