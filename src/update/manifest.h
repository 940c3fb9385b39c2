// The release manifest on the update host and the choice of the newest release
// this installation may install.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "update/host_client.h"
#include "update/url_rules.h"

namespace tandril::update {

inline constexpr int64_t MaxManifestBytes = 1 << 20;
inline constexpr std::string_view ManifestFileName = "manifest.json";

struct Asset {
  std::string url;
  std::string sha256;  // 64 hexadecimal digits, either case
  int64_t size = 0;    // 0 or less: unknown
};

struct Release {
  std::string version;
  bool prerelease = false;
  std::optional<Time> publishedAt;
  std::string notes;
  Asset installer;

  // The installer URL passes both URL rules, its SHA-256 is 64 hexadecimal
  // digits and the version parses. The size is not looked at.
  bool usable(const HostPolicy& policy = HostPolicy::Build()) const;
};

// GET base + "/manifest.json" (at most 1 MiB of it) and parse it.
Result<std::vector<Release>> FetchManifest(const Context& ctx, const HostClient& client, std::string_view base);
Result<std::vector<Release>> ParseManifest(std::string_view bytes);

// The newest usable release above `current` for the channel (pre-releases on the
// beta channel only; the first listed among equals), with its version replaced
// by the canonical text. Nothing when `current` does not parse.
std::optional<Release> SelectRelease(const std::vector<Release>& releases, std::string_view current,
                                     std::string_view channel, const HostPolicy& policy = HostPolicy::Build());

// Every channel but "beta" (trimmed, any case) is the stable channel.
bool isStable(std::string_view channel);

// (candidate is newer, both parsed).
std::pair<bool, bool> CompareVersions(std::string_view candidate, std::string_view current);

// A version text that may name a directory: not empty, "." or "..", and free of "/", "\" and ":".
bool ValidVersionSegment(std::string_view text);

}  // namespace tandril::update
