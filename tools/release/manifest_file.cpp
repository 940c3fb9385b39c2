#include "release/manifest_file.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "update/json_time.h"
#include "update/semver.h"

namespace tandril::release {

namespace {

nlohmann::ordered_json toJSON(const update::Release& r) {
  nlohmann::ordered_json j;
  j["version"] = r.version;
  j["prerelease"] = r.prerelease;
  // An absent time decodes as unset; writing the unset text would say the same at more length.
  if (r.publishedAt) j["publishedAt"] = update::FormatJSONTime(r.publishedAt);
  j["notes"] = r.notes;
  j["installer"] = {{"url", r.installer.url}, {"sha256", r.installer.sha256}, {"size", r.installer.size}};
  return j;
}

}  // namespace

Result<std::string> AddRelease(std::string_view existing, const update::Release& release,
                               const update::HostPolicy& hosts) {
  auto added = update::ParseSemVer(release.version);
  if (!added) return Fail(fmt::format("version {} is not a semantic version", Quote(release.version)));

  std::vector<update::Release> releases;
  nlohmann::ordered_json doc = {{"releases", nlohmann::ordered_json::array()}};
  if (!TrimSpace(existing).empty()) {
    auto parsed = update::ParseManifest(existing);
    if (!parsed) return FailWrap(parsed.error(), "the existing manifest");
    releases = std::move(*parsed);
    // Kept as written, with keys this program does not know.
    doc = nlohmann::ordered_json::parse(existing, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Fail("the existing manifest is not a JSON object");
    if (!doc.contains("releases") || doc["releases"].is_null()) doc["releases"] = nlohmann::ordered_json::array();
  }
  for (const auto& r : releases) {
    auto v = update::ParseSemVer(r.version);
    // Build metadata takes no part in precedence: 1.2.0+a and 1.2.0+b are equal.
    if (v && update::CompareSemVer(*v, *added) == 0)
      return Fail(fmt::format("the manifest lists version {} already (as {})", release.version, Quote(r.version)));
  }
  doc["releases"].push_back(toJSON(release));
  std::string text;
  try {
    text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  } catch (const nlohmann::json::exception&) {
    return Fail("the release notes are not UTF-8 text");
  }
  if (static_cast<int64_t>(text.size()) > update::MaxManifestBytes)
    return Fail(fmt::format("the manifest would have {} bytes: the service reads at most {}", text.size(),
                            update::MaxManifestBytes));

  // What the service will read back: the new release, usable as written.
  auto back = update::ParseManifest(text);
  if (!back) return FailWrap(back.error(), "the written manifest");
  if (back->size() != releases.size() + 1 || !back->back().usable(hosts))
    return Fail("the written manifest does not hold the release as the service would use it");
  return text;
}

}  // namespace tandril::release
