// Which URLs the updater may fetch: only https (plain http to a loopback host in
// a development build), only hosts on the allowlist; for the manifest, every
// redirect and every installer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tandril::update {

struct HostPolicy {
  std::vector<std::string> allowedHosts;
  // Development builds: plain http to a loopback host, and loopback hosts in general.
  bool allowLoopback = false;

  // The build's settings: BuildAllowedHosts() and the loopback allowance.
  static const HostPolicy& Build();
};

// https, or http to a loopback host when the policy allows loopback.
Status RequireSecureURL(std::string_view raw, const HostPolicy& policy = HostPolicy::Build());
// The host (without port) is on the allowlist, or is a loopback host that the policy allows.
Status RequireAllowedHost(std::string_view raw, const HostPolicy& policy = HostPolicy::Build());
// "localhost" or an IP literal in 127.0.0.0/8 or ::1; never a name that merely resolves there.
bool isLoopbackHost(std::string_view host);

// The URL with `element` appended to its path after exactly one "/".
Result<std::string> JoinURLPath(std::string_view base, std::string_view element);
// The URL with `suffix` appended to its path as it stands (query and fragment kept after it).
Result<std::string> AppendToURLPath(std::string_view url, std::string_view suffix);

}  // namespace tandril::update
