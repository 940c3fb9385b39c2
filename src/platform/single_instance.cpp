/*
 * Gives up a held instance lock by running its callback once.
 */
#include "platform/single_instance.h"

namespace tandril::platform {

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    Release();
    release_ = std::exchange(o.release_, nullptr);
  }
  return *this;
}

void InstanceLock::Release() {
  // Emptied before the call, so a repeated Release() does nothing.
  if (auto r = std::exchange(release_, nullptr)) r();
}

}  // namespace tandril::platform
