// The service manager on Linux is systemd: the service is the unit
// "tandril.service", written by Install, driven through systemctl. "Not
// installed" is a unit systemd cannot find, reported as Windows error 1060 so
// that the shared algorithms and their callers behave as on Windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "core/errno_error.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "service/control.h"

namespace tandril::service {

namespace {

constexpr const char* unitName = "tandril.service";
// polkit goes through rule files in name order and takes the first decision, so the number sets
// this rule's place among the others.
constexpr const char* polkitRuleName = "50-tandril.rules";

Error notInstalled() {
  return NewOsError("The specified service does not exist as an installed service.", errServiceDoesNotExist);
}

// Strips trailing whitespace only. The cast is needed because isspace is undefined for negative
// values, which the bytes of non-ASCII text can be where char is signed.
std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// coreutils' timeout: the command ran into the limit (TERM, or KILL a second later).
constexpr int timedOut = 124, killedAfterTimeout = 137;

// "systemctl stop: exit status 5 (output: Failed to stop ...)". With a limit,
// systemctl runs under coreutils' timeout, which ends it (and what it started)
// at the limit: "systemctl show: no answer within 5s".
Status systemctl(platform::ProcessRunner& runner, std::vector<std::string> args, std::string* outputOut = nullptr,
                 std::chrono::milliseconds limit = {}) {
  // Taken before the program names are put in front, so that messages name the action, such as
  // "show".
  std::string verb = args.empty() ? "" : args.front();
  args.insert(args.begin(), "systemctl");
  // A limit of 5000 ms gives "timeout --kill-after=1 5.000 systemctl show ...". Without a limit
  // the command may run as long as it likes.
  if (limit > std::chrono::milliseconds::zero())
    args.insert(args.begin(), {"timeout", "--kill-after=1", fmt::format("{:.3f}", limit.count() / 1000.0)});
  std::string output;
  auto st = platform::RunForOutput(runner, args, output);
  // Handed over before the result is checked, so the caller gets the output of a failed command
  // too.
  if (outputOut) *outputOut = output;
  if (st) return {};
  if (limit > std::chrono::milliseconds::zero()) {
    // The exit status is recognised by its message, compared with the text ExitStatusError gives
    // for 124 and 137. Without a limit these codes are reported like any other failure.
    const std::string& m = st.error().Message();
    if (m == platform::ExitStatusError(timedOut).Message() ||
        m == platform::ExitStatusError(killedAfterTimeout).Message())
      return Fail(Error::WrapWithMessage(fmt::format("systemctl {}: no answer within {}", verb,
                                                     FormatDuration(std::chrono::duration_cast<Duration>(limit))),
                                         st.error()));
  }
  output = trimmed(output);
  std::string msg = fmt::format("systemctl {}: {}", verb, st.error().Message());
  if (!output.empty()) msg += fmt::format(" (output: {})", output);
  return Fail(Error::WrapWithMessage(std::move(msg), st.error()));
}

// `systemctl show` as key/value pairs, asked with a time limit.
Result<std::map<std::string, std::string>> show(platform::ProcessRunner& runner, const std::string& properties,
                                                std::chrono::milliseconds limit) {
  std::string output;
  if (auto st = systemctl(runner, {"show", "--property=" + properties, unitName}, &output, limit); !st)
    return Fail(st.error());
  // Each line is split at its first '=', so "ActiveState=active" becomes one pair and a value may
  // itself contain '='. Lines without '=' are skipped, and a last line without a newline ends at
  // the end of the output.
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = trimmed(output.substr(pos, end - pos));
    if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return out;
}

// Reduces systemd's states to the ones the shared algorithms wait for. With RestartSec=60, a
// failed unit may sit in activating/auto-restart for a minute, and it reads as Stopped for that
// time.
Result<State> stateOf(const std::string& active, const std::string& sub) {
  if (active == "active" || active == "reloading" || active == "refreshing") return State::Running;
  // Waiting to be restarted after a failure: stopped until the restart begins.
  if (active == "activating") return sub == "auto-restart" ? State::Stopped : State::StartPending;
  if (active == "deactivating") return State::StopPending;
  if (active == "inactive" || active == "failed") return State::Stopped;
  // A property missing from the output arrives here as an empty string, so it ends as an error and
  // not as a made-up state.
  return Fail(fmt::format("unexpected unit state {} ({})", Quote(active), Quote(sub)));
}

// ExecStart takes C-style escapes inside double quotes; % starts a specifier and
// $ a variable, so both are doubled.
Result<std::string> execQuote(const std::string& path) {
  // For example, /opt/a b/50%$x becomes "/opt/a b/50%%$$x" with the quotes included: the quotes
  // keep the space inside one argument. A quote or backslash gets a backslash in front. Control
  // characters are refused, since a newline would end the ExecStart line.
  std::string out = "\"";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return Fail(fmt::format("executable path {} cannot be written into a unit file", Quote(path)));
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out + "\"";
}

// What the unit sets PROGRAMDATA to.
std::string serviceProgramData() {
  // Both the unit's Environment line and ServiceDataDir use this value, so Install sets
  // permissions on the same folder that the service will open. The two must not drift apart.
  std::string dir = platform::GetEnv("TANDRIL_LOCALSTATEDIR");
  return dir.empty() ? "/var/lib" : dir;
}

Result<std::string> unitText(const std::string& executablePath) {
  // The empty test comes first because front() on an empty string is undefined.
  if (executablePath.empty() || executablePath.front() != '/')
    return Fail(fmt::format("executable path {} is not absolute", Quote(executablePath)));
  auto exec = execQuote(executablePath);
  if (!exec) return Fail(exec.error());
  const std::string programData = serviceProgramData();
  // front() is valid here because serviceProgramData falls back to /var/lib and so never returns
  // an empty string. The value goes into the Environment line unquoted, so characters with a
  // meaning there are refused instead of escaped.
  if (programData.front() != '/' || programData.find_first_of(" \t\n\"'\\%$") != std::string::npos)
    return Fail(fmt::format("data folder {} cannot be written into a unit file", Quote(programData)));
  // With Type=notify, systemd keeps the unit in "activating" until the process reports that it is
  // ready. stateOf maps that to StartPending, so Restart's wait for Running covers the service's
  // own startup, not just the launch of the process.
  return fmt::format(
      "# {}: written by \"tandril --install\", removed by \"tandril --uninstall\".\n"
      "[Unit]\n"
      "Description={}\n"
      "Wants=network-online.target\n"
      "After=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart={} --service\n"
      "Environment=PROGRAMDATA={}\n"
      "Restart=on-failure\n"
      "RestartSec=60\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      serviceDisplayName, serviceDescription, *exec, programData);
}

// Signed-in users (local and active) may start, stop and restart the service,
// as the service's security descriptor allows interactive users on Windows.
constexpr const char* polkitRule =
    "// Written by \"tandril --install\": signed-in users may start, stop and restart\n"
    "// the Tandril service (the tray restarts it after a settings change).\n"
    "polkit.addRule(function(action, subject) {\n"
    "    if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n"
    "        action.lookup(\"unit\") == \"tandril.service\" &&\n"
    "        subject.local && subject.active) {\n"
    "        var verb = action.lookup(\"verb\");\n"
    "        if (verb == \"start\" || verb == \"stop\" || verb == \"restart\") {\n"
    "            return polkit.Result.YES;\n"
    "        }\n"
    "    }\n"
    "});\n";

// Writes the whole file, makes it readable for all and syncs it before reporting success. With
// `exclusive`, an existing file is left untouched and reported as 1073, the number Windows gives
// for a service that exists; otherwise the old content is replaced.
Status writeNewFile(const std::string& path, std::string_view data, bool exclusive) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Fail(NewOsError("The specified service already exists.", errServiceExists));
    return Fail(ErrnoError("open", path, errno));
  }
  // write may take only part of the data: if 400 of 1000 bytes are written, the next round
  // continues with the remaining 600. An interrupted call is simply repeated.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close and unlink may overwrite errno.
      int code = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return Fail(ErrnoError("write", path, code));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // A umask must not take the reading rights that systemd and polkit need.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return Fail(ErrnoError("write", path, code));
  }
  if (::close(fd) != 0) return Fail(ErrnoError("close", path, errno));
  return {};
}

