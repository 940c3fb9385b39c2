// A token bucket shared by every request of one API client.
#pragma once

#include <chrono>
#include <mutex>

#include "core/clock.h"
#include "core/context.h"

namespace tandril::http {

class TokenBucket {
 public:
  // `rate` tokens per second flow into a bucket holding at most `burst`; it
  // starts full. A rate of zero, below zero or infinite means no limit at all:
  // a bucket that never refills would block its client for ever. A burst below
  // one is taken as one, so that the bucket can ever hand out a token.
  TokenBucket(double rate, int burst, Clock& clock = SystemClock(), Sleeper& sleeper = RealSleeper());

  // Takes one token, waiting until one is there. Ends early with the context's
  // error when it ends first; the token reserved for the wait is given back.
  Status Wait(const Context& ctx);

  bool Unlimited() const { return unlimited_; }
  double Rate() const { return rate_; }
  int Burst() const { return burst_; }

 private:
  const double rate_;
  const int burst_;
  const bool unlimited_;
  Clock& clock_;
  Sleeper& sleeper_;
  std::mutex mu_;
  double tokens_;
  std::chrono::system_clock::time_point last_;
};

}  // namespace tandril::http
