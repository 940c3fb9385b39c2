// The clients of one tenant, built from its effective configuration
// (credentials already in the clear).
#pragma once

#include <memory>

#include "config/config.h"
#include "jtl/client.h"
#include "veltra/client.h"

namespace tandril::sync {

struct TenantClients {
  std::shared_ptr<jtl::Client> jtl;
  std::shared_ptr<veltra::Client> veltra;
};

// JTL client with the JTL rate limit; Veltra client with the Veltra rate limit
// and a 60 s request timeout.
TenantClients NewTenantClients(const config::Config& effective);

}  // namespace tandril::sync
