// Windows programs made in memory for the release tool's tests: the headers of
// a 64-bit PE with no sections, and optionally a certificate table holding a
// signedData made by a test certificate. Enough for reading the signer; not a
// program anything could run.
#pragma once

#include <cstdint>
#include <string>

#include "update/test_pki.h"

namespace tandril::testing {

inline void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}

inline void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xff);
}

// `signature` empty: an unsigned program.
inline std::string FixturePE(const std::string& signature = "") {
  constexpr size_t peAt = 0x40, optionalAt = peAt + 24, optionalSize = 112 + 16 * 8;
  std::string b(optionalAt + optionalSize, '\0');
  b[0] = 'M', b[1] = 'Z';
  put32(b, 0x3c, peAt);
  b.replace(peAt, 4, std::string("PE\0\0", 4));
  put16(b, peAt + 4, 0x8664);  // x86-64
  put16(b, peAt + 20, optionalSize);
  put16(b, optionalAt, 0x20b);  // PE32+
  put32(b, optionalAt + 108, 16);
  if (!signature.empty()) {
    const size_t at = b.size();  // 8-byte aligned
    std::string entry(8, '\0');
    put32(entry, 0, static_cast<uint32_t>(8 + signature.size()));
    put16(entry, 4, 0x0200);
    put16(entry, 6, 0x0002);
    entry += signature;
    entry.resize((entry.size() + 7) & ~size_t{7}, '\0');
    b += entry;
    put32(b, optionalAt + 112 + 4 * 8, static_cast<uint32_t>(at));
    put32(b, optionalAt + 112 + 4 * 8 + 4, static_cast<uint32_t>(entry.size()));
  }
  return b;
}

// A signedData (DER) over some bytes, made by a code-signing certificate of
// `ca` with the organisation `org` (empty: none).
inline std::string SignedDataBy(TestCA& ca, const std::string& org) {
  KeyAndCert signer = ca.Issue("Release signing", org);
  const std::string content = "authenticode content";
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  CMS_ContentInfo* cms = CMS_sign(signer.cert, signer.key, nullptr, in, CMS_BINARY);
  BIO_free(in);
  if (!cms) throw std::runtime_error("CMS_sign failed");
  unsigned char* der = nullptr;
  const int n = i2d_CMS_ContentInfo(cms, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  return out;
}

}  // namespace tandril::testing
