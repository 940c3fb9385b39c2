// A byte-range lock far past the end of the file: Windows locks are mandatory,
// so the locked byte is one nobody reads, and the process id written at the
// start stays readable. Windows drops the lock when the holder dies.
//
// Every signed-in user may read the data directory, and any handle that reads
// can hold a shared lock on the byte and keep the service out. So the lock file
// gets its own protected DACL: full access for Local System, Administrators
// and the holder's account, nothing for anyone else. Other accounts then learn
// the service's state from the service manager instead.
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <string>
#include <vector>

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

// The DACL above, set through the open handle (which has WRITE_DAC).
Status closeToOthers(HANDLE h, const std::string& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Fail(lockError(path, GetLastError()));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size ? size : 1);
  const bool gotUser = GetTokenInformation(token, TokenUser, user.data(), size, &size);
  const DWORD userErr = GetLastError();
  CloseHandle(token);
  if (!gotUser) return Fail(lockError(path, userErr));

  BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system, adminsSize = sizeof admins;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize))
    return Fail(lockError(path, GetLastError()));
  PSID sids[] = {system, admins, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid};

  DWORD aclSize = sizeof(ACL);
  for (PSID sid : sids) aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  std::vector<BYTE> buf(aclSize);
  auto* acl = reinterpret_cast<PACL>(buf.data());
  if (!InitializeAcl(acl, aclSize, ACL_REVISION)) return Fail(lockError(path, GetLastError()));
  for (PSID sid : sids)
    if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) return Fail(lockError(path, GetLastError()));
  const DWORD err = SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl, nullptr);
  if (err != ERROR_SUCCESS) return Fail(lockError(path, err));
  return {};
}

// Opens the lock file for this account alone. A file another account made
// under the name before the first start cannot be opened with WRITE_DAC: the
// name is the service's, so that file goes and the lock file is made anew.
Result<File> openLockFile(const std::string& path) {
  auto file = OpenForLock(path);
  if (!file &&
      (Is(file.error(), ErrUnsafePath()) || OsErrorCode(file.error()) == static_cast<int>(ERROR_ACCESS_DENIED))) {
    auto wide = Utf8ToUtf16(path);
    if (wide && DeleteFileW(wide->c_str())) file = OpenForLock(path);
  }
  if (!file) return file;
  if (auto st = closeToOthers(file->Handle(), path); !st) return Fail(st.error());
  return file;
}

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
  auto file = openLockFile(path);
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
