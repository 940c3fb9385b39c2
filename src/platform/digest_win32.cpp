// CNG digests: the algorithm providers are opened once per process; each digest
// has its own hash object (BCrypt allocates its memory).
#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

#include "platform/digest.h"

namespace tandril::platform {

namespace {

// A provider that cannot be opened is a broken system; hashing on without one
// would store wrong fingerprints.
void check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) std::abort();
}

BCRYPT_ALG_HANDLE provider(DigestKind kind) {
  static BCRYPT_ALG_HANDLE sha1 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    check(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0));
    return h;
  }();
  static BCRYPT_ALG_HANDLE sha256 = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    check(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    return h;
  }();
  return kind == DigestKind::Sha1 ? sha1 : sha256;
}

}  // namespace

Digest::Digest(DigestKind kind) {
  BCRYPT_HASH_HANDLE h = nullptr;
  check(BCryptCreateHash(provider(kind), &h, nullptr, 0, nullptr, 0, 0));
  state_ = h;
  own_ = true;
}

Digest::~Digest() {
  if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Digest::Update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB at once.
  while (!bytes.empty()) {
    ULONG n = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
    check(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_),
                         reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0));
    bytes.remove_prefix(n);
  }
}

std::string Digest::Finish() {
  auto h = static_cast<BCRYPT_HASH_HANDLE>(state_);
  DWORD len = 0;
  ULONG got = 0;
  check(BCryptGetProperty(h, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&len), sizeof(len), &got, 0));
  std::string out(len, '\0');
  check(BCryptFinishHash(h, reinterpret_cast<PUCHAR>(out.data()), len, 0));
  return out;
}

}  // namespace tandril::platform
