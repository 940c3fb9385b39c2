#include "http/token_bucket.h"

#include <algorithm>
#include <cmath>

namespace tandril::http {

TokenBucket::TokenBucket(double rate, int burst, Clock& clock, Sleeper& sleeper)
    : rate_(rate),
      burst_(std::max(burst, 1)),
      unlimited_(!(rate > 0) || std::isinf(rate)),
      clock_(clock),
      sleeper_(sleeper),
      tokens_(burst_),
      last_(clock.Now()) {}

Status TokenBucket::Wait(const Context& ctx) {
  if (auto err = ctx.Err()) return std::unexpected(*err);
  if (unlimited_) return {};
  std::chrono::nanoseconds wait{0};
  {
    std::lock_guard lk(mu_);
    auto now = clock_.Now();
    // A clock stepped backwards refills nothing.
    if (now > last_) {
      double secs = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min<double>(burst_, tokens_ + secs * rate_);
    }
    last_ = now;
    tokens_ -= 1;
    // Waiters queue up behind each other: each reserves its token now and
    // waits for the time the bucket needs to pay the debt off.
    if (tokens_ < 0) wait = std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(-tokens_ / rate_ * 1e9)));
  }
  if (wait.count() == 0) return {};
  if (auto st = sleeper_.Sleep(ctx, wait); !st) {
    std::lock_guard lk(mu_);
    tokens_ = std::min<double>(burst_, tokens_ + 1);
    return st;
  }
  return {};
}

}  // namespace tandril::http
