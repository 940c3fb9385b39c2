/*
 * Finds an OpenGL backend that works on this machine before the process commits to one. Each
 * candidate is tried in a child process with that backend's variables in its environment, so a
 * driver that crashes or hangs takes down the child and not the caller. The child's exit status
 * decides, while its printed output comes back through a temporary file and serves only to explain
 * a failure. The winner's name goes into the cache and its variables into this process; if none
 * wins, the collected failures become the text of a message box and the process exits.
 */
#include "ui/startup/gl_probe.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "core/text.h"
#include "logging/log.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"
#include "ui/widgets/message_box.h"

namespace tandril::ui {

namespace {

constexpr const char* childPrefix = "gl-probe: ";
constexpr size_t longestDetail = 160;

// A new empty file for the child to write to; empty when none could be made.
std::string newReport(const std::string& dir) {
  if (dir.empty()) return {};
  // Closed again at once, since only the path is needed: the child opens the file by name.
  // takeReport deletes it.
  auto f = platform::TempFile::Create(dir, "tandril-gl-probe-*.txt");
  if (!f) return {};
  (void)f->Close();
  return f->Path();
}

std::string takeReport(const std::string& path) {
  if (path.empty()) return {};
  auto text = platform::ReadFileIfExists(path);
  (void)platform::RemoveIfExists(path);
  // The outer check covers a failed read, the inner one a file that does not exist; both count as
  // no output.
  return text && *text ? **text : std::string();
}

}  // namespace

// For example, "libGL error: x" followed by "gl-probe: no context" gives "no context (libGL error:
// x)". If several prefixed lines appear, the last one wins.
std::string GLChildReason(std::string_view output) {
  // The line just before the child gave up is the driver's or Qt's last word;
  // Qt's notes about the environment say nothing about graphics.
  std::string reason, detail, lastWord;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    const std::string line(TrimSpace(output.substr(pos, end - pos)));
    pos = end + 1;
    if (line.empty() || line.starts_with("QStandardPaths: ")) continue;
    if (line.starts_with(childPrefix)) {
      reason = line.substr(std::string_view(childPrefix).size());
      detail = lastWord;
    } else {
      lastWord = line;
    }
  }
  // A child that died without a line of its own leaves only its last output to go by.
  if (reason.empty()) detail = lastWord;
  if (detail.size() > longestDetail) detail = detail.substr(0, longestDetail) + "…";
  if (reason.empty()) return detail;
  return detail.empty() ? reason : fmt::format("{} ({})", reason, detail);
}

ProbeOutcome ProbeGLBackends(const ProbeSetup& setup) {
  ProbeOutcome out;
  // A cached backend is merely moved to the front and still probed, so a stale entry costs one
  // child and cannot select a broken backend.
  for (const GLBackend& b : ProbeOrder(setup.backends, readGLCache(setup.cachePath))) {
    std::vector<std::string> env = glEnviron(b);
    const std::string report = newReport(setup.reportDir);
    if (!report.empty()) env.push_back(std::string(glProbeReportVariable) + "=" + report);
    Status st = setup.run({setup.executable, "--gl-probe"}, env, setup.limit);
    // Taken before the status is looked at, so the file is removed after a success too.
    const std::string said = takeReport(report);
    if (st) {
      writeGLCache(setup.cachePath, b.name);
      out.chosen = b;
      return out;
    }
    // "exit status 1" alone says nothing: what the child printed says why.
    std::string err = st.error().Message();
    if (const std::string why = GLChildReason(said); !why.empty()) err += ": " + why;
    log::Warn("OpenGL backend did not survive the probe", {{"backend", b.name}, {"err", err}, {"output", said}});
    out.attempts.push_back(fmt::format("  • {}: {}\n    failed: {}", b.name, b.why, err));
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
  // The variable can only lengthen the limit: "60s" gives 60 seconds, while "2s" or unparsable
  // text leaves 6.
  return longer && *longer > std::chrono::seconds(6) ? *longer : std::chrono::seconds(6);
}

}  // namespace

void ensureGLBackendOrExit() {
  auto exe = platform::ExecutablePath();
  if (!exe) {
    log::Warn("cannot locate own executable; skipping the OpenGL backend probe", {{"err", exe.error()}});
    return;
  }
  std::error_code ec;
  const std::string temp = std::filesystem::temp_directory_path(ec).string();
  ProbeSetup setup{*exe, GLBackends(), glCachePath(), probeLimit(), platform::RunChild, ec ? std::string() : temp};
  ProbeOutcome outcome = ProbeGLBackends(setup);
  if (outcome.chosen) {
    // Until here only the child had these variables.
    ApplyGLBackend(*outcome.chosen);
    if (outcome.chosen->name != "default")
      log::Info("using a non-default OpenGL backend", {{"backend", outcome.chosen->name}});
    return;
  }
  platform::ShowMessageBox(GLFailureTitle, GLFailureText(outcome.attempts), mb::IconError);
  std::exit(1);
}

}  // namespace tandril::ui
