// Clocks and sleepers that never wait: back-off periods pass at once.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace tandril::testing {

// A clock that only moves when told to or when the code under test sleeps;
// every wait is recorded.
class FakeTime final : public Clock, public Sleeper {
 public:
  explicit FakeTime(std::chrono::system_clock::time_point start =
                        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)))
      : now_(start) {}

  std::chrono::system_clock::time_point Now() const override;
  // Records the wait, moves the clock (unless switched off), and fails when ctx is done.
  Status Sleep(const Context& ctx, std::chrono::nanoseconds d) override;
  void Advance(std::chrono::nanoseconds d);
  void Set(std::chrono::system_clock::time_point t);
  // When false, sleeping records the wait but leaves the clock alone.
  void SetAdvanceOnSleep(bool on);
  std::vector<std::chrono::nanoseconds> Waits() const;

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::nanoseconds> waits_;
  bool advance_ = true;
};

// Returns at once; fails only when ctx is done.
class InstantSleeper final : public Sleeper {
 public:
  Status Sleep(const Context& ctx, std::chrono::nanoseconds) override;
};

}  // namespace tandril::testing
