// SHA-1 and SHA-256, fed in pieces: OpenSSL on Linux, the system's CNG (BCrypt)
// on Windows. Cheap to create: the system objects behind it are made once and
// reused, so fingerprints of many orders cost no set-up each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tandril::platform {

enum class DigestKind { Sha1, Sha256 };

class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(std::string_view bytes);
  // The digest's raw bytes (20 or 32). The object is spent afterwards.
  std::string Finish();

 private:
  void* state_ = nullptr;
  bool own_ = false;
};

// The digest of `bytes` as lower-case hexadecimal digits.
std::string DigestHex(DigestKind kind, std::string_view bytes);

}  // namespace tandril::platform
