// Registration of this program as an app with an on-premise JTL-Wawi API: send a
// request with a chosen challenge code, wait until a Wawi user accepts it in
// Admin > App-Registrierung, then fetch the API key, which JTL-Wawi hands out
// exactly once. Plain HTTP: no rate limit, no retries, 30 s per request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "http/client.h"
#include "http/transport.h"
#include "jtl/registration_messages.h"

namespace tandril::jtl {

inline constexpr int MaxRegistrationAttempts = 5;
inline constexpr int MaxConsecutivePollFailures = 40;
inline constexpr std::chrono::hours PendingRegistrationTTL{24};

// The app id and display name of the n-th instance: the base for attempt 1,
// then "base-n" and "base (n)".
std::string InstanceAppID(std::string_view base, int attempt);
std::string InstanceDisplayName(std::string_view base, int attempt);

// What a status request found.
struct RegistrationPoll {
  int64_t Status = 0;  // RegistrationPending, RegistrationRejected, RegistrationAccepted or other
  std::string APIKey;  // empty unless handed out
};

// The app id a new instance was registered under, and its registration request.
struct InstanceRegistration {
  std::string AppID;
  std::string RegistrationID;
};

// Used by one task at a time.
class Registrar {
 public:
  struct Options {
    std::shared_ptr<http::Transport> transport;  // empty: the process-wide curl transport
    std::chrono::nanoseconds requestTimeout = std::chrono::seconds(30);
    Sleeper* sleeper = nullptr;  // the waits between status polls; empty: real waits
    // Resuming a request sent earlier: `legacy` when it went to the legacy route.
    bool legacy = false;
    // The route of the resumed request is not known for sure (a pending file of
    // an older build does not say): a versioned status route that answers 404
    // is asked once more on the legacy route, which stays in use when it knows
    // the request.
    bool findRoute = false;
  };

  // `baseURL` gets a trailing "/" unless it has one.
  Registrar(std::string_view baseURL, std::string challengeCode);
  Registrar(std::string_view baseURL, std::string challengeCode, Options opts);

  const std::string& BaseURL() const { return baseURL_; }
  // Whether the legacy route ("authentication", api-version 2.0) is in use; set
  // for good after the versioned route was not found.
  bool Legacy() const { return legacy_; }

  // Sends the request and returns its registration id; falls back to the legacy
  // route once when the versioned one answers 404.
  Result<std::string> Register(const Context& ctx, const AppRegistrationRequest& req);
  // Register under InstanceAppID/InstanceDisplayName for attempts 1...5, moving on
  // while the app id is taken.
  Result<InstanceRegistration> RegisterNewInstance(const Context& ctx, const AppRegistrationRequest& req);
  // One status request.
  Result<RegistrationPoll> Status(const Context& ctx, std::string_view registrationID);
  // Whether the API answers at all, before a registration is sent.
  tandril::Status Preflight(const Context& ctx);
  // Polls the status every `interval` (the first poll at once) until the request
  // is accepted (the API key), rejected, definitively failed, 40 polls in a row
  // failed, or `timeout` ran out. `onPoll(attempt)` runs after each poll.
  Result<std::string> Await(const Context& ctx, std::string_view registrationID, std::chrono::nanoseconds interval,
                            std::chrono::nanoseconds timeout, const std::function<void(int attempt)>& onPoll = nullptr);

 private:
  Result<std::string> registerOnce(const Context& ctx, const AppRegistrationRequest& req);
  // One status request; `httpStatus` receives the answer's status (0 without one).
  Result<RegistrationPoll> statusOnce(const Context& ctx, std::string_view registrationID, int& httpStatus);
  std::string endpoint() const;
  http::Request newRequest(std::string method, std::string url) const;

  std::string baseURL_;
  std::string challengeCode_;
  http::Client httpClient_;
  Sleeper* sleeper_;
  bool legacy_ = false;
  bool findRoute_ = false;
};

Registrar NewRegistrar(std::string_view baseURL, std::string challengeCode);

// The request needs no further waiting: no error, or rejected, consumed, app id
// taken, or no API licence. Transport failures, timeouts and cancellations leave
// it unsettled.
bool RegistrationSettled(const std::optional<Error>& err);
bool RegistrationSettled(const Error& err);
// Polling cannot succeed any more: consumed, no licence, cancelled or timed out.
bool isDefinitiveRegistrationError(const Error& err);
// The status request did not get an answer.
bool isTransportError(const Error& err);

}  // namespace tandril::jtl
