/*
 * Assembles the transports from the inside out, filling unset options with the real clock, waits
 * and network. Retry sits outside the limiter, so each repeated attempt pays for its own token.
 */
#include "http/stack.h"

#include "http/curl_transport.h"
#include "http/rate_limited_transport.h"

namespace tandril::http {

std::shared_ptr<Transport> NewRetryRateLimitedStack(double requestsPerSecond, int burst, StackOptions opts) {
  // A supplied clock or sleeper is held by reference and must outlive the stack.
  Clock& clock = opts.clock ? *opts.clock : SystemClock();
  Sleeper& sleeper = opts.sleeper ? *opts.sleeper : RealSleeper();
  auto base = opts.base ? opts.base : DefaultTransport();
  // Each call makes a new bucket, so separate stacks do not share a limit.
  auto limiter = std::make_shared<TokenBucket>(requestsPerSecond, burst, clock, sleeper);
  auto limited = std::make_shared<RateLimitedTransport>(std::move(base), std::move(limiter));
  return std::make_shared<RetryTransport>(std::move(limited), opts.retry, clock, sleeper, std::move(opts.random));
}

Client NewAPIClient(double requestsPerSecond, int burst, APIClientOptions opts) {
  // The time limit wraps the whole stack, so token waits and back-off count against it.
  return Client(NewRetryRateLimitedStack(requestsPerSecond, burst,
                                         StackOptions{.base = std::move(opts.base),
                                                      .clock = opts.clock,
                                                      .sleeper = opts.sleeper,
                                                      .random = std::move(opts.random),
                                                      .retry = {}}),
                opts.requestTimeout);
}

}  // namespace tandril::http
