// Requests from the tray and its windows: trigger files whose presence is the
// request, and JSON command files consumed one per cycle, oldest first.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "datadir/command_type.h"
#include "datadir/layout.h"

namespace tandril::datadir {

// A half-written command file is given this long from its last change.
inline constexpr std::chrono::seconds commandSettleGrace{3};
inline constexpr std::chrono::seconds triggerPollInterval{5};

struct Command {
  CommandType Type = CommandType::SyncNow;  // "type"
  std::string From;                         // "from", YYYY-MM-DD, omitted when empty
  std::string To;                           // "to"
  bool Force = false;                       // "force", omitted when false

  bool operator==(const Command&) const = default;
};

// The command file's JSON text ({"type":...} with the omit rules).
std::string MarshalCommand(const Command& c);
// A command file's content (an optional byte-order mark first). A type that
// names no command fails with UnknownEnumText (missing counts as "").
Result<Command> ParseCommand(std::string_view content);

// Pending command files: command.json and command-*.json, oldest first; equal or
// unreadable times are ordered by the full path, byte by byte. Folders under
// such names are skipped (and logged once).
std::vector<std::string> commandFiles(const std::string& dataDir);

// At most one command per call; the file is gone once it has been read.
std::optional<Command> readAndClearCommand(const std::string& dataDir);

// Whether the bytes, after an optional UTF-8 byte-order mark, are one JSON value.
bool isValidJSON(std::string_view bytes);

bool reloadPending(const std::string& dataDir);

// Whether any trigger or command file asks for a cycle.
bool cycleRequested(const std::string& dataDir);

// Found with As<> on the error of writeCommandFile when the file could not even
// be created (nothing was left behind); other errors come from writing it.
struct CommandFileNotCreated {};

// Writes a command file the engine takes: a new file "command-<random>.json" in
// the tenant folder, created exclusively, written, flushed to disk and closed;
// on any failure the file is deleted, so the engine never finds half a command.
// onSuccess runs once the file is complete.
Status writeCommandFile(const std::string& directory, std::string_view bytes,
                        const std::function<void()>& onSuccess = {});
// {"type":"<type>"} for the tray's commands, "Sync now" among them.
Status writeCommand(const std::string& directory, CommandType type);
// The date-range resync of the resync window (dates as YYYY-MM-DD).
Status writeResyncCommand(const std::string& directory, const std::string& from, const std::string& to, bool force);
// A trigger file (reload.trigger): its presence is the request; the content is
// for a person who looks. "Sync now" is a command (CommandType::SyncNow): it
// queues behind earlier commands like any other request of the operator, and
// sync_now.trigger is only still read, for older trays and for scripts.
Status writeTrigger(const std::string& directory, const char* name, std::string_view content = {});

class TriggerChecker {
 public:
  explicit TriggerChecker(std::string path) : path_(std::move(path)) {}
  // True, and the file is deleted, when it exists.
  bool CheckAndClear() const;
  bool Pending() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tandril::datadir
