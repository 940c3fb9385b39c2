// A local HTTPS server on 127.0.0.1 with a certificate from a test CA, whose
// routes a test sets up, and the update host client that trusts it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/curl_transport.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "test_pki.h"
#include "update/host_client.h"

namespace tandril::testing {

class HttpsServer {
 public:
  explicit HttpsServer(const TempDir& dir) : cert_(ca_.IssueServer()), srv_(cert_.cert, cert_.key) {
    caFile_ = dir.file("tls-ca.pem");
    ca_.WritePEM(caFile_);
    srv_.set_tcp_nodelay(true);
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    if (!WaitFor([&] { return srv_.is_running(); }, std::chrono::seconds(10))) {
      srv_.stop();
      thread_.join();
      throw std::runtime_error("test server did not start within 10 s");
    }
  }
  ~HttpsServer() {
    srv_.stop();
    thread_.join();
  }

  httplib::SSLServer& Raw() { return srv_; }
  int Port() const { return port_; }
  std::string URL(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& CAFile() const { return caFile_; }

  // Serves `body` at `path` and counts the requests.
  void Serve(const std::string& path, std::string body) {
    {
      std::lock_guard lk(mu_);
      bodies_[path] = std::move(body);
    }
    srv_.Get(path, [this, path](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu_);
      ++hits_[path];
      res.set_content(bodies_[path], "application/octet-stream");
    });
  }
  // Replaces what an earlier Serve answers.
  void SetBody(const std::string& path, std::string body) {
    std::lock_guard lk(mu_);
    bodies_[path] = std::move(body);
  }
  int Hits(const std::string& path) {
    std::lock_guard lk(mu_);
    return hits_[path];
  }

  // The update host client trusting only this server's CA, with loopback hosts
  // on the allowlist as IP literal and without the development allowance.
  update::HostClient Client(update::HostPolicy policy = {{"127.0.0.1"}, false}) const {
    return update::HostClient(std::make_shared<http::CurlTransport>(http::CurlTransport::Options{.caFile = caFile_}),
                              std::move(policy));
  }

 private:
  TestCA ca_{"Tandril Test TLS Root"};
  KeyAndCert cert_;
  httplib::SSLServer srv_;
  int port_ = 0;
  std::thread thread_;
  std::string caFile_;
  std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, int> hits_;
};

}  // namespace tandril::testing
