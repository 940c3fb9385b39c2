// At most one instance of a window per user: the tray, the setup wizard and the
// settings window each take a named lock and step aside when another holds it.
// Windows: a mutex in the logon session's namespace (Local\). Linux: an
// exclusive lock on a file in the user's runtime folder.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/error.h"

namespace tandril::platform {

// Holds the lock until released or destroyed; the process's end releases it too.
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(std::function<void()> release) : release_(std::move(release)) {}
  InstanceLock(InstanceLock&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
  InstanceLock& operator=(InstanceLock&& o) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { Release(); }
  void Release();

 private:
  std::function<void()> release_;
};

struct SingleInstance {
  InstanceLock lock;
  // False when another instance holds the name (then no error), or when the
  // name is unusable (with the error).
  bool first = true;
  // Set when the lock could not be taken for another reason: the caller goes
  // on without it (first stays true).
  std::optional<Error> error;
};

SingleInstance AcquireSingleInstance(const std::string& name);

}  // namespace tandril::platform
