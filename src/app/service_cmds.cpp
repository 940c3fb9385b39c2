/*
 * Carries out the one-shot switches that install, remove and restart the service. Each command
 * makes its service call, prints one line, to standard output on success and standard error on
 * failure, and returns 0 or 1 as the exit code. The restart can also report through a message box.
 */
#include "app/service_cmds.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/message_box.h"
#include "service/control.h"

namespace tandril::app {

namespace {
void printLine(std::FILE* f, const std::string& line) {
  std::fputs(line.c_str(), f);
  std::fputc('\n', f);
  // Flushed at once, so that the line is out before runRestart opens its message box.
  std::fflush(f);
}
}  // namespace

int runInstall() {
  auto exe = platform::ExecutablePath();
  if (!exe) {
    printLine(stderr, "get executable path: " + exe.error().Message());
    return 1;
  }
  if (auto st = service::Install(*exe); !st) {
    printLine(stderr, "install failed: " + st.error().Message());
    return 1;
  }
  printLine(stdout, "service installed successfully");
  return 0;
}

int runUninstall() {
  if (auto st = service::Uninstall(); !st) {
    printLine(stderr, "uninstall failed: " + st.error().Message());
    return 1;
  }
  printLine(stdout, "service uninstalled successfully");
  return 0;
}

int runRestart(bool quiet) {
  const auto& texts = service::Texts();
  if (auto st = service::Restart(); !st) {
    const std::string& msg = st.error().Message();
    printLine(stderr, "restart failed: " + msg);
    // The quiet flag drops the boxes only; the printed line and the exit code stay the same.
    if (!quiet) {
      // Repeating the restart cannot help when no service is installed, so that one error gets
      // installation advice and other errors get the retry hint.
      std::string hint =
          service::HasOsError(st.error(), service::errServiceDoesNotExist)
              ? fmt::format("\n\nThe Tandril service is not installed. Run the installer, or run \"{}\" as {}.",
                            texts.installCommand, texts.admin)
              : fmt::format("\n\nTry again as {}, or {}.", texts.admin, texts.restartElsewhere);
      platform::ShowMessageBox("Restart failed", "The Tandril service could not be restarted:\n\n" + msg + hint,
                               platform::mb::IconError);
    }
    return 1;
  }
  printLine(stdout, "service restarted");
  if (!quiet)
    platform::ShowMessageBox("Service restarted", "The Tandril service was restarted.", platform::mb::IconInformation);
  return 0;
}

}  // namespace tandril::app
