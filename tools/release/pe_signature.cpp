#include "release/pe_signature.h"

#include <fmt/format.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>

namespace tandril::release {

namespace {

constexpr uint16_t pe32Magic = 0x10b;
constexpr uint16_t pe32PlusMagic = 0x20b;
constexpr uint16_t certRevision2 = 0x0200;
constexpr uint16_t certTypePkcsSignedData = 0x0002;
constexpr int securityDirectory = 4;
constexpr size_t winCertificateHeader = 8;

// Little-endian reads that fail instead of running past the end.
bool read16(std::string_view b, size_t at, uint16_t& out) {
  if (at > b.size() || b.size() - at < 2) return false;
  out = static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
  return true;
}

bool read32(std::string_view b, size_t at, uint32_t& out) {
  if (at > b.size() || b.size() - at < 4) return false;
  out = 0;
  for (int i = 3; i >= 0; --i) out = out << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return true;
}

}  // namespace

Result<std::string> EmbeddedSignature(std::string_view pe) {
  if (pe.size() < 0x40 || pe.substr(0, 2) != "MZ") return Fail("not a Windows program (no MZ header)");
  uint32_t peOffset = 0;
  if (!read32(pe, 0x3c, peOffset) || peOffset > pe.size() || pe.substr(peOffset, 4) != std::string_view("PE\0\0", 4))
    return Fail("not a Windows program (no PE header)");
  const size_t coff = peOffset + 4;
  const size_t optional = coff + 20;
  uint16_t optionalSize = 0, magic = 0;
  if (!read16(pe, coff + 16, optionalSize) || !read16(pe, optional, magic)) return Fail("truncated PE header");
  // The data directories follow the fixed part of the optional header, which
  // is 16 bytes longer in a 64-bit program.
  size_t directories = 0;
  if (magic == pe32Magic) {
    directories = optional + 96;
  } else if (magic == pe32PlusMagic) {
    directories = optional + 112;
  } else {
    return Fail(fmt::format("unknown PE optional header magic {:#x}", magic));
  }
  uint32_t count = 0;
  if (!read32(pe, directories - 4, count) || directories + 8 * (securityDirectory + 1) > optional + optionalSize ||
      count <= securityDirectory)
    return Fail("the program has no certificate table: it is not signed");
  // Unlike the other directories, the certificate table's address is a file offset.
  uint32_t tableOffset = 0, tableSize = 0;
  if (!read32(pe, directories + 8 * securityDirectory, tableOffset) ||
      !read32(pe, directories + 8 * securityDirectory + 4, tableSize))
    return Fail("truncated PE header");
  if (tableOffset == 0 || tableSize == 0) return Fail("the program has no certificate table: it is not signed");
  if (tableOffset > pe.size() || pe.size() - tableOffset < tableSize)
    return Fail("the certificate table lies beyond the end of the file");

  size_t at = tableOffset;
  const size_t end = static_cast<size_t>(tableOffset) + tableSize;
  while (end - at >= winCertificateHeader) {
    uint32_t length = 0;
    uint16_t revision = 0, type = 0;
    (void)read32(pe, at, length);  // in range: checked by the loop condition
    (void)read16(pe, at + 4, revision);
    (void)read16(pe, at + 6, type);
    if (length < winCertificateHeader || length > end - at) return Fail("malformed certificate table entry");
    if (revision == certRevision2 && type == certTypePkcsSignedData)
      return std::string(pe.substr(at + winCertificateHeader, length - winCertificateHeader));
    at += (length + 7) & ~size_t{7};  // entries are 8-byte aligned
  }
  return Fail("the certificate table holds no Authenticode signature");
}

Result<std::string> SignerOrganisationOf(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), PKCS7_free);
  if (!p7 || !PKCS7_type_is_signed(p7.get())) return Fail("the signature is not PKCS#7 signedData");
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) < 1) return Fail("the signature has no signer");
  // The signer is named by issuer and serial number among the certificates carried.
  PKCS7_ISSUER_AND_SERIAL* ias = sk_PKCS7_SIGNER_INFO_value(infos, 0)->issuer_and_serial;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  X509* signer = ias && certs ? X509_find_by_issuer_and_serial(certs, ias->issuer, ias->serial) : nullptr;
  if (!signer) return Fail("the signature does not carry its signer's certificate");
  X509_NAME* subject = X509_get_subject_name(signer);
  const int idx = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  if (idx < 0) return Fail("signer certificate carries no organisation name");
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx)));
  if (n < 0) return Fail("signer certificate's organisation name is not text");
  std::string org(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  if (org.empty()) return Fail("signer certificate carries no organisation name");
  return org;
}

}  // namespace tandril::release
