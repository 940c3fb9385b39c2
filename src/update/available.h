// update.json: the verified update the service publishes for the interactive
// processes, in the machine-wide data directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"

namespace tandril::update {

struct Available {
  std::string version;             // canonical version text
  std::optional<Time> detectedAt;  // first publication of this version here (UTC)
  std::string notes;
  std::string installerPath;
  std::string sha256;  // as written in the manifest
  bool verified = false;
};

// The one installer path a record of `version` may name:
// dataDir/updates/<version>/tandril-setup.exe.
std::string ExpectedInstallerPath(const std::string& dataDir, std::string_view version);

// Nothing when the file is missing, unreadable, undecodable or has no version,
// and when it names any installer but the expected one: the update prompt
// starts that file with administrator rights, and a desktop user could have
// written the record before the service did.
std::optional<Available> LoadAvailable(const std::string& dataDir);
// The record in update.json's text.
Result<Available> ParseAvailable(std::string_view text);
// Replaces update.json atomically; a record of the same version keeps its first detectedAt.
Status SaveAvailable(const std::string& dataDir, Available a);
// A missing file is success.
Status ClearAvailable(const std::string& dataDir);

}  // namespace tandril::update
