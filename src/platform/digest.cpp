/*
 * Hashes a whole buffer in one call; SHA-256 gives 64 digits.
 */
#include "platform/digest.h"

#include "core/base64.h"

namespace tandril::platform {

std::string DigestHex(DigestKind kind, std::string_view bytes) {
  Digest d(kind);
  d.Update(bytes);
  return HexLower(d.Finish());
}

}  // namespace tandril::platform