// Holds no open systemd object: its operations run systemctl anew with the unit's name. The runner
// is only referenced and must outlive the handle; the path is needed for Delete alone.
class unitHandle final : public ServiceHandle {
 public:
  unitHandle(platform::ProcessRunner& runner, std::string unitPath, std::chrono::milliseconds queryLimit)
      : runner_(runner), unitPath_(std::move(unitPath)), queryLimit_(queryLimit) {}

  Result<State> Query() override {
    auto p = show(runner_, "LoadState,ActiveState,SubState", queryLimit_);
    if (!p) return Fail(p.error());
    // systemctl show exits with success even for an unknown unit, so its absence must be read from
    // LoadState and not from the exit status.
    if ((*p)["LoadState"] == "not-found") return Fail(notInstalled());
    return stateOf((*p)["ActiveState"], (*p)["SubState"]);
  }
  // Both return at once, as the service manager's calls do; waitForState follows.
  Status Start() override { return systemctl(runner_, {"start", "--no-block", unitName}); }
  Status Stop() override { return systemctl(runner_, {"stop", "--no-block", unitName}); }

  Status Delete() override {
    // The order matters: disable needs the unit file's [Install] section to find the links to
    // remove, so the file goes afterwards. The reload then makes systemd forget the unit, after
    // which Open can answer 1060 and waitUntilDeleted ends. If disable fails, the file is still
    // there and the deletion can be tried again.
    if (auto st = systemctl(runner_, {"disable", unitName}); !st) return st;
    if (::unlink(unitPath_.c_str()) != 0) return Fail(ErrnoError("remove", unitPath_, errno));
    if (auto st = systemctl(runner_, {"daemon-reload"}); !st) return st;
    (void)systemctl(runner_, {"reset-failed", unitName});  // fails when there is nothing to reset
    return {};
  }
  // Restart=on-failure and RestartSec=60 are part of the unit.
  Status SetRecoveryActions() override { return {}; }

