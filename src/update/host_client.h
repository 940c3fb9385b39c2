// The client of the update host: an overall limit per request, and redirects
// followed only to URLs that pass both URL rules, at most 10 requests a chain.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http/client.h"
#include "http/transport.h"
#include "update/url_rules.h"

namespace tandril::update {

inline constexpr std::chrono::seconds DefaultRequestTimeout{300};
inline constexpr int MaxRedirectChain = 10;

// The redirect rule: "too many redirects" once the chain holds 10 requests,
// otherwise the target must pass RequireSecureURL and RequireAllowedHost.
Status CheckRedirect(const std::string& target, int requestsSoFar, const HostPolicy& policy);

class HostClient {
 public:
  HostClient(std::shared_ptr<http::Transport> transport, HostPolicy policy = HostPolicy::Build(),
             std::chrono::nanoseconds timeout = DefaultRequestTimeout);

  // Sends the request with the redirect rule in place. A transport failure comes
  // back as `Get "url": cause` with the cause inspectable.
  Result<http::Response> Do(const Context& ctx, http::Request req) const;
  const HostPolicy& Policy() const { return policy_; }

 private:
  http::Client client_;
  HostPolicy policy_;
};

}  // namespace tandril::update
