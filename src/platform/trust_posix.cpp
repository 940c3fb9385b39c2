// Linux: the signed file has a detached CMS (PKCS#7) signature in DER beside it
// (name + ".p7s"), checked with OpenSSL against the system's trust store.
// Revocation is checked along the whole chain against the CRLs at hand (those
// carried in the signature, those of the trust-anchor file and those the
// operator keeps in the CRL file); a certificate whose CRL is not at hand
// passes, as there is no online revocation source here, and the verdict names
// it so that the log says revocation was not checked.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "core/errno_error.h"
#include "platform/trust.h"

namespace tandril::platform {

namespace {

constexpr const char* signatureSuffix = ".p7s";
// A signature with its chain and CRLs is a few KiB; anything this large is not one.
constexpr size_t maxSignatureBytes = 1 << 20;

struct cmsDeleter {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct storeDeleter {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct bioDeleter {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct certsDeleter {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
struct signersDeleter {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }  // borrowed certificates
};
using cmsPtr = std::unique_ptr<CMS_ContentInfo, cmsDeleter>;

// The queued OpenSSL errors, with their detail text ("certificate revoked").
Error opensslError(std::string_view what) {
  std::string detail;
  const char* data = nullptr;
  int flags = 0;
  while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    if (!detail.empty()) detail += "; ";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    detail += buf;
    if (data && (flags & ERR_TXT_STRING) && *data) detail += fmt::format(" ({})", data);
  }
  if (detail.empty()) return Error(fmt::format("{} failed", what));
  return Error(fmt::format("{}: {}", what, detail));
}

Result<cmsPtr> readSignature(const std::string& path) {
  const std::string sigPath = path + signatureSuffix;
  std::ifstream in(sigPath, std::ios::binary);
  if (!in) return Fail(ErrnoError("open", sigPath, errno ? errno : ENOENT));
  std::string der;
  char buf[16 * 1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    der.append(buf, static_cast<size_t>(in.gcount()));
    if (der.size() > maxSignatureBytes)
      return Fail(fmt::format("signature {} is larger than {} bytes", sigPath, maxSignatureBytes));
  }
  if (in.bad()) return Fail(ErrnoError("read", sigPath, errno ? errno : EIO));
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  cmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!cms) return Fail(opensslError(fmt::format("decode signature {}", sigPath)));
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
    return Fail(fmt::format("signature {} is not signed data", sigPath));
  if (CMS_is_detached(cms.get()) != 1) return Fail(fmt::format("signature {} is not a detached signature", sigPath));
  return cms;
}

// The certificates of the running verification whose CRL was missing. OpenSSL
// makes its own verification context inside CMS_verify, so the callback finds
// the list through the thread.
thread_local std::vector<std::string>* uncheckedRevocation = nullptr;

std::string subjectOf(X509* cert) {
  if (!cert) return "an unknown certificate";
  std::unique_ptr<BIO, bioDeleter> out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) < 0)
    return "an unnamed certificate";
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Revocation information may be missing for a certificate; revoked or stale
// information still fails.
int toleratingMissingCRL(int ok, X509_STORE_CTX* ctx) {
  if (!ok && X509_STORE_CTX_get_error(ctx) == X509_V_ERR_UNABLE_TO_GET_CRL) {
    if (uncheckedRevocation) {
      std::string subject = subjectOf(X509_STORE_CTX_get_current_cert(ctx));
      if (std::find(uncheckedRevocation->begin(), uncheckedRevocation->end(), subject) == uncheckedRevocation->end())
        uncheckedRevocation->push_back(std::move(subject));
    }
    return 1;
  }
  return ok;
}

// Adds the CRLs of the operator's file; certificates in it are ignored, so the
// file cannot add trust.
Status loadCRLs(X509_STORE* store, const std::string& path) {
  std::unique_ptr<BIO, bioDeleter> in(BIO_new_file(path.c_str(), "rb"));
  if (!in) {
    if (errno == ENOENT) {
      ERR_clear_error();
      return {};
    }
    return Fail(ErrnoError("open", path, errno));
  }
  int added = 0;
  for (;;) {
    X509_CRL* crl = PEM_read_bio_X509_CRL(in.get(), nullptr, nullptr, nullptr);
    if (!crl) break;
    const int ok = X509_STORE_add_crl(store, crl);
    X509_CRL_free(crl);
    if (ok != 1) return Fail(opensslError(fmt::format("load CRLs from {}", path)));
    ++added;
  }
  // The end of the file ends the loop with a "no start line" error; anything else is a broken file.
  const unsigned long last = ERR_peek_last_error();
  if (last && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE))
    return Fail(opensslError(fmt::format("load CRLs from {}", path)));
  ERR_clear_error();
  if (added == 0) return Fail(fmt::format("load CRLs from {}: the file holds no CRL", path));
  return {};
}

}  // namespace

