// Download of a selected release's installer into its version directory, with
// the size, SHA-256 and read-back checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "update/host_client.h"
#include "update/manifest.h"

namespace tandril::update {

inline constexpr int64_t MaxInstallerBytes = 209715200;  // 200 MiB
inline constexpr int64_t MaxSignatureBytes = 1 << 20;
inline constexpr std::string_view InstallerFileName = "tandril-setup.exe";

// The version directory and the installer path of a release below the updates directory.
std::string VersionDir(const std::string& updatesDir, std::string_view version);
std::string InstallerPath(const std::string& updatesDir, std::string_view version);

// Downloads the installer (and, where signatures are detached, its signature
// file) into updatesDir/<version>/ and returns the installer's path once its
// size and SHA-256 match the release. No installer is left under its final name
// on failure, except an earlier one of the same version when the new download
// fails before its checksum is known. A download that reaches `cap` bytes is
// refused (the cap is a parameter for tests only).
Result<std::string> DownloadAndVerify(const Context& ctx, const HostClient& client, const std::string& updatesDir,
                                      const Release& release, int64_t cap = MaxInstallerBytes);

// The file's SHA-256 equals `sha256` ignoring case.
Status VerifyFile(const std::string& path, std::string_view sha256);

}  // namespace tandril::update
