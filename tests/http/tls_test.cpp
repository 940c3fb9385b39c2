// HTTPS against a local server whose self-signed certificate is trusted only
// through the transport's CA-file option.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "http/curl_transport.h"
#include "support/wait_for.h"

namespace tandril::http {
namespace {

// Owns a fresh key and a certificate signed with it, valid for the loopback address only; both are
// freed with the object.
struct selfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  selfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting an hour back leaves room for small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same, which makes the certificate its own issuer.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The client checks an IP address in the URL against the subject alternative name, and CA:TRUE
    // lets the certificate act as its own trust anchor.
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      // X509_add_ext stores a copy, so this one is still ours to free.
      X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(cert, key, EVP_sha256());
  }
  ~selfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  void WritePEM(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
};

TEST(CurlTransportTLS, TrustsALocalServerThroughTheCAFileOnly) {
  selfSigned ss;
  // The process id keeps parallel runs out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("tandril-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string caFile = (dir / "ca.pem").string();
  ss.WritePEM(caFile);

  httplib::SSLServer srv(ss.cert, ss.key);
  ASSERT_TRUE(srv.is_valid());
  srv.Get("/manifest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"1.2.3"})", "application/json");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::thread th([&] { srv.listen_after_bind(); });
  // On a failed start the thread must be joined before FAIL returns, since destroying a joinable
  // std::thread ends the process.
  if (!tandril::testing::WaitFor([&] { return srv.is_running(); }, std::chrono::seconds(10))) {
    srv.stop();
    th.join();
    FAIL() << "test server did not start within 10 s";
  }

  Request req;
  req.url = "https://127.0.0.1:" + std::to_string(port) + "/manifest.json";
  {
    CurlTransport trusting(CurlTransport::Options{.caFile = caFile});
    auto res = trusting.RoundTrip(Context::Background(), req);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"version":"1.2.3"})");

    // The same request without the CA file, which shows that the first success came from that
    // option.
    CurlTransport system;
    auto refused = system.RoundTrip(Context::Background(), req);
    EXPECT_FALSE(refused) << "an unknown issuer is refused by default";
  }
  srv.stop();
  th.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tandril::http