 private:
  platform::ProcessRunner& runner_;
  std::string unitPath_;
  std::chrono::milliseconds queryLimit_;
};

class unitConnection final : public ServiceConnection {
 public:
  unitConnection(platform::ProcessRunner& runner, std::string unitPath, std::chrono::milliseconds queryLimit)
      : runner_(runner), unitPath_(std::move(unitPath)), queryLimit_(queryLimit) {}

  // The access flag has no effect here: Connect has checked for write access when full rights were
  // asked for, and systemd decides on each start or stop who may do it.
  Result<std::unique_ptr<ServiceHandle>> Open(bool) override {
    auto p = show(runner_, "LoadState", queryLimit_);
    if (!p) return Fail(p.error());
    if ((*p)["LoadState"] == "not-found") return Fail(notInstalled());
    return std::unique_ptr<ServiceHandle>(new unitHandle(runner_, unitPath_, queryLimit_));
  }

  Result<std::unique_ptr<ServiceHandle>> Create(const std::string& executablePath) override {
    // The text is built before the file is opened, so an unusable path leaves nothing behind.
    auto text = unitText(executablePath);
    if (!text) return Fail(text.error());
    if (auto st = writeNewFile(unitPath_, *text, true); !st) return Fail(st.error());
    // Takes the new file away again and has systemd forget it. A file left behind would make the
    // next Create fail with 1073. The caller gets the error that led here, whatever the second
    // reload returns.
    auto undo = [&](const Error& err) -> Result<std::unique_ptr<ServiceHandle>> {
      ::unlink(unitPath_.c_str());
      (void)systemctl(runner_, {"daemon-reload"});
      return Fail(err);
    };
    // systemd must read the new file before the unit can be used under its name.
    if (auto st = systemctl(runner_, {"daemon-reload"}); !st) return undo(st.error());
    if (auto st = systemctl(runner_, {"enable", unitName}); !st) return undo(st.error());
    return std::unique_ptr<ServiceHandle>(new unitHandle(runner_, unitPath_, queryLimit_));
  }

