// The one way every module reads and writes files in the data directory. On
// Linux the data directory and the tenant folders are shared with the desktop
// group, whose members can plant a symbolic link (or, on Windows, a reparse
// point) where the service is about to write: nothing here follows one.
//   - Files other processes poll are replaced whole: a new file under a unique
//     name in the same folder, flushed to disk, renamed over the target (a link
//     at the target is replaced, never written through).
//   - Files appended to or locked are opened without following links and must
//     be a regular file of this user with no other hard link.
//   - Folders inside the data directory are created refusing an existing link.
// Paths are UTF-8. Errors carry the system's number (OsErrorCode).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::platform {

// A path that is a link, not a regular file (or folder), or belongs to another
// user; found with Is() behind the message that names the path.
const Error& ErrUnsafePath();

// An open file. Closed when the value is destroyed.
class File {
 public:
#ifdef _WIN32
  using Native = void*;
  static inline Native const invalid = reinterpret_cast<Native>(static_cast<intptr_t>(-1));
#else
  using Native = int;
  static constexpr Native invalid = -1;
#endif

  File() = default;
  explicit File(Native h) : h_(h) {}
  File(File&& o) noexcept : h_(o.h_) { o.h_ = invalid; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return h_ != invalid; }
  Native Handle() const { return h_; }
  // Writes all of data (at the end for a file opened to append).
  Status Write(std::string_view data);
  // Flushes the file's data to disk.
  Status Sync();
  Result<int64_t> Size() const;
  // Reads up to n bytes; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t n);
  // Linux: the permission bits, exactly (no umask). Windows: nothing to do.
  Status SetMode(unsigned mode);
  // Gives up the handle without closing it.
  Native Release() {
    Native h = h_;
    h_ = invalid;
    return h;
  }
  // Closing a closed file does nothing.
  Status Close();

 private:
  Native h_ = invalid;
};

// The whole file, or nullopt when it does not exist. Anything but a regular
// file (a folder, a pipe, a device) is refused: a planted pipe must not hang
// the reader.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// The folder part of a path; empty text when the path has none.
std::string ParentDir(const std::string& path);

// Creates the folder and any missing parents (mode 0755 less the umask).
// Folders that exist may be links: the data directory itself may be one its
// administrator made. For folders inside the data directory use MakeDirsBelow.
Status MakeDirs(const std::string& path);

// Creates each folder of `sub` ("tenants/shop") below `base` (new ones with
// mode 0755 exactly, whatever the umask), refusing a link
// (a junction on Windows) at any of them with ErrUnsafePath, so that a planted
// link cannot move what the service writes there elsewhere, and on Linux a
// folder of another user (one a desktop user made in advance). `base` itself is
// created with MakeDirs. Returns the full path.
Result<std::string> MakeDirsBelow(const std::string& base, std::string_view sub);

// The permission bits of the regular file at the path (Linux); nothing for a
// link, a missing file, and on Windows.
std::optional<unsigned> RegularFileMode(const std::string& path);

// The step of WriteFileAtomic that failed, a detail of its error. The error's
// message is "create temp file in <dir>: ", "write <temp>: " or "rename <temp>: "
// before the cause; callers with texts of their own put them in front of the
// cause (Unwrap) instead.
enum class WriteStep { create, write, rename };
struct WriteFailure {
  WriteStep step = WriteStep::create;
  std::string tempPath;  // empty when the temporary file could not be created
};
// The failed step, when err comes from WriteFileAtomic.
const WriteFailure* FailedWrite(const Error& err);

// Replaces the file in one piece: readers see the old or the new file, never a
// part of one, and the new content is on disk before it takes the name. The
// temporary file is removed on failure. `mode`: the permission bits of the new
// file (Linux). `tempPattern`: the temporary file's name, "*" its random part;
// empty: "<name>.tmp-*".
Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644,
                       std::string_view tempPattern = {});

// Opens the file for appending, creating it (mode bits on Linux) when missing.
// Refuses a link, anything but a regular file, a file of another user and a
// file with other hard links (ErrUnsafePath).
Result<File> OpenForAppend(const std::string& path, unsigned mode = 0644);
// The same checks, opened for reading and writing, for a lock file (created
// with the mode bits; Windows: closed to other accounts).
Result<File> OpenForLock(const std::string& path, unsigned mode = 0600);
// Opens an existing file for reading without following a link at the path
// (ErrUnsafePath), refusing anything but a regular file.
Result<File> OpenForReadNoFollow(const std::string& path);

}  // namespace tandril::platform
