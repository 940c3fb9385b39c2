/*
 * Replaces the status file by way of a temporary file: the record is serialised, written in full
 * to a neighbour ending in .tmp, and then renamed over the real path. A failure before the rename
 * leaves the previous status file as it was.
 */
#include "sync/status_writer.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tandril::sync {

namespace {

Error osError(std::string_view what, const std::string& path, int code) {
  return NewOsError(fmt::format("{} {}: {}", what, path, std::strerror(code)), code);
}

Status writeFile(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Fail(osError("open", path, errno));
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Saved before fclose, which may change errno.
  int code = ok ? 0 : errno;
  // Buffered bytes may reach the disk only here, so a full disk can first show up on close. An
  // earlier write error takes precedence.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (!ok) return Fail(osError("write", path, code));
  std::error_code ec;
  namespace fs = std::filesystem;
  // Sets mode 0644 whatever the process umask is, so other accounts can read the status.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);
  if (ec) return Fail(NewOsError(fmt::format("chmod {}: {}", path, ec.message()), ec.value()));
  return {};
}

}  // namespace

Status StatusWriter::Write(const SyncStatus& status) {
  std::string data = MarshalStatus(status);
  // Writers share one temporary name, so writing and renaming must not interleave.
  std::lock_guard lock(mu_);
  std::string tmp = path_ + ".tmp";
  if (auto st = writeFile(tmp, data); !st) return FailWrap(st.error(), "write status temp file");
  std::error_code ec;
  std::filesystem::rename(tmp, path_, ec);
  if (ec)
    return FailWrap(NewOsError(fmt::format("rename {} {}: {}", tmp, path_, ec.message()), ec.value()),
                    "rename status file");
  return {};
}

}  // namespace tandril::sync
