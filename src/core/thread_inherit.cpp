/*
 * Keeps one process-wide capture function under a mutex; CaptureForThread copies it out and calls
 * the copy.
 */
#include "core/thread_inherit.h"

#include <mutex>

namespace tandril {

namespace {

struct registry {
  std::mutex mu;
  std::function<ThreadWrapper()> capture;
};

registry& reg() {
  static registry r;
  return r;
}

}  // namespace

void SetThreadInheritance(std::function<ThreadWrapper()> capture) {
  std::lock_guard lk(reg().mu);
  reg().capture = std::move(capture);
}

ThreadWrapper CaptureForThread() {
  std::function<ThreadWrapper()> capture;
  {
    // Held just for the copy, so a capture that registers another one does not deadlock.
    std::lock_guard lk(reg().mu);
    capture = reg().capture;
  }
  if (capture) return capture();
  return [](const std::function<void()>& body) { body(); };
}

}  // namespace tandril
