#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "core/errno_error.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"

namespace tandril::platform {

// The rest of an open file, errors naming `path`.
Result<std::string> ReadToEnd(File& f, const std::string& path);

namespace {

// "open /x/status.json: is a symbolic link", in the form of the system's errors.
Error unsafe(std::string_view op, std::string_view path, std::string_view why) {
  return Error::WrapWithMessage(fmt::format("{} {}: {}", op, path, why), ErrUnsafePath());
}

// The checks of a file the service appends to or locks: the descriptor was
// opened without following a link, so fstat sees the file itself.
Status checkOwnRegularFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(unsafe("open", path, "is not a regular file"));
  if (st.st_uid != ::geteuid()) return Fail(unsafe("open", path, "belongs to another user"));
  // A hard link to a system file would pass the other checks (when the system
  // lets users make one).
  if (st.st_nlink != 1) return Fail(unsafe("open", path, "has other hard links"));
  return {};
}

Result<File> openChecked(const std::string& path, int flags, unsigned mode) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(unsafe("open", path, "is a symbolic link"));
    // A folder, or a pipe without a reader.
    if (errno == EISDIR || errno == ENXIO) return Fail(unsafe("open", path, "is not a regular file"));
    return Fail(ErrnoError("open", path, errno));
  }
  File f(fd);
  if (auto st = checkOwnRegularFile(fd, path); !st) return Fail(st.error());
  // Opened non-blocking only so that a planted pipe could not hang the open.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return Fail(ErrnoError("fcntl", path, errno));
  return f;
}

}  // namespace

std::optional<unsigned> RegularFileMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

void syncDir(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Status File::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(h_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status File::Sync() {
  if (::fsync(h_) != 0) return Fail(ErrnoError(errno));
  return {};
}

Result<int64_t> File::Size() const {
  struct stat st {};
  if (::fstat(h_, &st) != 0) return Fail(ErrnoError(errno));
  return static_cast<int64_t>(st.st_size);
}

Result<size_t> File::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(h_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(ErrnoError(errno));
  }
}

Status File::SetMode(unsigned mode) {
  if (::fchmod(h_, static_cast<mode_t>(mode)) != 0) return Fail(ErrnoError(errno));
  return {};
}

Status File::Close() {
  if (h_ == invalid) return {};
  int fd = h_;
  h_ = invalid;
  if (::close(fd) != 0) return Fail(ErrnoError(errno));
  return {};
}

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(ErrnoError("open", path, errno));
  }
  File f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(ErrnoError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(unsafe("read", path, "is not a regular file"));
  auto content = ReadToEnd(f, path);
  if (!content) return Fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

Status MakeDirs(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return {};
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError("mkdir", p, ENOTDIR));
  }
  std::string parent = ParentDir(p);
  if (!parent.empty() && parent != p) {
    if (auto st2 = MakeDirs(parent); !st2) return st2;
  }
  if (::mkdir(p.c_str(), 0755) != 0) {
    int code = errno;
    // Someone else may have created it in the meantime.
    if (code == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(ErrnoError("mkdir", p, code));
  }
  return {};
}

Status makeRealDir(const std::string& path) {
  struct stat st {};
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return Fail(unsafe("mkdir", path, "is a symbolic link"));
      if (!S_ISDIR(st.st_mode)) return Fail(ErrnoError("mkdir", path, ENOTDIR));
      // A folder a desktop user made in advance is theirs to swap the files in.
      if (st.st_uid != ::geteuid()) return Fail(unsafe("mkdir", path, "belongs to another user"));
      return {};
    }
    if (errno != ENOENT) return Fail(ErrnoError("stat", path, errno));
    if (::mkdir(path.c_str(), 0755) == 0) {
      // 0755 whatever the umask: the desktop user reads the installers and status files below.
      int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return Fail(ErrnoError("open", path, errno));
      File dir(fd);
      if (auto st = dir.SetMode(0755); !st)
        return Fail(ErrnoError("chmod", path, OsErrorCode(st.error()).value_or(EIO)));
      return {};
    }
    // Created by someone else in the meantime: look again at what it is.
    if (errno != EEXIST) return Fail(ErrnoError("mkdir", path, errno));
  }
  return Fail(ErrnoError("mkdir", path, EEXIST));
}

Result<File> OpenForAppend(const std::string& path, unsigned mode) {
  return openChecked(path, O_WRONLY | O_APPEND | O_CREAT, mode);
}

Result<File> OpenForLock(const std::string& path, unsigned mode) { return openChecked(path, O_RDWR | O_CREAT, mode); }

Result<File> OpenForReadNoFollow(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(unsafe("open", path, "is a symbolic link"));
    return Fail(ErrnoError("open", path, errno));
  }
  File f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(ErrnoError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(unsafe("open", path, "is not a regular file"));
  return f;
}

}  // namespace tandril::platform
