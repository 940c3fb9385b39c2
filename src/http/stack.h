// The usual transport stack of an API client, outermost first: retry with
// back-off, then the shared token bucket, then the network.
#pragma once

#include <functional>
#include <memory>

#include "core/clock.h"
#include "http/retry_transport.h"
#include "http/token_bucket.h"
#include "http/transport.h"

namespace tandril::http {

struct StackOptions {
  std::shared_ptr<Transport> base;  // empty: DefaultTransport()
  Clock* clock = nullptr;           // empty: the system clock (back-off and bucket)
  Sleeper* sleeper = nullptr;       // empty: real waits
  std::function<double()> random;   // back-off jitter in [0, 1)
  RetryPolicy retry;
};

std::shared_ptr<Transport> NewRetryRateLimitedStack(double requestsPerSecond, int burst, StackOptions opts = {});

}  // namespace tandril::http
