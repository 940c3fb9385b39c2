/*
 * Sends requests to the update host and applies the URL rules to every redirect target; the first
 * URL is left to the caller to check.
 */
#include "update/host_client.h"

namespace tandril::update {

Status CheckRedirect(const std::string& target, int requestsSoFar, const HostPolicy& policy) {
  if (requestsSoFar >= MaxRedirectChain) return Fail("too many redirects");
  if (auto st = RequireSecureURL(target, policy); !st) return st;
  return RequireAllowedHost(target, policy);
}

HostClient::HostClient(std::shared_ptr<http::Transport> transport, HostPolicy policy, std::chrono::nanoseconds timeout)
    : client_(std::move(transport), timeout), policy_(std::move(policy)) {}

Result<http::Response> HostClient::Do(const Context& ctx, http::Request req) const {
  // Replaces any redirect check the caller has set. The policy is copied into the callback, which
  // therefore does not depend on this object.
  req.checkRedirect = [policy = policy_](const std::string& url, int requestsSoFar) {
    return CheckRedirect(url, requestsSoFar, policy);
  };
  return client_.Do(ctx, req);
}

}  // namespace tandril::update
