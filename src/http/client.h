// An HTTP client over a transport: an overall time limit per request (every
// attempt and the reading of the body) and errors that name the request.
#pragma once

#include <chrono>
#include <memory>

#include "http/transport.h"

namespace tandril::http {

class Client {
 public:
  // timeout <= 0: no limit beyond the caller's context.
  Client(std::shared_ptr<Transport> transport, std::chrono::nanoseconds timeout)
      : transport_(std::move(transport)), timeout_(timeout) {}

  // A transport failure comes back as `Get "url": cause` with the cause inspectable.
  Result<Response> Do(const Context& ctx, const Request& req) const;

  const std::shared_ptr<http::Transport>& Base() const { return transport_; }
  std::chrono::nanoseconds Timeout() const { return timeout_; }

 private:
  std::shared_ptr<http::Transport> transport_;
  std::chrono::nanoseconds timeout_;
};

// The operation word of a request error: "Get", "Post", ...
std::string OpName(std::string_view method);

}  // namespace tandril::http
