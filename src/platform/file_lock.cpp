// What the lock is on every system: taking and releasing it is the system's own
// (file_lock_posix.cpp, file_lock_win32.cpp).
#include "platform/file_lock.h"

namespace tandril::platform {

const Error& ErrLockHeld() {
  static const Error e("lock is held by another process");
  return e;
}

FileLock::FileLock(FileLock&& o) noexcept : handle_(o.handle_) { o.handle_ = invalid; }

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    Release();
    handle_ = o.handle_;
    o.handle_ = invalid;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

}  // namespace tandril::platform
