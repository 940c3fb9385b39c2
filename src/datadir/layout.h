// The data directory's layout: every file and folder name the service and the
// desktop programs share, spelled here once.
#pragma once

#include <string>

#include "config/config.h"

namespace tandril::datadir {

// Machine-wide: $PROGRAMDATA/Tandril (config owns its own file and the default log folder).
using config::configFileName;
using config::logsDirName;
inline constexpr const char* tenantsDirName = "tenants";
inline constexpr const char* serviceLockFileName = "service.lock";
inline constexpr const char* availableUpdateFileName = "update.json";
// Only administrators and the service may write here: installers, one folder per version.
inline constexpr const char* updatesDirName = "updates";
inline constexpr const char* keptCredentialsFileName = "jtl-credentials-kept.yaml";
inline constexpr const char* pendingRegistrationFileName = "pending_registration.json";

// Per tenant: tenants/<id>/.
inline constexpr const char* syncDatabaseFileName = "sync.db";
inline constexpr const char* statusFileName = "status.json";
inline constexpr const char* syncNowTriggerName = "sync_now.trigger";
inline constexpr const char* reloadTriggerName = "reload.trigger";
inline constexpr const char* commandFileName = "command.json";
inline constexpr const char* commandFilePrefix = "command-";
inline constexpr const char* commandFilePattern = "command-*.json";

// Per user (the nag-state folder): the reminder bookkeeping and its own logs.
inline constexpr const char* nagStateFileName = "nag.json";

// base/tenants/<id>
std::string TenantDir(const std::string& dataDir, const std::string& tenantID);
// base/tenants/<id>/status.json
std::string TenantStatusPath(const std::string& dataDir, const std::string& tenantID);

}  // namespace tandril::datadir
