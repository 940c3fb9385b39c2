// A scripted stand-in for the JTL-Wawi REST server on 127.0.0.1: each test says
// how to answer, and every request is recorded.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/curl_transport.h"
#include "jtl/client.h"
#include "support/fake_time.h"
#include "support/test_server.h"

namespace tandril::jtl::testing {

struct Hit {
  std::string method;
  std::string path;    // below the base URL, without the query
  std::string target;  // below the base URL, with the query as sent
  httplib::Headers headers;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool Has(const std::string& name) const { return headers.count(name) > 0; }
};

class ScriptedJtl {
 public:
  using Handler = std::function<void(const Hit&, httplib::Response&)>;
  static constexpr const char* prefix = "/api/eazybusiness/";

  explicit ScriptedJtl(Handler h) : handler_(std::move(h)) {
    server_.srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Hit hit{req.method, strip(req.path), strip(req.target), req.headers};
      {
        std::lock_guard lk(mu_);
        hits_.push_back(hit);
      }
      handler_(hit, res);
    });
    server_.Start();
  }

  std::string BaseURL() const { return server_.URL(prefix); }
  std::vector<Hit> Hits() const {
    std::lock_guard lk(mu_);
    return hits_;
  }

 private:
  static std::string strip(const std::string& s) { return s.starts_with(prefix) ? s.substr(strlen(prefix)) : s; }
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<Hit> hits_;
  tandril::testing::TestServer server_;
};

inline void Reply(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

inline config::JTLConfig OnPremise(const std::string& baseURL) {
  config::JTLConfig c;
  c.AuthType = "onpremise";
  c.BaseURL = baseURL;
  c.APIKey = "the-key";
  c.AppID = "tandril/1";
  c.AppVersion = "1.0";
  return c;
}

// A client without rate limit whose back-off waits pass on a fake clock. It has
// its own connections, closed when it goes, so that the server can stop at once.
inline Client TestClient(const config::JTLConfig& cfg, tandril::testing::FakeTime& ft,
                         std::shared_ptr<http::Transport> base = nullptr) {
  Client::Options o;
  o.base = base ? std::move(base) : std::make_shared<http::CurlTransport>();
  o.clock = &ft;
  o.sleeper = &ft;
  o.random = [] { return 0.5; };
  return Client(cfg, 0, 1, o);
}

}  // namespace tandril::jtl::testing
