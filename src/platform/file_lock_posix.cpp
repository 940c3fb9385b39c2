#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/file_io.h"
#include "platform/file_lock.h"

namespace tandril::platform {

void FileLock::Release() {
  if (handle_ != invalid) {
    flock(handle_, LOCK_UN);
    close(handle_);
    handle_ = invalid;
  }
}

namespace {

// Only this account may open the file: flock takes any descriptor, so an
// account that could read the file could hold a shared lock on it for good and
// keep the service out. 0600 also tightens a file an older version left 0644.
constexpr unsigned lockFileMode = 0600;

Result<File> openLockFile(const std::string& path) {
  auto file = OpenForLock(path, lockFileMode);
  // A link, pipe or file another account put under the name before the first
  // start (the data directory takes the desktop group's files) is not ours to
  // lock: the name is, so what is there goes and the file is made anew.
  if (!file && Is(file.error(), ErrUnsafePath()) && (::unlink(path.c_str()) == 0 || errno == ENOENT))
    file = OpenForLock(path, lockFileMode);
  if (!file) return file;
  if (auto st = file->SetMode(lockFileMode); !st) return Fail(Wrap(st.error(), "chmod " + path));
  return file;
}

// Whether /proc/locks, which every account may read, lists a lock on the file:
// the way for accounts that cannot open it. The kernel names the file by its
// device (hexadecimal major:minor) and inode number.
Result<bool> listedInProcLocks(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(NewOsError("stat " + path + ": " + std::strerror(errno), errno));
  }
  auto text = ReadFileIfExists("/proc/locks");
  if (!text) return Fail(text.error());
  if (!*text) return Fail("lock " + path + ": /proc/locks is missing");
  std::istringstream lines(**text);
  for (std::string line; std::getline(lines, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952850 0 EOF", waiters with "->" after the number.
    std::istringstream fields(line);
    std::string id, kind, mode, access, pid, file;
    fields >> id >> kind;
    if (kind == "->") fields >> kind;
    fields >> mode >> access >> pid >> file;
    unsigned major = 0, minor = 0;
    uintmax_t ino = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%ju", &major, &minor, &ino) != 3) continue;
    if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && ino == st.st_ino) return true;
  }
  return false;
}

}  // namespace

Result<FileLock> FileLock::TryAcquire(const std::string& path) {
  // A link planted at the name must not make the service truncate another file.
  auto file = openLockFile(path);
  if (!file) return Fail(file.error());
  const int fd = file->Handle();
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e == EWOULDBLOCK) return Fail(Wrap(ErrLockHeld(), path));
    return Fail(NewOsError("lock " + path + ": " + std::strerror(e), e));
  }
  // The holder's process id helps an operator find it.
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
  FileLock l;
  l.handle_ = fd;
  (void)file->Release();
  return l;
}

Result<bool> IsFileLocked(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    if (errno == EACCES) return listedInProcLocks(path);  // the lock of another account
    return Fail(NewOsError("open " + path + ": " + std::strerror(errno), errno));
  }
  bool locked = false;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    int e = errno;
    if (e != EWOULDBLOCK) {
      close(fd);
      return Fail(NewOsError("lock " + path + ": " + std::strerror(e), e));
    }
    locked = true;
  } else {
    flock(fd, LOCK_UN);
  }
  close(fd);
  return locked;
}

}  // namespace tandril::platform
