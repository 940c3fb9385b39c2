/*
 * Finds an OpenGL backend that works on this machine before the process relies on one. Each
 * candidate is tried in a child process running this executable with --gl-probe, so a crash in a
 * driver ends the child and not the caller. The first success is written to the cache file and
 * applied here; if none succeeds, the user sees what was tried and the process exits.
 */
#include "ui/gl_probe.h"

#include <fmt/format.h>

#include <cstdlib>

#include "logging/log.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "service/process.h"
#include "ui/message_box.h"

namespace tandril::ui {

ProbeOutcome ProbeGLBackends(const ProbeSetup& setup) {
  ProbeOutcome out;
  for (const GLBackend& b : ProbeOrder(setup.backends, readGLCache(setup.cachePath))) {
    // The child gets this backend's environment, so a trial leaves the caller's own settings
    // untouched.
    Status st = setup.run({setup.executable, "--gl-probe"}, glEnviron(b), setup.limit);
    if (st) {
      writeGLCache(setup.cachePath, b.name);
      out.chosen = b;
      return out;
    }
    log::Warn("OpenGL backend did not survive the probe", {{"backend", b.name}, {"err", st.error()}});
    // Kept for the failure box; a later success returns without showing it.
    out.attempts.push_back(fmt::format("  • {}: {}\n    failed: {}", b.name, b.why, st.error().Message()));
  }
  return out;
}

std::string GLFailureText(const std::vector<std::string>& attempts) {
  std::string text =
      "None of the available graphics backends could paint a window here, so the setup wizard, the settings "
      "window and the tray icon cannot be shown.\n\nThe sync service itself is unaffected and keeps running: this "
      "stops you configuring it from this machine, not the syncing.\n\nWhat was tried:\n\n";
  for (size_t i = 0; i < attempts.size(); ++i) text += (i ? "\n\n" : "") + attempts[i];
  return text + "\n\nPlease send this message to Veltra support.";
}

namespace {

// Six seconds per child; the desktop tests of a sanitizer build on a loaded
// machine give it longer (TANDRIL_GL_PROBE_LIMIT, a duration such as "60s").
Duration probeLimit() {
  auto longer = ParseDuration(platform::GetEnv("TANDRIL_GL_PROBE_LIMIT"));
  // The variable can only lengthen the limit: "60s" gives sixty seconds, while "2s" or unparsable
  // text gives six.
  return longer && *longer > std::chrono::seconds(6) ? *longer : std::chrono::seconds(6);
}

}  // namespace

void ensureGLBackendOrExit() {
  auto exe = service::ExecutablePath();
  // Without a path there is no child to start, so startup continues with no backend applied.
  if (!exe) {
    log::Warn("cannot locate own executable; skipping the OpenGL backend probe", {{"err", exe.error()}});
    return;
  }
  ProbeSetup setup{*exe, GLBackends(), glCachePath(), probeLimit(), platform::RunChild};
  ProbeOutcome outcome = ProbeGLBackends(setup);
  if (outcome.chosen) {
    ApplyGLBackend(*outcome.chosen);
    if (outcome.chosen->name != "default")
      log::Info("using a non-default OpenGL backend", {{"backend", outcome.chosen->name}});
    return;
  }
  box(GLFailureTitle, GLFailureText(outcome.attempts), mb::IconError);
  std::exit(1);
}

}  // namespace tandril::ui
