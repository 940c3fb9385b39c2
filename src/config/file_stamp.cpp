#include <openssl/evp.h>

#include "config/config.h"
#include "core/base64.h"
#include "platform/file_io.h"

namespace tandril::config {

Result<std::string> FileStamp(const std::string& path) {
  auto data = platform::ReadFileIfExists(path);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest((*data)->data(), (*data)->size(), digest, &len, EVP_sha256(), nullptr) != 1)
    return Fail("sha-256 of the config file failed");
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace tandril::config