const char* DetachedSignatureSuffix() { return signatureSuffix; }

std::string DefaultCRLFile() {
  const char* etc = std::getenv("TANDRIL_SYSCONFDIR");
  return fmt::format("{}/tandril/crl.pem", etc && *etc ? etc : "/etc");
}

Result<TrustNotes> VerifyTrust(const std::string& path, const TrustOptions& opts) {
  ERR_clear_error();
  auto cms = readSignature(path);
  if (!cms) return std::unexpected(cms.error());

  std::unique_ptr<X509_STORE, storeDeleter> store(X509_STORE_new());
  if (!store) return Fail(opensslError("trust store"));
  if (!opts.caFile.empty()) {
    if (X509_STORE_load_file(store.get(), opts.caFile.c_str()) != 1)
      return Fail(opensslError(fmt::format("load trust anchors from {}", opts.caFile)));
  } else if (X509_STORE_set_default_paths(store.get()) != 1) {
    return Fail(opensslError("load the system trust store"));
  }
  // Code-signing certificates carry no S/MIME usage: the purpose is checked
  // below as code signing instead.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  X509_STORE_set_verify_cb(store.get(), toleratingMissingCRL);
  if (!opts.crlFile.empty()) {
    if (auto st = loadCRLs(store.get(), opts.crlFile); !st) return Fail(st.error());
  }

  std::unique_ptr<BIO, bioDeleter> content(BIO_new_file(path.c_str(), "rb"));
  if (!content) return Fail(ErrnoError("open", path, errno ? errno : ENOENT));
  TrustNotes notes;
  uncheckedRevocation = &notes.revocationUnchecked;
  const int verified = CMS_verify(cms->get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY);
  uncheckedRevocation = nullptr;
  if (verified != 1) return Fail(opensslError("verify signature"));

  std::unique_ptr<STACK_OF(X509), signersDeleter> signers(CMS_get0_signers(cms->get()));
  if (!signers || sk_X509_num(signers.get()) == 0) return Fail("verify signature: no signer");
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    X509* cert = sk_X509_value(signers.get(), i);
    if ((X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN))
      return Fail("verify signature: the signer certificate is not meant for code signing");
  }
  return notes;
}

Result<std::string> SignerOrganisation(const std::string& path) {
  ERR_clear_error();
  auto cms = readSignature(path);
  if (!cms) return FailWrap(cms.error(), "query signature");
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms->get());
  if (!infos || sk_CMS_SignerInfo_num(infos) == 0) return Fail("signer info: the signature has no signer");
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);

  std::unique_ptr<STACK_OF(X509), certsDeleter> certs(CMS_get1_certs(cms->get()));
  X509* signer = nullptr;
  for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
    if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs.get(), i)) == 0) {
      signer = sk_X509_value(certs.get(), i);
      break;
    }
  }
  if (!signer) return Fail("find signer certificate: the signature does not carry it");

  const X509_NAME* subject = X509_get_subject_name(signer);
  int idx = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  if (idx < 0) return Fail("signer certificate carries no organisation name");
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return Fail(opensslError("signer organisation"));
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  if (name.empty()) return Fail("signer certificate carries no organisation name");
  return name;
}

}  // namespace tandril::platform
