// Retries transient failures with exponential back-off: transport errors,
// answers of 500 and above, and 429. Every other answer ends the retrying.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "http/transport.h"

namespace tandril::http {

// Detail of the error of an attempt that got a retriable status.
struct RetriableStatusError {
  int status = 0;
};

struct RetryPolicy {
  std::chrono::nanoseconds initialInterval = std::chrono::milliseconds(500);
  double multiplier = 1.5;
  // Each wait is drawn from interval × (1 ± randomization).
  double randomization = 0.5;
  std::chrono::nanoseconds maxInterval = std::chrono::seconds(5);
  int maxAttempts = 5;
  // No attempt starts when the time since the first one plus the wait before it would exceed this.
  std::chrono::nanoseconds maxElapsed = std::chrono::seconds(30);
};

class RetryTransport final : public Transport {
 public:
  // `random` returns values in [0, 1); empty: a per-thread generator.
  RetryTransport(std::shared_ptr<Transport> base, RetryPolicy policy = {}, Clock& clock = SystemClock(),
                 Sleeper& sleeper = RealSleeper(), std::function<double()> random = {});

  // The last answer on success. When attempts run out the last attempt's error
  // ("retriable HTTP 503" for a status); when the context ends, its error.
  // The body factory is called again for every attempt.
  Result<Response> RoundTrip(const Context& ctx, const Request& req) override;

 private:
  std::shared_ptr<Transport> base_;
  RetryPolicy policy_;
  Clock& clock_;
  Sleeper& sleeper_;
  std::function<double()> random_;
};

}  // namespace tandril::http
