/*
 * Joins a tenant's paths from the data directory and the shared names, the status path building on
 * TenantDir so that both agree on the folder.
 */
#include "datadir/layout.h"

#include "platform/env.h"

namespace tandril::datadir {

std::string TenantDir(const std::string& dataDir, const std::string& tenantID) {
  return platform::JoinPath(platform::JoinPath(dataDir, tenantsDirName), tenantID);
}

std::string TenantStatusPath(const std::string& dataDir, const std::string& tenantID) {
  return platform::JoinPath(TenantDir(dataDir, tenantID), statusFileName);
}

}  // namespace tandril::datadir
