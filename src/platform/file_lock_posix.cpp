#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

Result<FileLock> FileLock::TryAcquire(const std::string& path) {
  // A link planted at the name must not make the service truncate another file.
  auto file = OpenForLock(path);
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
