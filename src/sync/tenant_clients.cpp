#include "sync/tenant_clients.h"

namespace tandril::sync {

TenantClients NewTenantClients(const config::Config& c) {
  const auto& rl = c.RateLimit;
  return TenantClients{
      std::make_shared<jtl::Client>(jtl::NewClient(c.JTL, rl.JTLRequestsPerSecond, rl.JTLBurst)),
      std::make_shared<veltra::Client>(veltra::NewClient(c.Veltra, rl.VeltraRequestsPerSecond, rl.VeltraBurst)),
  };
}

}  // namespace tandril::sync
