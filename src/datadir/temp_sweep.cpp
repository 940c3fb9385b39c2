#include "datadir/temp_sweep.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "datadir/commands.h"
#include "datadir/layout.h"
#include "logging/log.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"

namespace tandril::datadir {

namespace fs = std::filesystem;

namespace {

// The random part of a temporary name: decimal digits.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<prefix><digits><suffix>".
bool around(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  return digits(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// "<name>.tmp-<digits>": what replacing a file in one piece leaves.
bool replacementTemp(std::string_view name) {
  const auto at = name.rfind(".tmp-");
  return at != std::string_view::npos && at > 0 && digits(name.substr(at + 5));
}

// "<name>.<digits>.part": a download or a log backup being compressed.
bool partTemp(std::string_view name) {
  if (!name.ends_with(".part")) return false;
  name.remove_suffix(5);
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && digits(name.substr(dot + 1));
}

bool isCommandFileName(std::string_view name) {
  return name == commandFileName || (name.starts_with(commandFilePrefix) && name.ends_with(".json") &&
                                     name.size() > std::string_view(commandFilePrefix).size() + 5);
}

// A command file that never became one JSON value: its writer stopped midway.
bool unfinishedCommand(const fs::path& p) {
  auto file = platform::OpenForReadNoFollow(platform::PathText(p));
  if (!file) return false;
  std::string content;
  char buf[4096];
  while (content.size() <= 64 * 1024) {
    auto n = file->Read(buf, sizeof buf);
    if (!n) return false;
    if (*n == 0) break;
    content.append(buf, *n);
  }
  return !isValidJSON(content);
}

enum class folder { base, tenant, logs, installer };

bool ours(folder kind, std::string_view name) {
  switch (kind) {
    case folder::base:
      return replacementTemp(name) || around(name, "update-", ".json") ||
             around(name, "pending-registration-", ".json");
    case folder::tenant:
      return replacementTemp(name) || isCommandFileName(name);
    case folder::logs:
    case folder::installer:
      return partTemp(name);
  }
  return false;
}

class sweeper {
 public:
  explicit sweeper(std::chrono::seconds minAge) : minAge_(minAge) {}

  void sweep(const fs::path& dir, folder kind) {
    std::error_code ec;
    // Folders inside the data directory are taken only as themselves, not
    // through a link (the data directory itself may be one its administrator made).
    if (kind != folder::base && !fs::is_directory(fs::symlink_status(dir, ec))) return;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = platform::PathText(it->path().filename());
      std::error_code sec;
      // The entry itself, never what a link points at.
      if (!fs::is_regular_file(it->symlink_status(sec)) || sec || !ours(kind, name)) continue;
      auto changed = fs::last_write_time(it->path(), sec);
      if (sec || fs::file_time_type::clock::now() - changed < minAge_) continue;
      if (kind == folder::tenant && isCommandFileName(name) && !unfinishedCommand(it->path())) continue;
      if (fs::remove(it->path(), sec) && !sec) {
        ++removed_;
        log::Info("removed a stale temporary file", {{"path", platform::PathText(it->path())}});
      }
    }
  }

  // The folders below `dir` that are real folders (a link to one is not followed).
  static std::vector<fs::path> subfolders(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return out;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      if (fs::is_directory(it->symlink_status(sec)) && !sec) out.push_back(it->path());
    }
    return out;
  }

  int removed() const { return removed_; }

 private:
  std::chrono::seconds minAge_;
  int removed_ = 0;
};

}  // namespace

int SweepStaleTemporaries(const std::string& dataDir, std::chrono::seconds minAge) {
  const fs::path base = platform::Utf8Path(dataDir);
  sweeper s(minAge);
  s.sweep(base, folder::base);
  s.sweep(base / logsDirName, folder::logs);
  for (const auto& tenant : sweeper::subfolders(base / tenantsDirName)) s.sweep(tenant, folder::tenant);
  for (const auto& version : sweeper::subfolders(base / updatesDirName)) s.sweep(version, folder::installer);
  return s.removed();
}

}  // namespace tandril::datadir
