// A JtlSim on an ephemeral port and a JTL client for it whose retry waits pass on
// a fake clock, for the look-up and enrichment tests that talk real HTTP.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/curl_transport.h"
#include "jtl/client.h"
#include "sim/jtl_sim.h"
#include "support/fake_time.h"

namespace tandril::transform::testing {

inline std::unique_ptr<sim::JtlSim> startSim(int64_t orders = 60) {
  sim::JtlSimOptions o;
  o.orders = orders;
  auto s = sim::JtlSim::Start(std::move(o));
  if (!s) ADD_FAILURE() << s.error().Message();
  return s ? std::move(*s) : nullptr;
}

// No rate limit; back-off waits are recorded on `ft`, not waited. The client (and
// the caches holding copies of it) has its own connections, which close when the
// last copy goes: an idle keep-alive connection would hold up the simulator's stop.
inline jtl::Client simClient(const sim::JtlSim& s, tandril::testing::FakeTime& ft) {
  config::JTLConfig c;
  c.AuthType = "onpremise";
  c.BaseURL = s.BaseURL();
  c.AppID = "tandril/v1";
  c.AppVersion = "1.0.0";
  jtl::Client::Options o;
  o.clock = &ft;
  o.sleeper = &ft;
  o.random = [] { return 0.5; };
  o.base = std::make_shared<http::CurlTransport>();
  return jtl::Client(c, 0, 1, o);
}

// Every request of a route fails with `status` until the faults are cleared.
inline void failRoute(sim::JtlSim& s, const std::string& route, int status = 500) {
  sim::Fault f;
  f.route = route;
  f.status = status;
  f.count = -1;
  s.AddFault(f);
}

}  // namespace tandril::transform::testing
