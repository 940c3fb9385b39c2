// Windows programs made in memory for the release tool's tests: the headers of
// a 64-bit PE with no sections, and optionally a certificate table holding a
// signedData made by a test certificate. Enough for reading the signer; not a
// program anything could run.
#pragma once

#include <cstdint>
#include <string>

#include <openssl/pkcs7.h>

#include <stdexcept>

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

// An Authenticode signedData (DER) for `pe` as FixturePE() lays it out, made by
// a code-signing certificate of `ca` with the organisation `org` (empty: none):
// SpcIndirectDataContent holding the SHA-256 of the file without its checksum,
// its certificate table entry and the table, signed as Authenticode signs it.
inline std::string AuthenticodeFor(const std::string& pe, TestCA& ca, const std::string& org) {
  constexpr size_t optionalAt = 0x40 + 24, securityEntry = optionalAt + 112 + 4 * 8;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, pe.data(), optionalAt + 64);
  EVP_DigestUpdate(ctx, pe.data() + optionalAt + 68, securityEntry - (optionalAt + 68));
  EVP_DigestUpdate(ctx, pe.data() + securityEntry + 8, pe.size() - (securityEntry + 8));
  unsigned char digest[32];
  EVP_DigestFinal_ex(ctx, digest, nullptr);
  EVP_MD_CTX_free(ctx);

  // SEQUENCE { SEQUENCE { OID spcPEImageData, SEQUENCE {} }, SEQUENCE { SEQUENCE { OID sha256, NULL }, OCTET STRING } }
  const std::string peImageData = "\x06\x0a\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x0f";
  const std::string sha256Oid = "\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01";
  auto tlv = [](char tag, const std::string& body) { return std::string(1, tag) + char(body.size()) + body; };
  const std::string body = tlv(0x30, peImageData + tlv(0x30, "")) +
                           tlv(0x30, tlv(0x30, sha256Oid + std::string("\x05\x00", 2)) +
                                         tlv(0x04, std::string(reinterpret_cast<char*>(digest), 32)));
  const std::string indirect = tlv(0x30, body);

  KeyAndCert signer = ca.Issue("Release signing", org);
  ASN1_OBJECT* spcIndirectData = OBJ_txt2obj("1.3.6.1.4.1.311.2.1.4", 1);
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, signer.cert, signer.key, EVP_sha256());
  PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_dup(spcIndirectData));
  PKCS7_add_certificate(p7, signer.cert);
  PKCS7_content_new(p7, NID_pkcs7_data);
  BIO* bio = PKCS7_dataInit(p7, nullptr);
  BIO_write(bio, body.data(), static_cast<int>(body.size()));
  (void)BIO_flush(bio);
  if (PKCS7_dataFinal(p7, bio) != 1) throw std::runtime_error("PKCS7_dataFinal failed");
  BIO_free_all(bio);
  // The content becomes SpcIndirectDataContent itself, as Authenticode carries it.
  PKCS7* content = PKCS7_new();
  content->type = spcIndirectData;
  ASN1_STRING* seq = ASN1_STRING_new();
  ASN1_STRING_set(seq, indirect.data(), static_cast<int>(indirect.size()));
  content->d.other = ASN1_TYPE_new();
  ASN1_TYPE_set(content->d.other, V_ASN1_SEQUENCE, seq);
  PKCS7_set_content(p7, content);

  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  PKCS7_free(p7);
  return out;
}

// FixturePE() signed by a code-signing certificate of `ca` with the organisation `org`.
inline std::string SignedPE(TestCA& ca, const std::string& org) {
  // The digest leaves out the table and its entry: the unsigned layout digests the same.
  return FixturePE(AuthenticodeFor(FixturePE(), ca, org));
}

}  // namespace tandril::testing
