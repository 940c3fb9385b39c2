// Factory reset: stop the service and empty the data directory, so that the
// next interactive start runs the setup wizard. The JTL credentials survive in
// jtl-credentials-kept.yaml: JTL-Wawi issues an app's API key once per app id
// and can never issue it again.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "datadir/layout.h"
#include "service/control.h"
#include "service/permissions.h"

namespace tandril::service {

using datadir::keptCredentialsFileName;
inline constexpr const char* keptCredentialsNote =
    "JTL API credentials preserved by a factory reset. JTL-Wawi issues an API key exactly once per App ID and cannot "
    "re-issue it, and a stale registration cannot be cleared without a key, so wiping this would cost a database fix. "
    "The setup wizard offers these back. Safe to delete if you intend to register a new App ID instance.";

// One tenant's JTL registration; APIKey and ChallengeCode hold the protected
// text exactly as config.yaml had it, never plain text.
struct KeptJTLTenant {
  std::string TenantID;  // tenantId
  std::string BaseURL;   // baseUrl
  std::string AuthType;  // authType
  std::string AppID;     // appId
  std::string AppVersion;
  std::string APIKey;
  std::string ChallengeCode;

  bool operator==(const KeptJTLTenant&) const = default;
};

struct KeptJTLCredentials {
  std::string Note = keptCredentialsNote;
  std::vector<KeptJTLTenant> Tenants;

  bool operator==(const KeptJTLCredentials&) const = default;
};

// What a wipe removed (entry names, sorted) and what went wrong: a wipe goes on
// past entries it cannot delete, so both can be present.
struct Removal {
  std::vector<std::string> removed;
  std::optional<Error> err;
};

// Deletes everything in the directory but the entries named in `keep`, refusing
// anything that is not plainly a data directory: an empty or relative path, a
// non-directory, the root.
Removal WipeDataDir(const std::string& dataDir, const std::set<std::string>& keep = {});

// The JTL credentials of every tenant of the configuration that has an API key
// (in file order); none when no tenant has one or the file does not exist.
Result<std::optional<KeptJTLCredentials>> ReadJTLCredentials(const std::string& configPath);
// Writes the kept file (mode 0600); does nothing for none or no tenants.
Status WriteJTLCredentials(const std::string& dataDir, const std::optional<KeptJTLCredentials>& kept);
// The kept file; none when it does not exist or lists no tenants.
Result<std::optional<KeptJTLCredentials>> LoadKeptJTLCredentials(const std::string& dataDir);
// The kept file's text (its credentials still protected).
Result<KeptJTLCredentials> ParseKeptJTLCredentials(std::string_view data);

// The tenants of `first`, then those of `second` whose id `first` lacks.
std::optional<KeptJTLCredentials> MergeKeptCredentials(const std::optional<KeptJTLCredentials>& first,
                                                       const std::optional<KeptJTLCredentials>& second);

// Stops the service, writes the JTL credentials to keep (those of config.yaml
// and those an earlier reset kept) before anything is deleted, wipes the rest of
// the directory and re-applies its permissions. When the kept file cannot be
// written nothing is deleted: config.yaml still holds the only copy of the keys.
Removal FactoryReset(const std::string& dataDir);
using WipeFunc = std::function<Removal(const std::string& dataDir, const std::set<std::string>& keep)>;
Removal FactoryReset(const std::string& dataDir, Controller& control, DataDirPermissions& permissions,
                     const WipeFunc& wipe = WipeDataDir);

// What the command-line entry talks to; the defaults are the system's.
struct FactoryResetEnv {
  std::function<bool()> isElevated;
  std::function<Status(const std::vector<std::string>&)> relaunchElevated;
  std::function<Removal(const std::string&)> factoryReset;
  std::string dataDir;  // DefaultDataDir() when empty
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// "tandril --factory-reset [--quiet]": returns the process exit code.
int runFactoryReset(bool quiet);
int runFactoryReset(bool quiet, FactoryResetEnv env);

}  // namespace tandril::service
