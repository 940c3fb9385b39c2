// A byte-range lock far past the end of the file: Windows locks are mandatory,
// so the locked byte is one nobody reads, and the process id written at the
// start stays readable. Windows drops the lock when the holder dies.
#include <windows.h>

#include <string>

#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

namespace {

constexpr DWORD lockOffsetHigh = 0x100;  // 1 TiB

bool tryLock(HANDLE h, DWORD flags, DWORD& err) {
  OVERLAPPED at{};
  at.OffsetHigh = lockOffsetHigh;
  if (LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  err = GetLastError();
  return false;
}

void unlock(HANDLE h) {
  OVERLAPPED at{};
  at.OffsetHigh = lockOffsetHigh;
  UnlockFileEx(h, 0, 1, 0, &at);
}

Error lockError(const std::string& path, DWORD err) { return Wrap(WindowsError(err), "lock " + path); }

}  // namespace

void FileLock::Release() {
  if (handle_ != invalid) {
    unlock(static_cast<HANDLE>(handle_));
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = invalid;
  }
}

Result<FileLock> FileLock::TryAcquire(const std::string& path) {
  // A link planted at the name must not make the service truncate another file.
  auto file = OpenForLock(path);
  if (!file) return Fail(file.error());
  HANDLE h = file->Handle();
  DWORD err = 0;
  if (!tryLock(h, LOCKFILE_EXCLUSIVE_LOCK, err)) {
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return Fail(Wrap(ErrLockHeld(), path));
    return Fail(lockError(path, err));
  }
  // The holder's process id helps an operator find it.
  std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(h)) (void)file->Write(pid);
  FileLock l;
  l.handle_ = file->Release();
  return l;
}

Result<bool> IsFileLocked(const std::string& path) {
  auto wide = Utf8ToUtf16(path);
  if (!wide) return Fail(wide.error());
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    return Fail(Wrap(WindowsError(err), "open " + path));
  }
  bool locked = false;
  DWORD err = 0;
  if (tryLock(h, 0, err)) {
    unlock(h);
  } else if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) {
    locked = true;
  } else {
    CloseHandle(h);
    return Fail(lockError(path, err));
  }
  CloseHandle(h);
  return locked;
}

}  // namespace tandril::platform
