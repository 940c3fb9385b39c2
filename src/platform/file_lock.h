// An exclusive lock on a file, held for the life of the value. The service holds
// one in its data directory so that two services never run on one store, and so
// that other processes can tell a running service from a stopped one.
#pragma once

#include <string>

#include "core/error.h"

namespace tandril::platform {

// The lock is held by another process.
const Error& ErrLockHeld();

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Takes the lock without waiting; ErrLockHeld when another process has it.
  static Result<FileLock> TryAcquire(const std::string& path);
  void Release();
  bool Held() const { return handle_ != invalid; }

 private:
#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle invalid = nullptr;
#else
  using Handle = int;
  static constexpr Handle invalid = -1;
#endif
  Handle handle_ = invalid;
};

// Whether some process holds the lock on `path` (false when the file is missing).
Result<bool> IsFileLocked(const std::string& path);

}  // namespace tandril::platform
