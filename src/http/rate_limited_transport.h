// Throttles every attempt that reaches the network through a shared token bucket.
#pragma once

#include <memory>

#include "http/token_bucket.h"
#include "http/transport.h"

namespace tandril::http {

class RateLimitedTransport final : public Transport {
 public:
  RateLimitedTransport(std::shared_ptr<Transport> base, std::shared_ptr<TokenBucket> limiter)
      : base_(std::move(base)), limiter_(std::move(limiter)) {}

  // Waits for a token first; a cancellation during the wait is the result.
  Result<Response> RoundTrip(const Context& ctx, const Request& req) override;

  const std::shared_ptr<TokenBucket>& Limiter() const { return limiter_; }

 private:
  std::shared_ptr<Transport> base_;
  std::shared_ptr<TokenBucket> limiter_;
};

}  // namespace tandril::http
