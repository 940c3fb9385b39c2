/*
 * Turns the manifest on the update host into the one release to install, if there is one.
 * FetchManifest checks the URL, downloads the text and hands it to ParseManifest, which is strict
 * about form: one malformed entry fails the whole manifest. SelectRelease then judges content and
 * merely skips entries that are unusable, not newer or meant for another channel. The version
 * helpers at the end are also used when version directories are created and swept.
 */
#include "update/manifest.h"

#include <fmt/format.h>

#include "core/json_read.h"
#include "core/text.h"
#include "http/curl_transport.h"
#include "update/json_time.h"
#include "update/semver.h"

namespace tandril::update {

namespace {

bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Problems with a field are collected in the reader and come out of Done(), so `r` may be used
// only when the returned status is a success.
Status readRelease(const jsonread::json& obj, Release& r) {
  jsonread::Reader rd(obj, "release");
  rd.Str("version", r.version);
  rd.Bool("prerelease", r.prerelease);
  rd.Str("notes", r.notes);
  // A missing or null time leaves publishedAt unset and is no error.
  if (const auto* v = rd.Raw("publishedAt"); v && !v->is_null()) {
    if (!v->is_string()) {
      rd.Failf(fmt::format("field publishedAt: expected time text, got {}", v->type_name()));
    } else if (auto t = ParseJSONTime(v->get<std::string>()); !t) {
      rd.Failf(fmt::format("field publishedAt: {}", t.error().Message()));
    } else {
      r.publishedAt = *t;
    }
  }
  // Without an installer object the asset stays empty, and usable() later rejects the release
  // because an empty digest is not 64 digits long.
  if (const auto* inst = rd.Object("installer")) {
    jsonread::Reader ir(*inst, "installer");
    ir.Str("url", r.installer.url);
    ir.Str("sha256", r.installer.sha256);
    ir.Int("size", r.installer.size);
    if (auto st = ir.Done(); !st) return st;
  }
  return rd.Done();
}

}  // namespace

bool Release::usable(const HostPolicy& policy) const {
  return RequireSecureURL(installer.url, policy) && RequireAllowedHost(installer.url, policy) &&
         isHex64(installer.sha256) && ParseSemVer(version).has_value();
}

Result<std::vector<Release>> ParseManifest(std::string_view bytes) {
  auto doc = jsonread::Parse(bytes);
  if (!doc) return FailWrap(doc.error(), "parse manifest");
  jsonread::Reader rd(*doc, "manifest");
  std::vector<Release> releases;
  if (const auto* list = rd.Array("releases")) {
    for (const auto& item : *list) {
      Release r;
      if (auto st = readRelease(item, r); !st) return FailWrap(st.error(), "parse manifest");
      releases.push_back(std::move(r));
    }
  }
  if (auto st = rd.Done(); !st) return FailWrap(st.error(), "parse manifest");
  return releases;
}

Result<std::vector<Release>> FetchManifest(const Context& ctx, const HostClient& client, std::string_view base) {
  auto url = JoinURLPath(base, ManifestFileName);
  if (!url) return FailWrap(url.error(), fmt::format("build manifest url from {}", Quote(base)));
  // The redirect rule does not cover the first request, so the manifest URL is checked before it
  // is sent.
  if (auto st = RequireSecureURL(*url, client.Policy()); !st) return std::unexpected(st.error());
  if (auto st = RequireAllowedHost(*url, client.Policy()); !st) return std::unexpected(st.error());

  http::Request req;
  req.url = *url;
  req.maxBodyBytes = MaxManifestBytes;  // a longer body is cut here and then fails to decode
  auto res = client.Do(ctx, std::move(req));
  if (!res) {
    if (As<http::BodyReadError>(res.error())) return FailWrap(res.error(), fmt::format("read {}", *url));
    return FailWrap(res.error(), fmt::format("fetch {}", *url));
  }
  if (res->status != 200) return Fail(fmt::format("fetch {}: HTTP {}", *url, res->status));
  return ParseManifest(res->body);
}

// " Beta " is trimmed and folded to "beta" and gives false; an empty or unknown channel gives
// true.
bool isStable(std::string_view channel) {
  std::string c(TrimSpace(channel));
  for (auto& ch : c)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return c != "beta";
}

// With 1.3.0 running and usable releases 1.3.0, 1.5.0-rc.1 and 1.4.0, the stable channel gets
// 1.4.0 and the beta channel 1.5.0-rc.1.
std::optional<Release> SelectRelease(const std::vector<Release>& releases, std::string_view current,
                                     std::string_view channel, const HostPolicy& policy) {
  auto cur = ParseSemVer(current);
  if (!cur) return std::nullopt;
  const bool stable = isStable(channel);
  const Release* best = nullptr;
  SemVer bestVersion;
  for (const auto& r : releases) {
    if (!r.usable(policy)) continue;
    // Dereferencing `v` is valid because usable() has already parsed this same text.
    auto v = ParseSemVer(r.version);
    if (CompareSemVer(*v, *cur) <= 0) continue;
    // Either sign is enough: the manifest's flag or a pre-release part in the version itself.
    if (stable && (r.prerelease || !v->prerelease.empty())) continue;
    if (best && CompareSemVer(*v, bestVersion) <= 0) continue;
    best = &r;
    bestVersion = *v;
  }
  if (!best) return std::nullopt;
  Release out = *best;
  // The canonical text names the version directory and is compared as a string with the published
  // record, so different spellings of one version must not get through.
  out.version = bestVersion.Canonical();
  return out;
}

// Look at the second value first: {false, false} means "not comparable", not "older".
std::pair<bool, bool> CompareVersions(std::string_view candidate, std::string_view current) {
  auto a = ParseSemVer(candidate), b = ParseSemVer(current);
  if (!a || !b) return {false, false};
  return {CompareSemVer(*a, *b) > 0, true};
}

// The colon is excluded because on Windows it introduces a drive or a named stream, so "C:1.2"
// would not be a plain directory name.
bool ValidVersionSegment(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return text.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace tandril::update