 private:
  platform::ProcessRunner& runner_;
  std::string unitPath_;
  std::chrono::milliseconds queryLimit_;
};

class systemdManager final : public ServiceManager {
 public:
  systemdManager(const ServiceManagerOptions& o)
      : runner_(o.runner ? *o.runner : platform::SystemProcessRunner()),
        dataDir_(o.dataDir),
        queryLimit_(o.queryLimit) {
    // The option wins over the variable, and the variable over /etc. With "/tmp/x" the unit
    // becomes /tmp/x/systemd/system/tandril.service.
    std::string etc = o.sysconfDir;
    if (etc.empty()) etc = platform::GetEnv("TANDRIL_SYSCONFDIR");
    if (etc.empty()) etc = "/etc";
    unitDir_ = platform::JoinPath(etc, "systemd/system");
    // The parent of rules.d is kept, because its presence is what SetAccessRights takes as the
    // sign that polkit is installed.
    polkitDir_ = platform::JoinPath(etc, "polkit-1");
  }

  // With `full`, a missing unit directory fails here as well as one that cannot be written.
  // Without it nothing is checked, so ordinary users can query, start and stop.
  Result<std::unique_ptr<ServiceConnection>> Connect(bool full) override {
    // Creating and deleting units needs root; say so before anything is stopped.
    if (full && ::access(unitDir_.c_str(), W_OK) != 0) return Fail(ErrnoError("open", unitDir_, errno));
    return std::unique_ptr<ServiceConnection>(
        new unitConnection(runner_, platform::JoinPath(unitDir_, unitName), queryLimit_));
  }

  Status SetAccessRights() override {
    // Without polkit only root controls units, and there is nobody to grant anything to.
    struct stat st {};
    if (::stat(polkitDir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    std::string rules = platform::JoinPath(polkitDir_, "rules.d");
    // An existing rules.d is the normal case, so EEXIST is no error.
    if (::mkdir(rules.c_str(), 0755) != 0 && errno != EEXIST) return Fail(ErrnoError("create", rules, errno));
    // Not exclusive: a reinstall finds the rule from the time before and must replace it.
    return writeNewFile(platform::JoinPath(rules, polkitRuleName), polkitRule, false);
  }

  // An unset directory or a failed lock test gives nullopt, because false would claim that no
  // service is running.
  std::optional<bool> ServiceProcessRunning() override {
    if (dataDir_.empty()) return std::nullopt;
    auto held = platform::IsFileLocked(platform::JoinPath(dataDir_, serviceLockFileName));
    if (!held) return std::nullopt;
    return *held;
  }

 private:
  platform::ProcessRunner& runner_;
  std::string dataDir_;
  std::chrono::milliseconds queryLimit_;
  std::string unitDir_;
  std::string polkitDir_;
};

}  // namespace

// Gives /var/lib/Tandril by default, whatever PROGRAMDATA the caller has.
std::string ServiceDataDir() { return platform::JoinPath(serviceProgramData(), "Tandril"); }

std::unique_ptr<ServiceManager> NewSystemServiceManager(const ServiceManagerOptions& options) {
  return std::make_unique<systemdManager>(options);
}

const PlatformTexts& Texts() {
  static const PlatformTexts t{"root", "tandril --install", "run \"systemctl restart tandril\"",
                               "Start \"Tandril\" from the applications menu", "$PROGRAMDATA"};
  return t;
}

}  // namespace tandril::service
