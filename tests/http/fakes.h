// A clock that only moves when the code under test sleeps, recording each wait.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace tandril::http::testing {

class FakeTime final : public Clock, public Sleeper {
 public:
  std::chrono::system_clock::time_point Now() const override {
    std::lock_guard lk(mu_);
    return now_;
  }
  Status Sleep(const Context& ctx, std::chrono::nanoseconds d) override {
    {
      std::lock_guard lk(mu_);
      waits_.push_back(d);
      if (advance_) now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    if (auto err = ctx.Err()) return std::unexpected(*err);
    return {};
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  // When false, sleeping records the wait but leaves the clock alone.
  void SetAdvanceOnSleep(bool on) {
    std::lock_guard lk(mu_);
    advance_ = on;
  }
  std::vector<std::chrono::nanoseconds> Waits() const {
    std::lock_guard lk(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'700'000'000)};
  std::vector<std::chrono::nanoseconds> waits_;
  bool advance_ = true;
};

}  // namespace tandril::http::testing
