// The usual transport stack of an API client, outermost first: retry with
// back-off, then the shared token bucket, then the network.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "http/client.h"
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

// The seams of an API client (JTL-Wawi, Veltra); the defaults are the real
// network, clock and waits.
struct APIClientOptions {
  std::shared_ptr<Transport> base;  // under the rate limiter; empty: the shared curl transport
  Clock* clock = nullptr;           // token bucket and back-off
  Sleeper* sleeper = nullptr;       // token bucket and back-off waits
  std::function<double()> random;   // back-off jitter in [0, 1)
  std::chrono::nanoseconds requestTimeout = std::chrono::seconds(60);  // every attempt and the body
};

// An API client's HTTP client: the stack above with the per-request time limit.
Client NewAPIClient(double requestsPerSecond, int burst, APIClientOptions opts);

}  // namespace tandril::http
