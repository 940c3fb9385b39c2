#include "transform/digest.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "core/base64.h"

namespace tandril::transform {

namespace {

// Fetching a digest by name is slow; do it once.
const EVP_MD* sha1() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return md;
}
const EVP_MD* sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One context per thread, reused by every digest; a stream opened while another
// is still running on the same thread gets its own.
struct ThreadCtx {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
  bool inUse = false;
};
thread_local ThreadCtx threadCtx;

EVP_MD_CTX* acquire(bool& own) {
  if (!threadCtx.inUse && threadCtx.ctx) {
    threadCtx.inUse = true;
    own = false;
    return threadCtx.ctx.get();
  }
  own = true;
  return EVP_MD_CTX_new();
}

void release(EVP_MD_CTX* ctx, bool own) {
  if (own) {
    EVP_MD_CTX_free(ctx);
  } else {
    threadCtx.inUse = false;
  }
}

// A missing digest or context is a broken OpenSSL installation; hashing on
// without one would store wrong fingerprints.
void check(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

std::string sha1Hex(std::string_view a, std::string_view b) {
  bool own = false;
  EVP_MD_CTX* ctx = acquire(own);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(ctx != nullptr && sha1() != nullptr);
  check(EVP_DigestInit_ex2(ctx, sha1(), nullptr));
  check(EVP_DigestUpdate(ctx, a.data(), a.size()));
  check(EVP_DigestUpdate(ctx, b.data(), b.size()));
  check(EVP_DigestFinal_ex(ctx, md, &len));
  release(ctx, own);
  return HexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

Sha256Stream::Sha256Stream() {
  ctx_ = acquire(ownCtx_);
  check(ctx_ != nullptr && sha256() != nullptr);
  check(EVP_DigestInit_ex2(ctx_, sha256(), nullptr));
}

Sha256Stream::Sha256Stream(std::string* text) : text_(text) {}

Sha256Stream::~Sha256Stream() {
  if (ctx_) release(ctx_, ownCtx_);
}

void Sha256Stream::writeSlow(std::string_view s) {
  flush();
  if (s.size() >= sizeof(buf_)) {
    if (text_) {
      text_->append(s);
    } else {
      check(EVP_DigestUpdate(ctx_, s.data(), s.size()));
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
    check(EVP_DigestUpdate(ctx_, buf_, n_));
  }
  n_ = 0;
}

std::string Sha256Stream::HexDigest() {
  flush();
  if (text_) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx_, md, &len));
  return HexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace tandril::transform
