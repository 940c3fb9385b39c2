/*
 * Polls a condition about every 5 ms against the steady clock, which wall-clock changes don't
 * affect.
 */
#include "support/wait_for.h"

#include <thread>

namespace tandril::testing {

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    // One last check catches a condition that came true after the loop's own test.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tandril::testing
