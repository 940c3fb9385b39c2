#include "update/available.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "datadir/layout.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"
#include "update/download.h"
#include "update/json_time.h"

namespace tandril::update {

using platform::RemoveIfExists;

Result<Available> ParseAvailable(std::string_view text) {
  auto doc = jsonread::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  Available a;
  jsonread::Reader rd(*doc, "update state");
  rd.Str("version", a.version);
  std::string detected;
  rd.Str("detectedAt", detected);
  rd.Str("notes", a.notes);
  rd.Str("installerPath", a.installerPath);
  rd.Str("sha256", a.sha256);
  rd.Bool("verified", a.verified);
  if (auto st = rd.Done(); !st) return std::unexpected(st.error());
  if (!detected.empty()) {
    auto t = ParseJSONTime(detected);
    if (!t) return std::unexpected(t.error());
    a.detectedAt = *t;
  } else if (rd.Raw("detectedAt") && !rd.Raw("detectedAt")->is_null()) {
    return Fail("update state: field detectedAt: empty time text");
  }
  return a;
}

std::string ExpectedInstallerPath(const std::string& dataDir, std::string_view version) {
  return InstallerPath(platform::JoinPath(dataDir, datadir::updatesDirName), version);
}

std::optional<Available> LoadAvailable(const std::string& dataDir) {
  auto text = platform::ReadFileIfExists(platform::JoinPath(dataDir, datadir::availableUpdateFileName));
  if (!text || !*text) return std::nullopt;
  auto a = ParseAvailable(**text);
  if (!a || a->version.empty()) return std::nullopt;
  if (!ValidVersionSegment(a->version) || a->installerPath != ExpectedInstallerPath(dataDir, a->version))
    return std::nullopt;
  return std::move(*a);
}

Status SaveAvailable(const std::string& dataDir, Available a) {
  // Only a record this installation could have written hands on its first detection.
  if (auto prev = LoadAvailable(dataDir); prev && prev->version == a.version && prev->detectedAt)
    a.detectedAt = prev->detectedAt;
  nlohmann::ordered_json j;
  j["version"] = a.version;
  j["detectedAt"] = FormatJSONTime(a.detectedAt);
  j["notes"] = a.notes;
  j["installerPath"] = a.installerPath;
  j["sha256"] = a.sha256;
  j["verified"] = a.verified;
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Readable by the tray and the update prompt, which run as the desktop user.
  return platform::WriteFileAtomic(platform::JoinPath(dataDir, datadir::availableUpdateFileName), text, 0644,
                                   "update-*.json");
}

Status ClearAvailable(const std::string& dataDir) {
  return RemoveIfExists(platform::JoinPath(dataDir, datadir::availableUpdateFileName));
}

}  // namespace tandril::update
