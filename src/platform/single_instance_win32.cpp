/*
 * Claims a name for this process by creating a named mutex; what counts is whether the mutex
 * already exists, and nobody ever waits on it. A rival holder gives first = false without an
 * error, while a name that cannot be used or a failed creation sets error.
 */
#include <windows.h>

#include "platform/single_instance.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

SingleInstance AcquireSingleInstance(const std::string& name) {
  SingleInstance out;
  // Local\ is the logon session's namespace: each signed-in user has their own instance.
  const std::string full = "Local\\" + name;
  auto wide = Utf8ToUtf16(full);
  // CreateMutexW reads up to the first NUL, so "a\0b" would claim the name "a".
  if (!wide || full.find('\0') != std::string::npos) {
    out.first = false;
    out.error = wide ? Error("mutex name " + quoted(full) + ": contains a NUL character")
                     : Wrap(wide.error(), "mutex name " + quoted(full));
    return out;
  }
  HANDLE h = CreateMutexW(nullptr, FALSE, wide->c_str());
  // Read at once: a successful call also reports an existing mutex through this value, and a later
  // API call could overwrite it.
  DWORD err = GetLastError();
  if (h && err == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    out.first = false;
    return out;
  }
  if (!h) {
    out.error = Wrap(WindowsError(err), "create mutex " + quoted(full));
    return out;
  }
  // The name stays taken for as long as a handle to the mutex is open, so closing is left to the
  // lock.
  out.lock = InstanceLock([h] { CloseHandle(h); });
  return out;
}

}  // namespace tandril::platform
