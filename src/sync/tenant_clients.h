// What a tenant works with, built from its effective configuration (credentials
// already in the clear): its two clients and its master-data lookups. Start-up
// and live reload build them with the same function.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "jtl/client.h"
#include "transform/lookups.h"
#include "transform/lookups_load.h"
#include "veltra/client.h"

namespace tandril::sync {

struct TenantClients {
  std::shared_ptr<jtl::Client> jtl;
  std::shared_ptr<veltra::Client> veltra;
};

// JTL client with the JTL rate limit; Veltra client with the Veltra rate limit
// and a 60 s request timeout.
TenantClients NewTenantClients(const config::Config& effective);

struct TenantParts {
  TenantClients clients;
  // Never null; when err is set, the steps that failed left their fields empty.
  transform::LoadedLookups lookups;
};

struct TenantPartsHooks {
  // Runs once the clients exist, before the master data is read (start-up checks JTL-Wawi here).
  std::function<void(const TenantClients&)> clientsReady;
  transform::LookupProgress progress;
};

// The clients, then the master data read through the JTL client, with the
// tenant's settings that are not master data: id prefix, e-mail hash salt,
// source of the GA transaction id.
TenantParts BuildTenantParts(const Context& ctx, const config::Config& effective, const std::string& idPrefix,
                             const TenantPartsHooks& hooks = {});

// Puts the tenant's settings that are not master data into lookups.
void ApplyTenantSettings(transform::Lookups& lookups, const config::Config& effective, const std::string& idPrefix);

}  // namespace tandril::sync
