// OpenSSL digests, fetched once per process, with one reusable context per
// thread (a digest started while another is open on the same thread gets its own).
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "platform/digest.h"

namespace tandril::platform {

namespace {

// Fetching a digest by name is slow; do it once.
const EVP_MD* algorithm(DigestKind kind) {
  static EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return kind == DigestKind::Sha1 ? sha1 : sha256;
}

struct ctxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct threadCtx {
  std::unique_ptr<EVP_MD_CTX, ctxFree> ctx{EVP_MD_CTX_new()};
  bool inUse = false;
};
thread_local threadCtx perThread;

// A missing digest or context is a broken OpenSSL installation; hashing on
// without one would store wrong fingerprints.
void check(int ok) {
  if (ok != 1) std::abort();
}

EVP_MD_CTX* ctxOf(void* state) { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

Digest::Digest(DigestKind kind) {
  if (!perThread.inUse && perThread.ctx) {
    perThread.inUse = true;
    state_ = perThread.ctx.get();
  } else {
    own_ = true;
    state_ = EVP_MD_CTX_new();
  }
  check(state_ != nullptr && algorithm(kind) != nullptr);
  check(EVP_DigestInit_ex2(ctxOf(state_), algorithm(kind), nullptr));
}

Digest::~Digest() {
  if (own_) {
    EVP_MD_CTX_free(ctxOf(state_));
  } else {
    perThread.inUse = false;
  }
}

void Digest::Update(std::string_view bytes) { check(EVP_DigestUpdate(ctxOf(state_), bytes.data(), bytes.size())); }

std::string Digest::Finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctxOf(state_), md, &len));
  return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace tandril::platform
