// A certificate authority made at run time for the tests: a TLS certificate for
// the local HTTPS server, code-signing certificates with any organisation,
// detached CMS signatures and revocation lists.
#pragma once

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.h"

namespace tandril::testing {

struct KeyAndCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  KeyAndCert() = default;
  KeyAndCert(const KeyAndCert&) = delete;
  KeyAndCert& operator=(const KeyAndCert&) = delete;
  KeyAndCert(KeyAndCert&& o) noexcept : key(o.key), cert(o.cert) { o.key = nullptr, o.cert = nullptr; }
  ~KeyAndCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

class TestCA {
 public:
  // A self-signed root with the given common name.
  explicit TestCA(const std::string& cn = "Tandril Test Root") {
    root_.key = EVP_EC_gen("P-256");
    root_.cert =
        newCert(root_.key, {{"CN", cn}}, nullptr, nullptr,
                {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"}});
  }

  // An end-entity certificate issued by this CA. `org` empty: no O attribute.
  KeyAndCert Issue(const std::string& cn, const std::string& org,
                   std::vector<std::pair<int, std::string>> extensions = {{NID_key_usage, "critical,digitalSignature"},
                                                                          {NID_ext_key_usage, "codeSigning"}}) {
    KeyAndCert kc;
    kc.key = EVP_EC_gen("P-256");
    std::vector<std::pair<std::string, std::string>> subject{{"CN", cn}};
    if (!org.empty()) subject.emplace_back("O", org);
    kc.cert = newCert(kc.key, subject, root_.cert, root_.key, extensions);
    return kc;
  }

  // A TLS server certificate for 127.0.0.1 and localhost.
  KeyAndCert IssueServer() {
    return Issue("127.0.0.1", "",
                 {{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}, {NID_ext_key_usage, "serverAuth"}});
  }

  // The root certificate in PEM, followed by a CRL that revokes `revoked` (if any).
  void WritePEM(const std::string& path, const std::vector<const X509*>& revoked = {}) const {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, root_.cert);
    if (!revoked.empty()) writeCRL(f, revoked);
    std::fclose(f);
  }

  // Only a CRL of this root, valid for a day, revoking `revoked` (possibly none).
  void WriteCRL(const std::string& path, const std::vector<const X509*>& revoked = {}) const {
    FILE* f = std::fopen(path.c_str(), "w");
    writeCRL(f, revoked);
    std::fclose(f);
  }

  X509* Cert() const { return root_.cert; }

 private:
  void writeCRL(FILE* f, const std::vector<const X509*>& revoked) const {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(root_.cert));
    ASN1_TIME* now = X509_gmtime_adj(nullptr, -60);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, 24 * 3600);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    for (const X509* c : revoked) {
      X509_REVOKED* r = X509_REVOKED_new();
      X509_REVOKED_set_serialNumber(r, const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(c)));
      X509_REVOKED_set_revocationDate(r, now);
      X509_CRL_add0_revoked(crl, r);
    }
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, root_.key, EVP_sha256());
    PEM_write_X509_CRL(f, crl);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
  }

  X509* newCert(EVP_PKEY* key, const std::vector<std::pair<std::string, std::string>>& subject, X509* issuer,
                EVP_PKEY* issuerKey, const std::vector<std::pair<int, std::string>>& extensions) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial_);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    for (const auto& [field, value] : subject)
      X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      if (!ext) throw std::runtime_error("bad extension " + value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
  }

  KeyAndCert root_;
  long serial_ = 0;
};

// A detached CMS signature (DER) of `data`, carrying the signer certificate.
inline std::string SignDetached(const KeyAndCert& signer, const std::string& data) {
  BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  CMS_ContentInfo* cms = CMS_sign(signer.cert, signer.key, nullptr, in, CMS_DETACHED | CMS_BINARY);
  BIO_free(in);
  if (!cms) throw std::runtime_error("CMS_sign failed");
  unsigned char* der = nullptr;
  int n = i2d_CMS_ContentInfo(cms, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  return out;
}

// The SHA-256 of data in lower-case hexadecimal, as a release manifest names an installer's.
inline std::string Sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

}  // namespace tandril::testing
