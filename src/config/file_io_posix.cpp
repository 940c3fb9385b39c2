/*
 * Reads and replaces the settings file through direct system calls, so that errors can carry
 * errno. A replacement runs in a fixed order: resolve a link, create a temporary file beside the
 * target, set its mode, write, flush, close and rename. A failure up to the rename removes the
 * temporary file and leaves the old contents in place. ReplaceFile creates no folders, so MakeDirs
 * has to come first when the parent may be missing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "config/file_io.h"

namespace tandril::config {

namespace {

// "open /x: permission denied", errno kept as the OS error number.
Error osError(std::string_view op, std::string_view path, int code) {
  std::string text = std::strerror(code);
  // The cast matters because tolower is undefined for a negative char other than EOF.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return NewOsError(fmt::format("{} {}: {}", op, path, text), code);
}

std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937 rng{std::random_device{}()};
  // The process id separates processes and the counter separates calls within one; the random part
  // avoids leftovers from an earlier process with the same id. A third call in process 812 could
  // give .tmp-812-2-0f3a91c4.
  return fmt::format(".tmp-{}-{}-{:08x}", ::getpid(), counter.fetch_add(1), rng());
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError("write", path, errno));
    }
    // write may take less than it was offered: after 4096 of 10000 bytes, the loop goes on with
    // the remaining 5904.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as missing; a file that exists but may not be opened stays an error.
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(osError("open", path, errno));
  }
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int code = errno;
      ::close(fd);
      return Fail(osError("read", path, code));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

std::string ParentDir(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return "";
  // For "/config.yaml" the folder is the root; empty text would mean that the path has no folder
  // part.
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

Status MakeDirs(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return {};
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(osError("mkdir", p, ENOTDIR));
  }
  std::string parent = ParentDir(p);
  // Recursion climbs to the nearest existing folder, then creates downwards: with only "a"
  // present, "a/b/c" makes "a/b" first. The root is its own parent, hence the second test.
  if (!parent.empty() && parent != p) {
    if (auto st2 = MakeDirs(parent); !st2) return st2;
  }
  if (::mkdir(p.c_str(), 0755) != 0) {
    int code = errno;
    // Someone else may have created it in the meantime.
    if (code == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(osError("mkdir", p, code));
  }
  return {};
}

Status ReplaceFile(const std::string& path, std::string_view data) {
  // Write through a symbolic link rather than replace the link itself.
  std::string target = path;
  struct stat lst {};
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  mode_t mode = 0644;
  struct stat old {};
  // The mask drops the file type bits and keeps the permissions: 0100600 becomes 0600.
  if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = target + uniqueSuffix();
    // O_EXCL refuses a name already in use, so EEXIST just leads to another suffix, for up to 16
    // attempts.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return Fail(osError("open", path, errno));
  }
  if (fd < 0) return Fail(osError("open", path, EEXIST));

  // Callers build the error from errno before this runs, so close and unlink cannot disturb it.
  auto abandon = [&](Error err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(err));
  };
  if (mode != 0644 && ::fchmod(fd, mode) != 0) return abandon(osError("chmod", path, errno));
  if (auto st = writeAll(fd, data, path); !st) return abandon(st.error());
  // Flushed before the rename, or a crash could leave the target's name on a file whose data never
  // reached the disk.
  if (::fsync(fd) != 0) return abandon(osError("sync", path, errno));
  // abandon is not used from here on: the descriptor must not be closed twice, as its number may
  // already belong to another file.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return Fail(osError("close", path, code));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return Fail(osError("rename", path, code));
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  std::string dir = ParentDir(target);
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace tandril::config
