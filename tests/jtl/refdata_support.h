// Shared pieces of the reference-data and registration tests: a JtlSim on an
// ephemeral port, a client for it whose retry waits pass on a fake clock, and
// temp directories with a machine id for credential protection.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "http/curl_transport.h"
#include "jtl/client.h"
#include "jtl/registrar.h"
#include "sim/jtl_sim.h"
#include "support/env.h"
#include "support/fake_time.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace tandril::jtl::testing {

// 60 orders, so 50 customers.
inline sim::JtlSimOptions SmallShop() {
  sim::JtlSimOptions o;
  o.orders = 60;
  return o;
}

inline std::unique_ptr<sim::JtlSim> StartSim(sim::JtlSimOptions o = SmallShop()) {
  auto s = sim::JtlSim::Start(std::move(o));
  if (!s) ADD_FAILURE() << s.error().Message();
  return s ? std::move(*s) : nullptr;
}

inline config::JTLConfig SimConfig(const std::string& baseURL) {
  config::JTLConfig c;
  c.AuthType = "onpremise";
  c.BaseURL = baseURL;
  c.AppID = "tandril/v1";
  c.AppVersion = "1.0.0";
  return c;
}

// No rate limit; back-off waits are recorded on `ft` instead of being waited. The
// client has connections of its own, closed when it goes: the simulator stops at
// once only when no idle keep-alive connection is left open to it, so declare the
// simulator before its clients.
inline Client FakeTimeClient(const std::string& baseURL, tandril::testing::FakeTime& ft) {
  Client::Options o;
  o.base = std::make_shared<http::CurlTransport>();
  o.clock = &ft;
  o.sleeper = &ft;
  o.random = [] { return 0.5; };
  return Client(SimConfig(baseURL), 0, 1, o);
}

// A registrar with connections of its own; with `ft`, the waits between status
// polls are recorded there instead of being waited.
inline Registrar TestRegistrar(const std::string& baseURL, const std::string& challenge,
                               tandril::testing::FakeTime* ft = nullptr) {
  Registrar::Options o;
  o.transport = std::make_shared<http::CurlTransport>();
  o.sleeper = ft;
  return Registrar(baseURL, challenge, o);
}

// Requests the simulator logged for a route.
inline std::vector<sim::RequestRecord> RequestsOf(const sim::JtlSim& s, const std::string& route) {
  std::vector<sim::RequestRecord> out;
  for (auto& r : s.Requests())
    if (r.route == route) out.push_back(r);
  return out;
}

using tandril::testing::TempDir;

// Points credential protection at a machine id of its own while it lives.
class MachineID {
 public:
  explicit MachineID(const TempDir& dir, const std::string& id = "0123456789abcdef0123456789abcdef") {
    dir.write("machine-id-" + id, id + "\n");
    ::setenv("TANDRIL_MACHINE_ID_FILE", dir.file("machine-id-" + id).c_str(), 1);
  }
  ~MachineID() { ::unsetenv("TANDRIL_MACHINE_ID_FILE"); }
  MachineID(const MachineID&) = delete;
  MachineID& operator=(const MachineID&) = delete;
};

}  // namespace tandril::jtl::testing
