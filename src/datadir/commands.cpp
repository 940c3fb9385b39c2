#include "datadir/commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

#include "core/json_read.h"
#include "logging/log.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"

namespace tandril::datadir {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

std::string_view stripBOM(std::string_view s) {
  if (s.substr(0, bom.size()) == bom) s.remove_prefix(bom.size());
  return s;
}

bool isCommandName(const std::string& name) {
  if (name == commandFileName) return true;
  return name.size() >= std::string_view("command-.json").size() && name.rfind(commandFilePrefix, 0) == 0 &&
         name.compare(name.size() - 5, 5, ".json") == 0;
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A command is a few bytes; anything larger is read no further.
constexpr size_t maxCommandBytes = 64 * 1024;

// The file's bytes, read without following a link: desktop users create these
// files, and a link would have the service read (and log) what it points at, a
// pipe would stop the engine. Nothing for a link, a pipe or an unreadable file.
std::optional<std::string> readCommandFile(const fs::path& path) {
  auto f = platform::OpenForReadNoFollow(path.string());
  if (!f) return std::nullopt;
  std::string content;
  char buf[4096];
  while (content.size() <= maxCommandBytes) {
    auto n = f->Read(buf, sizeof buf);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    content.append(buf, *n);
  }
  return content;
}

// A folder under a request's name cannot be removed (a desktop user may make
// one): it is never a request, and it is named in the log once, not every 5 s.
bool isFolderLoggedOnce(const fs::path& p, const fs::file_status& st) {
  if (!fs::is_directory(st)) return false;
  static std::mutex mu;
  static std::set<std::string> logged;
  bool first;
  {
    std::lock_guard lk(mu);
    first = logged.insert(p.string()).second;
  }
  if (first) log::Warn("skipping a folder named like a command or trigger file", {{"path", p.filename().string()}});
  return true;
}

// Whether a trigger file is there. Anything but a folder counts: a link or a pipe
// under the name is removed like the file, never read.
bool requestPresent(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st)) return false;
  return !isFolderLoggedOnce(p, st);
}

}  // namespace

Result<Command> ParseCommand(std::string_view content) {
  auto j = jsonread::Parse(stripBOM(content));
  if (!j) return std::unexpected(j.error());
  Command cmd;
  std::string type;
  jsonread::Reader r(*j, "command");
  if (!j->is_object()) r.Failf("not a JSON object");
  r.Str("type", type);
  r.Str("from", cmd.From);
  r.Str("to", cmd.To);
  r.Bool("force", cmd.Force);
  if (auto st = r.Done(); !st) return std::unexpected(st.error());
  // Read after the other fields: a file of the wrong shape is malformed whatever its type says.
  auto t = ParseCommandType(type);
  if (!t) return std::unexpected(t.error());
  cmd.Type = *t;
  return cmd;
}

std::string MarshalCommand(const Command& c) {
  nlohmann::ordered_json j;
  j["type"] = ToText(c.Type);
  if (!c.From.empty()) j["from"] = c.From;
  if (!c.To.empty()) j["to"] = c.To;
  if (c.Force) j["force"] = true;
  return j.dump();
}

std::vector<std::string> commandFiles(const std::string& dataDir) {
  struct entry {
    std::string path;
    std::optional<fs::file_time_type> mtime;
  };
  std::vector<entry> found;
  std::error_code ec;
  for (fs::directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!isCommandName(name)) continue;
    std::error_code sec;
    if (isFolderLoggedOnce(it->path(), it->symlink_status(sec))) continue;
    std::error_code tec;
    auto t = fs::last_write_time(it->path(), tec);
    found.push_back({it->path().string(), tec ? std::nullopt : std::optional(t)});
  }
  std::stable_sort(found.begin(), found.end(), [](const entry& a, const entry& b) {
    if (a.mtime && b.mtime && *a.mtime != *b.mtime) return *a.mtime < *b.mtime;
    return a.path < b.path;
  });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& e : found) out.push_back(std::move(e.path));
  return out;
}

bool isValidJSON(std::string_view bytes) { return nlohmann::json::accept(stripBOM(bytes)); }

std::optional<Command> readAndClearCommand(const std::string& dataDir) {
  auto files = commandFiles(dataDir);
  if (files.empty()) return std::nullopt;
  const fs::path path = files.front();
  const std::string name = path.filename().string();

  auto read = readCommandFile(path);
  if (!read) {  // unreadable: consumed without a word
    removeQuietly(path);
    return std::nullopt;
  }
  const std::string content = std::move(*read);

  if (!isValidJSON(content)) {
    std::error_code ec;
    auto mtime = fs::last_write_time(path, ec);
    if (!ec && fs::file_time_type::clock::now() - mtime < commandSettleGrace) {
      log::Debug("command file looks incomplete, waiting for the writer", {{"path", name}});
      return std::nullopt;
    }
  }
  removeQuietly(path);

  auto cmd = ParseCommand(content);
  if (!cmd) {
    if (const auto* unknown = As<UnknownEnumText>(cmd.error()))
      log::Warn("ignoring unknown command type", {{"type", unknown->text}});
    else
      log::Warn("ignoring malformed command file", {{"path", name}, {"err", cmd.error()}});
    return std::nullopt;
  }
  return std::move(*cmd);
}

bool reloadPending(const std::string& dataDir) { return requestPresent(fs::path(dataDir) / reloadTriggerName); }

bool cycleRequested(const std::string& dataDir) {
  return requestPresent(fs::path(dataDir) / syncNowTriggerName) || !commandFiles(dataDir).empty() ||
         reloadPending(dataDir);
}

bool TriggerChecker::CheckAndClear() const {
  if (!requestPresent(path_)) return false;
  removeQuietly(path_);
  return true;
}

bool TriggerChecker::Pending() const { return requestPresent(path_); }

Status writeCommandFile(const std::string& directory, std::string_view bytes, const std::function<void()>& onSuccess) {
  auto file = platform::TempFile::Create(directory, commandFilePattern);
  if (!file)
    return Fail(Error::WithDetail(fmt::format("create command file in {}: {}", directory, file.error().Message()),
                                  CommandFileNotCreated{}, file.error()));
  // The service reads it whoever wrote it.
  Status st = file->SetMode(0644);
  if (st) st = file->Write(bytes);
  if (st) st = file->Sync();
  if (!st) {
    file->Discard();
    return st;
  }
  if (auto closed = file->Close(); !closed) {
    file->Discard();
    return closed;
  }
  if (onSuccess) onSuccess();
  return {};
}

Status writeCommand(const std::string& directory, CommandType type) {
  Command c;
  c.Type = type;
  return writeCommandFile(directory, MarshalCommand(c));
}

Status writeResyncCommand(const std::string& directory, const std::string& from, const std::string& to, bool force) {
  Command c{CommandType::ResyncRangeJTL, from, to, force};
  return writeCommandFile(directory, MarshalCommand(c), [&] {
    log::Info("date-range resync requested", {{"from", from}, {"to", to}, {"force", force}});
  });
}

Status writeTrigger(const std::string& directory, const char* name, std::string_view content) {
  return platform::WriteFileAtomic((fs::path(directory) / name).string(), content, 0644);
}

}  // namespace tandril::datadir
