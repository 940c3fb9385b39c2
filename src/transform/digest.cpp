/*
 * Hashes text in one go with SHA-1, or piece by piece with SHA-256 through a fixed buffer. The
 * stream has either a digest or a text target, chosen by the constructor, and flush and writeSlow
 * branch on which one it is.
 */
#include "transform/digest.h"

#include "core/base64.h"

namespace tandril::transform {

std::string sha1Hex(std::string_view a, std::string_view b) {
  platform::Digest d(platform::DigestKind::Sha1);
  d.Update(a);
  d.Update(b);
  return HexLower(d.Finish());
}

Sha256Stream::Sha256Stream() { digest_.emplace(platform::DigestKind::Sha256); }

Sha256Stream::Sha256Stream(std::string* text) : text_(text) {}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::writeSlow(std::string_view s) {
  // Buffered bytes must go out before the new ones, or the order of the stream would change.
  flush();
  if (s.size() >= sizeof(buf_)) {
    if (text_) {
      text_->append(s);
    } else {
      digest_->Update(s);
    }
    return;
  }
  s.copy(buf_, s.size());
  n_ = s.size();
}

void Sha256Stream::flush() {
  if (n_ == 0) return;
  if (text_) {
    text_->append(buf_, n_);
  } else {
    digest_->Update(std::string_view(buf_, n_));
  }
  n_ = 0;
}

std::string Sha256Stream::HexDigest() {
  // The last bytes may still sit in the buffer, so a text target is complete only after this call
  // as well.
  flush();
  if (text_) return {};
  return HexLower(digest_->Finish());
}

}  // namespace tandril::transform
