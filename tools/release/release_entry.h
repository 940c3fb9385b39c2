// One release of the manifest made from a built installer, refused when the
// service would not install it: the rules are the service's own (src/update).
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/time.h"
#include "update/manifest.h"
#include "update/url_rules.h"

namespace tandril::release {

struct ReleaseInput {
  std::string installerPath;
  std::string version;
  std::string channel;  // "stable" or "beta"
  std::string url;      // where the update host will serve the installer
  std::string notes;
  std::optional<Time> publishedAt;
};

// The release with the installer's SHA-256 and size, its version canonical and
// "prerelease" set on the beta channel. URLs are judged by `hosts` (the build's
// allowlist and loopback allowance by default), the signer by the build's
// expected publisher, as the service built from this tree judges them.
Result<update::Release> MakeRelease(const ReleaseInput& in,
                                    const update::HostPolicy& hosts = update::HostPolicy::Build());

}  // namespace tandril::release
