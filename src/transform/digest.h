// SHA-1 of two texts, and a buffered SHA-256 stream for fingerprints.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/digest.h"

namespace tandril::transform {

// SHA-1 of `a` immediately followed by `b`, as 40 lower-case hex digits.
std::string sha1Hex(std::string_view a, std::string_view b);

// Feeds bytes into SHA-256 through a small buffer, so that a fingerprint is
// hashed in one pass without its whole text. Built with a text target instead,
// it collects exactly the bytes that would have been hashed.
class Sha256Stream {
 public:
  Sha256Stream();
  explicit Sha256Stream(std::string* text);
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Write(std::string_view s) {
    if (s.size() > sizeof(buf_) - n_) return writeSlow(s);
    s.copy(buf_ + n_, s.size());
    n_ += s.size();
  }
  void Put(char c) {
    if (n_ == sizeof(buf_)) flush();
    buf_[n_++] = c;
  }
  // Finishes the hash: 64 lower-case hex digits, or the empty text for a text target.
  std::string HexDigest();

 private:
  void writeSlow(std::string_view s);
  void flush();

  std::optional<platform::Digest> digest_;
  std::string* text_ = nullptr;
  size_t n_ = 0;
  char buf_[1024];
};

}  // namespace tandril::transform
