#include "logging/setup.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "logging/rotating_file.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"

namespace tandril::log {

namespace fs = std::filesystem;

namespace {

// Creates dir and its missing parents with mode 0755 (less the umask). The log
// folder itself must be a real folder of this user: one a desktop user linked
// elsewhere or made in advance would let them choose what the service writes.
Status createLogDir(const std::string& dir) {
  fs::path p = platform::Utf8Path(dir);
  std::error_code ec;
  // Remember which levels are new so that only they get their mode narrowed.
  std::vector<fs::path> created;
  for (fs::path q = p; !q.empty() && !fs::exists(fs::symlink_status(q, ec)); q = q.parent_path()) {
    created.push_back(q);
    if (q == q.parent_path()) break;
  }
  const fs::path parent = p.has_filename() ? p.parent_path() : p.parent_path().parent_path();
  const fs::path name = p.has_filename() ? p.filename() : p.parent_path().filename();
  if (name.empty()) return Fail(NewOsError(fmt::format("mkdir {}: no folder named", dir), ENOENT));
  if (auto st = platform::MakeDirsBelow(parent.empty() ? "." : platform::PathText(parent), platform::PathText(name));
      !st) {
    if (Is(st.error(), platform::ErrUnsafePath())) return Fail(st.error());
    // "mkdir <log folder>: <the system's reason>", whichever level failed.
    tandril::Error root = st.error();
    while (auto cause = root.Unwrap()) root = *cause;
    return Fail(tandril::Error::WrapWithMessage(fmt::format("mkdir {}: {}", dir, root.Message()), st.error()));
  }
  for (const auto& q : created) {
    std::error_code permEc;
    fs::permissions(q, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, permEc);
  }
  return {};
}

Installed toStderr(Level level) {
  auto logger = std::make_shared<JSONLogger>(StderrSink(), level);
  SetDefault(logger);
  return Installed{logger, [] { return Status{}; }};
}

}  // namespace

Installed Setup(std::string_view logDir, std::string_view level, int maxSizeMB, int maxBackups, int maxAgeDays) {
  SetupOptions o;
  o.logDir = std::string(logDir);
  o.level = std::string(level);
  o.maxSizeMB = maxSizeMB;
  o.maxBackups = maxBackups;
  o.maxAgeDays = maxAgeDays;
  return Setup(o);
}

Installed Setup(const SetupOptions& o) {
  Level level = ParseLevel(o.level);
  if (auto st = createLogDir(o.logDir); !st) {
    Error("failed to create log directory, falling back to stderr", {{"dir", o.logDir}, {"err", st.error()}});
    return toStderr(level);
  }

  RotatingFile::Options ro;
  ro.path = platform::PathText(platform::Utf8Path(o.logDir) / platform::Utf8Path(logFileName));
  ro.maxBytes = o.maxSizeMB > 0 ? o.maxSizeMB * o.bytesPerMB : 0;
  ro.maxBackups = o.maxBackups;
  ro.maxAgeDays = o.maxAgeDays;
  ro.clock = o.clock;
  auto file = std::make_shared<RotatingFile>(ro);
  // A folder that exists but takes no file would swallow every record: find out now.
  if (auto st = file->Write(""); !st) {
    Error("failed to open log file, falling back to stderr", {{"path", ro.path}, {"err", st.error()}});
    return toStderr(level);
  }

  auto logger = std::make_shared<JSONLogger>(file, level);
  SetDefault(logger);
  return Installed{logger, [file] { return file->Close(); }};
}

}  // namespace tandril::log
