/*
 * Computes a file's SHA-256 digest as a content stamp. A missing file gives an empty string, while
 * an existing but empty file still goes through the digest.
 */
#include "config/config.h"
#include "core/base64.h"
#include "platform/digest.h"
#include "platform/file_io.h"

namespace tandril::config {

Result<std::string> FileStamp(const std::string& path) {
  auto data = platform::ReadFileIfExists(path);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::string();
  return platform::DigestHex(platform::DigestKind::Sha256, **data);
}

}  // namespace tandril::config
