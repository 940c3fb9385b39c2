#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/single_instance.h"

namespace tandril::platform {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The user's runtime folder; without XDG_RUNTIME_DIR a folder of the user's own
// in the temporary directory, which must be a real folder owned by the user and
// closed to others (another user could have made it first).
Result<std::string> runtimeDir() {
  if (auto xdg = GetEnv("XDG_RUNTIME_DIR"); !xdg.empty() && xdg[0] == '/') return xdg;
  std::string tmp = GetEnv("TMPDIR");
  if (tmp.empty() || tmp[0] != '/') tmp = "/tmp";
  std::string dir = JoinPath(tmp, "tandril-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(NewOsError("mkdir " + dir + ": " + std::strerror(errno), errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Fail(NewOsError("stat " + dir + ": " + std::strerror(errno), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Fail(dir + " is not a private folder of this user");
  return dir;
}

}  // namespace

SingleInstance AcquireSingleInstance(const std::string& name) {
  SingleInstance out;
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    out.first = false;
    out.error = Error("lock name " + quoted(name) + ": not usable as a file name");
    return out;
  }
  auto dir = runtimeDir();
  if (!dir) {
    out.error = Wrap(dir.error(), "create lock " + quoted(name));
    return out;
  }
  auto lock = FileLock::TryAcquire(JoinPath(*dir, name + ".lock"));
  if (!lock) {
    if (Is(lock.error(), ErrLockHeld()))
      out.first = false;
    else
      out.error = Wrap(lock.error(), "create lock " + quoted(name));
    return out;
  }
  auto held = std::make_shared<FileLock>(std::move(*lock));
  out.lock = InstanceLock([held] { held->Release(); });
  return out;
}

}  // namespace tandril::platform
