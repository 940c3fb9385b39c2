/*
 * Builds a tenant's two clients, lets the caller use them through a hook, and then loads the
 * master data through the JTL client. The tenant's own settings are put in last.
 */
#include "sync/tenant_clients.h"

namespace tandril::sync {

TenantClients NewTenantClients(const config::Config& c) {
  const auto& rl = c.RateLimit;
  return TenantClients{
      std::make_shared<jtl::Client>(jtl::NewClient(c.JTL, rl.JTLRequestsPerSecond, rl.JTLBurst)),
      std::make_shared<veltra::Client>(veltra::NewClient(c.Veltra, rl.VeltraRequestsPerSecond, rl.VeltraBurst)),
  };
}

void ApplyTenantSettings(transform::Lookups& lookups, const config::Config& effective, const std::string& idPrefix) {
  lookups.IDPrefix = idPrefix;
  lookups.EmailHashSalt = effective.Veltra.EmailHashSalt;
  lookups.GATxIDSource = effective.Sync.GATxIDSource;
}

TenantParts BuildTenantParts(const Context& ctx, const config::Config& effective, const std::string& idPrefix,
                             const TenantPartsHooks& hooks) {
  TenantParts parts{NewTenantClients(effective), {}};
  // Runs on the calling thread and returns nothing, so a failed check inside it cannot stop the
  // load that follows.
  if (hooks.clientsReady) hooks.clientsReady(parts.clients);
  parts.lookups =
      transform::LoadLookups(ctx, *parts.clients.jtl, effective.Sync.ProductTagCustomFields, hooks.progress);
  // Must follow the load, which assigns parts.lookups as a whole and would discard settings made
  // earlier.
  ApplyTenantSettings(*parts.lookups.lookups, effective, idPrefix);
  return parts;
}

}  // namespace tandril::sync
