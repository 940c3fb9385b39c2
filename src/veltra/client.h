// The Veltra order API client: pushes batches of orders and checks the
// connection. One per tenant; safe for use by several tasks at once (copies
// share the transport stack and so the token bucket).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "http/client.h"
#include "http/stack.h"
#include "http/transport.h"
#include "veltra/errors.h"
#include "veltra/order.h"
#include "veltra/push_response.h"

namespace tandril::veltra {

// Paths below the base URL.
inline constexpr std::string_view pushPath = "/07.2025/orders/json?failedOrderIds=true";
inline constexpr std::string_view validatePath = "/07.2025/orders/validate";

class Client {
 public:
  // Seams for tests; the defaults are the real network, clock and waits.
  using Options = http::APIClientOptions;

  // `cfg.BearerToken` is the clear token. Paths are appended to `cfg.BaseURL`
  // as given, except that trailing "/" are dropped: "https://host/" would
  // otherwise give "https://host//07.2025/...", which servers answer 404, and a
  // connection test counts 404 as reachable. The bucket refills
  // `requestsPerSecond` tokens a second up to `burst`, starting full.
  Client(const config::VeltraConfig& cfg, double requestsPerSecond, int burst, Options opts);

  const std::string& BaseURL() const { return baseURL_; }

  // Sends one batch. Success means Veltra accepted the whole batch. When it
  // accepted only part of it (HTTP 207 or 400) the error carries the answer:
  // As<PartialSuccessError>(err)->Response, whose Outcome(orders) tells which
  // orders were refused and why. Is(err, ErrVeltraUnauthorized()) when the token
  // was refused. Any other error leaves the batch's fate unknown.
  Result<PushResponse> PushOrders(const Context& ctx, const std::vector<OrderV2>& orders) const;

  // Checks URL and token without sending data: success when the server answers
  // below 500 without refusing the token.
  Status TestConnection(const Context& ctx) const;

 private:
  http::Request newRequest(std::string_view path, std::string body) const;

  std::string baseURL_;
  std::string token_;
  http::Client httpClient_;
};

// The client of a tenant (rateLimit.veltraRequestsPerSecond and veltraBurst) or
// of the settings window's connection test (5 and 5).
Client NewClient(const config::VeltraConfig& cfg, double requestsPerSecond, int burst);

// The error of an unexpected answer: "<operation>: HTTP <status>: <detail>",
// wrapping ErrVeltraUnauthorized for 401 and 403. The detail is the error
// envelope's "error", else the first 2048 bytes of the body, trimmed.
Error describeFailure(const http::Response& answer, std::string_view operation);

}  // namespace tandril::veltra
