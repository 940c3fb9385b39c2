/*
 * Supplies the real clock and a sleeper that waits through the context, so a sleep ends early with
 * the context's error. Function-local statics give one shared instance of each, built on first
 * use.
 */
#include "core/clock.h"

namespace tandril {

namespace {
class systemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
};
class realSleeper final : public Sleeper {
 public:
  Status Sleep(const Context& ctx, std::chrono::nanoseconds d) override {
    return ctx.Sleep(std::chrono::duration_cast<Context::Clock::duration>(d));
  }
};
}  // namespace

Clock& SystemClock() {
  static systemClock c;
  return c;
}
Sleeper& RealSleeper() {
  static realSleeper s;
  return s;
}

}  // namespace tandril
