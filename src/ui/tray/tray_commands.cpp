/*
 * Carries out the menu's clicks. Work for the service is written as a command file into the active
 * tenant's directory, while windows are opened by starting this same executable with a flag.
 * Failures are logged, and those of a re-export are also shown in a box, since the operator has
 * just confirmed it. NagProcess allows one update reminder at a time through a locked flag that
 * its exit callback resets.
 */
#include "ui/tray/tray_commands.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/text.h"
#include "datadir/commands.h"
#include "datadir/layout.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "platform/env.h"
#include "platform/utf8_path.h"
#include "ui/widgets/message_box.h"

namespace tandril::ui {

namespace {

// The executable's own path becomes the first argument, followed by args. what serves only as the
// log text when the start fails.
void launchSelf(platform::ProcessRunner& runner, const std::vector<std::string>& args, const char* what) {
  auto exe = runner.ExecutablePath();
  if (!exe) {
    log::Error("locate executable", {{"err", exe.error()}});
    return;
  }
  std::vector<std::string> argv{*exe};
  argv.insert(argv.end(), args.begin(), args.end());
  if (auto st = runner.Start(argv, {}); !st) log::Error(what, {{"err", st.error()}});
}

const ReexportRequest reexportAll{
    datadir::CommandType::ReexportAllLocal, "Re-export all synced orders?",
    "This re-sends every order already synced for tenant {} to Veltra, using the payloads stored locally.\n\nIt "
    "does not re-read anything from JTL, so a mapping change will NOT be picked up. Use \"full refresh from JTL\" "
    "for that.\n\nContinue?"};
const ReexportRequest reexportFull{
    datadir::CommandType::ReexportFullJTL, "Re-export with a full refresh from JTL?",
    "This re-reads EVERY order for tenant {} from JTL, re-maps it and re-sends all of it to Veltra.\n\nOn a large "
    "installation this takes a long time and makes one JTL request per order. Normal syncing waits until it "
    "finishes.\n\nContinue?"};
const ReexportRequest recoverRefused{
    datadir::CommandType::RecoverRefusedOrders, "Re-export orders with validation errors?",
    "Reads the rejected orders for {} again from JTL and sends each one once.\n\nAnything still rejected stays in "
    "the list.\n\nContinue?"};

}  // namespace

void syncNow(TrayMenuState& menu, const std::string& dataDir, const std::string& active) {
  if (active.empty()) {
    log::Warn("sync now clicked with no active tenant");
    return;
  }
  // A command file like the re-exports: the service takes it within 5 s, in turn
  // with the requests before it.
  if (auto st = datadir::writeCommand(datadir::TenantDir(dataDir, active), datadir::CommandType::SyncNow); !st) {
    log::Error("failed to write the sync command", {{"err", st.error()}});
    return;
  }
  log::Info("sync trigger sent", {{"tenant", active}});
  // Set only once the file is written. This changes the model alone; activate renders it
  // afterwards.
  setMenuTitle(menu[TrayItem::Status], "Status: sync requested…");
}

// Any item other than the two named gets the plain re-export, so a new kind needs a case of its
// own here. The references stay valid for the whole run.
const ReexportRequest& ReexportFor(TrayItem item) {
  switch (item) {
    case TrayItem::ReexportFull:
      return reexportFull;
    case TrayItem::RecoverRefused:
      return recoverRefused;
    default:
      return reexportAll;
  }
}

// Returns true only when the command file was written; no tenant, a refusal and a failed write all
// give false.
bool startReexport(const std::string& dataDir, const std::string& active, const ReexportRequest& req) {
  auto box = platform::ShowMessageBox;
  if (active.empty()) {
    log::Warn("re-export clicked with no active tenant", {{"command", std::string(ToText(req.type))}});
    box("No tenant selected", "Select a tenant from the tray menu before starting a re-export.", mb::IconError);
    return false;
  }
  // The body is a run-time format string, which the compiler does not check: a text with a second
  // {} would make format throw.
  const std::string body = fmt::format(fmt::runtime(req.body), Quote(active));
  // Only an explicit Yes counts; a closed box is a No.
  if (box(req.title, body, mb::YesNo | mb::IconWarning | mb::DefButton2) != mb::IdYes) {
    log::Info("re-export cancelled by the operator", {{"command", std::string(ToText(req.type))}, {"tenant", active}});
    return false;
  }
  // The ui:: is needed: the argument's type lives in datadir, so an unqualified call would also
  // consider datadir::writeCommand.
  return ui::writeCommand(datadir::TenantDir(dataDir, active), req.type);
}

bool writeCommand(const std::string& tenantDir, datadir::CommandType type) {
  auto box = platform::ShowMessageBox;
  auto st = datadir::writeCommand(tenantDir, type);
  if (st) return true;
  if (As<datadir::CommandFileNotCreated>(st.error())) {
    // The box names the directory itself, so it shows the underlying cause when there is one and
    // the whole error otherwise.
    const Error cause = st.error().Unwrap().value_or(st.error());
    log::Error("create command file", {{"err", cause}});
    box("Could not send the request", "The command could not be written to " + tenantDir + ":\n\n" + cause.Message(),
        mb::IconError);
  } else {
    log::Error("write command file", {{"err", st.error()}});
    box("Could not send the request", st.error().Message(), mb::IconError);
  }
  return false;
}

void launchSettings(platform::ProcessRunner& runner) { launchSelf(runner, {"--settings"}, "launch settings"); }

void launchResync(platform::ProcessRunner& runner, const std::string& tenantID) {
  std::vector<std::string> args{"--resync"};
  // Without a tenant the argument is left out instead of being passed as an empty string.
  if (!tenantID.empty()) args.push_back(tenantID);
  launchSelf(runner, args, "launch resync window");
}

std::string ServiceLogPath(const config::Config& cfg) {
  return platform::JoinPath(cfg.Logging.Directory, std::string(log::logFileName));
}

const char* LogViewer() {
#ifdef _WIN32
  return "notepad.exe";
#else
  return "xdg-open";
#endif
}

void openLogFile(platform::ProcessRunner& runner, const std::string& path) {
  std::error_code ec;
  // This overload reports through ec instead of throwing. A file that is simply missing leaves ec
  // clear, so the log text is supplied below; ec is set when the path could not be examined.
  const bool exists = std::filesystem::exists(platform::Utf8Path(path), ec);
  if (!exists) {
    const std::string why = ec ? ec.message() : std::string("no such file or directory");
    log::Error("log file not found", {{"path", path}, {"err", why}});
    return;
  }
  if (auto st = runner.Start({LogViewer(), path}, {}); !st)
    log::Error("failed to open log file", {{"err", st.error()}});
}

// Returns true only if this call started the reminder. The flag is set under the lock before
// starting, so of two calls close together the second gets false. The lock is released before
// Start because onExit takes the same mutex.
bool NagProcess::launch() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->running) return false;
    state_->running = true;
  }
  auto exe = runner_.ExecutablePath();
  if (!exe) {
    log::Error("locate executable", {{"err", exe.error()}});
    clear();
    return false;
  }
  // Captures state_ and not this, so the callback never goes through the NagProcess object.
  auto onExit = [state = state_] {
    std::lock_guard lock(state->mu);
    state->running = false;
  };
  if (auto st = runner_.Start({*exe, "--update-nag"}, onExit); !st) {
    log::Error("launch update nag", {{"err", st.error()}});
    // No process runs, so no exit callback will reset the flag; left set, it would block each
    // later launch.
    clear();
    return false;
  }
  return true;
}

void NagProcess::clear() {
  std::lock_guard lock(state_->mu);
  state_->running = false;
}

// A momentary answer: the process may end as soon as the lock is released.
bool NagProcess::running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

}  // namespace tandril::ui
