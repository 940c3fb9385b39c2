// A small HTTP client for the JTL-Wawi simulator tests: real requests to
// 127.0.0.1, answers parsed as JSON.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "sim/jtl_sim.h"

namespace tandril::sim::testing {

using Json = nlohmann::json;

struct Reply {
  int status = 0;  // 0: no answer
  std::string body;
  httplib::Headers headers;
  Json json() const { return Json::parse(body, nullptr, false); }
};

class Http {
 public:
  explicit Http(int port) : cli_("127.0.0.1", port) {
    cli_.set_connection_timeout(5);
    cli_.set_read_timeout(30);
  }
  // Every request carries these headers (authentication and the like).
  httplib::Headers headers;

  Reply Get(const std::string& path) { return wrap(cli_.Get(path, headers)); }
  Reply Post(const std::string& path, const std::string& body = "{}") {
    return wrap(cli_.Post(path, headers, body, "application/json"));
  }
  Reply Post(const std::string& path, const Json& body) { return Post(path, body.dump()); }
  Reply Delete(const std::string& path) { return wrap(cli_.Delete(path, headers)); }

 private:
  static Reply wrap(const httplib::Result& r) {
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    out.headers = r->headers;
    return out;
  }
  httplib::Client cli_;
};

constexpr const char* kApi = "/api/eazybusiness/";
constexpr const char* kKey = "sim-test-key";

inline std::unique_ptr<JtlSim> StartSim(JtlSimOptions o = {}) {
  if (o.apiKey.empty() && o.cloudToken.empty()) o.apiKey = kKey;
  auto sim = JtlSim::Start(std::move(o));
  EXPECT_TRUE(sim) << (sim ? "" : sim.error().Message());
  return sim ? std::move(*sim) : nullptr;
}

// A client with the on-premise headers for kKey.
inline Http ApiClient(const JtlSim& sim, const std::string& key = kKey) {
  Http h(sim.Port());
  h.headers = {
      {"Authorization", "Wawi " + key}, {"x-appid", "tandril/v1"}, {"x-appversion", "1.0.0"}, {"api-version", "1.0"}};
  return h;
}

}  // namespace tandril::sim::testing
