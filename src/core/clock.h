// Clock and sleeper seams: code that waits or reads the time takes these so that
// tests can run back-off and poll periods without waiting for them.
#pragma once

#include <chrono>

#include "core/context.h"

namespace tandril {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for d or until ctx ends (then returns its error).
  virtual Status Sleep(const Context& ctx, std::chrono::nanoseconds d) = 0;
};

// The real ones.
Clock& SystemClock();
Sleeper& RealSleeper();

}  // namespace tandril
