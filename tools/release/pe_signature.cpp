/*
 * Finds the certificate table of a Windows program, takes the PKCS#7 signature out of it, checks
 * it against the file and reads the signer's organisation. layoutOf turns the headers into file
 * offsets, which both the table walk and the digest calculation use. SignerOrganisationOf sees
 * only the signature bytes and verifies nothing, so its answer says something about a file only
 * after VerifyEmbeddedDigest has accepted that file.
 */
#include "release/pe_signature.h"

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace tandril::release {

namespace {

constexpr uint16_t pe32Magic = 0x10b;
constexpr uint16_t pe32PlusMagic = 0x20b;
constexpr uint16_t certRevision2 = 0x0200;
constexpr uint16_t certTypePkcsSignedData = 0x0002;
// Counted from 0; directory entries have 8 bytes, so this one starts 32 bytes into the
// directories.
constexpr int securityDirectory = 4;
// Length (4 bytes), revision (2) and type (2). The length field counts these 8 bytes too.
constexpr size_t winCertificateHeader = 8;

// Little-endian reads that fail instead of running past the end.
bool read16(std::string_view b, size_t at, uint16_t& out) {
  // The position is compared first so that the subtraction cannot wrap; at + 2 could overflow for
  // a huge position.
  if (at > b.size() || b.size() - at < 2) return false;
  // Through uint8_t because char may be signed: a byte of 0x80 or more would otherwise spread its
  // sign over the upper bits.
  out = static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
  return true;
}

bool read32(std::string_view b, size_t at, uint32_t& out) {
  if (at > b.size() || b.size() - at < 4) return false;
  out = 0;
  // From the highest byte down: the bytes 10 02 00 00 give 0x210.
  for (int i = 3; i >= 0; --i) out = out << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return true;
}

}  // namespace

namespace {

// Where the parts the Authenticode digest leaves out lie in the file.
struct Layout {
  size_t checksum = 0;       // the optional header's CheckSum (4 bytes)
  size_t securityEntry = 0;  // the certificate table's directory entry (8 bytes)
  // Counted from the start of the file; layoutOf makes sure that offset plus size stays within it.
  size_t tableOffset = 0;    // the certificate table itself
  size_t tableSize = 0;
};

Result<Layout> layoutOf(std::string_view pe);

}  // namespace

Result<std::string> EmbeddedSignature(std::string_view pe) {
  auto l = layoutOf(pe);
  if (!l) return std::unexpected(l.error());
  size_t at = l->tableOffset;
  const size_t end = l->tableOffset + l->tableSize;
  while (end - at >= winCertificateHeader) {
    uint32_t length = 0;
    uint16_t revision = 0, type = 0;
    (void)read32(pe, at, length);  // in range: checked by the loop condition
    (void)read16(pe, at + 4, revision);
    (void)read16(pe, at + 6, type);
    // A length below 8 would make the size of the returned part wrap around, and a length of 0
    // would keep the loop on the same entry.
    if (length < winCertificateHeader || length > end - at) return Fail("malformed certificate table entry");
    if (revision == certRevision2 && type == certTypePkcsSignedData)
      return std::string(pe.substr(at + winCertificateHeader, length - winCertificateHeader));
    at += (length + 7) & ~size_t{7};  // entries are 8-byte aligned
  }
  return Fail("the certificate table holds no Authenticode signature");
}

namespace {

// Follows the headers from one to the next. With the PE header at 0x80 in a 64-bit program, the
// COFF header is at 0x84, the optional header at 0x98, its checksum at 0xD8, the directories at
// 0x108 and the certificate table's entry at 0x128.
Result<Layout> layoutOf(std::string_view pe) {
  // 0x40 bytes are the least that hold the 4-byte PE header offset at 0x3c.
  if (pe.size() < 0x40 || pe.substr(0, 2) != "MZ") return Fail("not a Windows program (no MZ header)");
  uint32_t peOffset = 0;
  // The offset is compared with the size before substr, which throws when it starts beyond the
  // end. The signature needs its explicit length because it contains NUL bytes.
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
  // The number of directories stands in the 4 bytes just before them. Both that number and the
  // declared header size must cover five entries, 40 bytes, or the bytes read as the table's entry
  // would belong to something else.
  if (!read32(pe, directories - 4, count) || directories + 8 * (securityDirectory + 1) > optional + optionalSize ||
      count <= securityDirectory)
    return Fail("the program has no certificate table: it is not signed");
  // Unlike the other directories, the certificate table's address is a file offset.
  uint32_t tableOffset = 0, tableSize = 0;
  if (!read32(pe, directories + 8 * securityDirectory, tableOffset) ||
      !read32(pe, directories + 8 * securityDirectory + 4, tableSize))
    return Fail("truncated PE header");
  if (tableOffset == 0 || tableSize == 0) return Fail("the program has no certificate table: it is not signed");
  // Written as a subtraction because the sum of two 32-bit values could wrap where size_t has 32
  // bits.
  if (tableOffset > pe.size() || pe.size() - tableOffset < tableSize)
    return Fail("the certificate table lies beyond the end of the file");
  // The checksum lies 64 bytes into the optional header in both formats; they differ in length
  // only after it.
  return Layout{optional + 64, directories + 8 * securityDirectory, tableOffset, tableSize};
}

}  // namespace

// Two links are checked, and both are needed: the signature covers the signed content, and the
// digest in that content fits this file. Without the second, a valid signature copied from another
// program would pass.
Status VerifyEmbeddedDigest(std::string_view pe) {
  auto l = layoutOf(pe);
  if (!l) return std::unexpected(l.error());
  auto der = EmbeddedSignature(pe);
  if (!der) return std::unexpected(der.error());
  // d2i functions move the pointer they are given, so they get a separate variable.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der->size())), PKCS7_free);
  if (!p7 || !PKCS7_type_is_signed(p7.get())) return Fail("the signature is not PKCS#7 signedData");

  // The signed content is SpcIndirectDataContent, carried as a SEQUENCE; the
  // signature covers its content octets, without the SEQUENCE's tag and length.
  PKCS7* inner = p7->d.sign->contents;
  if (!inner || !inner->d.other || inner->d.other->type != V_ASN1_SEQUENCE)
    return Fail("the signature carries no Authenticode digest");
  const ASN1_STRING* seq = inner->d.other->value.sequence;
  const unsigned char* data = ASN1_STRING_get0_data(seq);
  const long length = ASN1_STRING_length(seq);
  const unsigned char* body = data;
  long bodyLength = 0;
  int tag = 0, xclass = 0;
  // Moves body past the tag and length and sets bodyLength: for content starting 30 4C, body is
  // data + 2 and bodyLength 76. Bit 0x80 of the result reports an error.
  if (ASN1_get_object(&body, &bodyLength, &tag, &xclass, length) & 0x80)
    return Fail("the Authenticode digest is malformed");
  // The BIO reads the bytes in place without copying, so p7, which owns them, has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_mem_buf(body, static_cast<int>(bodyLength)), BIO_free);
  // The chain is the operator's Windows' to judge; here only that the signer signed this digest.
  if (PKCS7_verify(p7.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY) != 1)
    return Fail("the signature does not verify over its signed content");

  // messageDigest, the second element: a DigestInfo, shaped as X509_SIG.
  const unsigned char* q = data;
  // The parsed elements belong to the stack, so the deleter frees them along with it.
  std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY*)> items(
      d2i_ASN1_SEQUENCE_ANY(nullptr, &q, length),
      [](ASN1_SEQUENCE_ANY* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
  if (!items || sk_ASN1_TYPE_num(items.get()) < 2 || sk_ASN1_TYPE_value(items.get(), 1)->type != V_ASN1_SEQUENCE)
    return Fail("the Authenticode digest is malformed");
  const ASN1_STRING* info = sk_ASN1_TYPE_value(items.get(), 1)->value.sequence;
  const unsigned char* r = ASN1_STRING_get0_data(info);
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> digestInfo(d2i_X509_SIG(nullptr, &r, ASN1_STRING_length(info)),
                                                                 X509_SIG_free);
  if (!digestInfo) return Fail("the Authenticode digest is malformed");
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* want = nullptr;
  // Both pointers are borrowed from digestInfo and must not be freed here.
  X509_SIG_get0(digestInfo.get(), &alg, &want);
  const ASN1_OBJECT* algOid = nullptr;
  X509_ALGOR_get0(&algOid, nullptr, nullptr, alg);
  // The signature names the hash algorithm, and the file has to be hashed with the same one to be
  // comparable.
  const EVP_MD* md = EVP_get_digestbyobj(algOid);
  if (!md) return Fail("the Authenticode digest uses an unknown algorithm");

  // The file without its checksum, the certificate table's directory entry and the table.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  auto part = [&](size_t from, size_t to) { EVP_DigestUpdate(ctx.get(), pe.data() + from, to - from); };
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  // Signing itself changes the three places left out, so they cannot be part of what is signed.
  // With the offsets in the example at layoutOf, the hash takes 0 to 0xD7, 0xDC to 0x127, and
  // 0x130 up to the table.
  part(0, l->checksum);
  part(l->checksum + 4, l->securityEntry);
  part(l->securityEntry + 8, l->tableOffset);
  // Empty when the table ends the file; bytes appended behind the table do change the digest.
  part(l->tableOffset + l->tableSize, pe.size());
  unsigned char got[EVP_MAX_MD_SIZE];
  unsigned int gotLength = 0;
  EVP_DigestFinal_ex(ctx.get(), got, &gotLength);
  // The lengths are compared first so that memcmp does not read past a shorter stored digest.
  if (static_cast<int>(gotLength) != ASN1_STRING_length(want) ||
      std::memcmp(got, ASN1_STRING_get0_data(want), gotLength) != 0)
    return Fail("the file does not match its signature: it was changed after signing");
  return {};
}

// Looks at the first signer only and takes the name from the certificate that signer refers to,
// not from whichever certificate comes first.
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
  // The search starts after index -1, that is at the first entry; further organisation names are
  // ignored.
  const int idx = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  if (idx < 0) return Fail("signer certificate carries no organisation name");
  unsigned char* utf8 = nullptr;
  // Converts from whichever ASN.1 string type the certificate uses into a newly allocated buffer,
  // which is copied and then released with OPENSSL_free.
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx)));
  if (n < 0) return Fail("signer certificate's organisation name is not text");
  // Built with its length, so a NUL inside the name stays visible to the comparison instead of
  // cutting the name short.
  std::string org(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  if (org.empty()) return Fail("signer certificate carries no organisation name");
  return org;
}

}  // namespace tandril::release
