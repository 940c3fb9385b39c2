/*
 * Takes a token before each attempt, so a failed wait sends nothing.
 */
#include "http/rate_limited_transport.h"

namespace tandril::http {

Result<Response> RateLimitedTransport::RoundTrip(const Context& ctx, const Request& req) {
  if (auto st = limiter_->Wait(ctx); !st) return std::unexpected(st.error());
  return base_->RoundTrip(ctx, req);
}

}  // namespace tandril::http
