// The start-up check of the graphics backend: a throw-away child of this
// executable opens a small OpenGL window per backend until one survives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "ui/startup/gl_backend.h"

namespace tandril::ui {

struct ProbeSetup {
  std::string executable;           // started with the single argument "--gl-probe"
  std::vector<GLBackend> backends;  // in table order
  std::string cachePath;            // empty: no cache
  Duration limit = std::chrono::seconds(6);
  // Runs one probe child; the real one is platform::RunChild.
  std::function<Status(const std::vector<std::string>& argv, const std::vector<std::string>& env, Duration limit)> run;
  // Where each child leaves what it printed (named by glProbeReportVariable),
  // so that a failure says why; empty: nothing is collected.
  std::string reportDir;
};

// The variable that names the file a probe child writes its output to.
inline constexpr const char* glProbeReportVariable = "TANDRIL_GL_PROBE_REPORT";

// Why a child failed, from what it printed: its own "gl-probe: " line, with the
// line before it (the driver's or Qt's last complaint) in brackets; without
// one, the last line it printed; empty when it printed nothing.
std::string GLChildReason(std::string_view output);

struct ProbeOutcome {
  std::optional<GLBackend> chosen;    // the first backend whose child exited cleanly
  std::vector<std::string> attempts;  // one text per failed backend
};

// Tries the backends in probe order; on success the cache holds the winner's name.
ProbeOutcome ProbeGLBackends(const ProbeSetup& setup);

// The text of the box shown when no backend works.
std::string GLFailureText(const std::vector<std::string>& attempts);
inline constexpr const char* GLFailureTitle = "Tandril cannot open a window on this machine";

// Returns once a backend works (its variables now set in this process);
// otherwise tells the user and ends the process with status 1.
void ensureGLBackendOrExit();

// The body of the "--gl-probe" child: the exit status the child ends with
// (0 only when it drew through OpenGL).
int runGLProbe();

}  // namespace tandril::ui
