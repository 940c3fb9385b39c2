// The settings file config.yaml: schema and defaults, loading and saving, the
// move of a single-shop file into the tenant form, and validation of tenants.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::config {

// Credentials (APIKey, ChallengeCode, BearerToken) hold protected base64 text as
// stored in the file; empty text means "not set".

struct JTLConfig {
  std::string AuthType;  // authType: "onpremise" or "cloud"
  std::string BaseURL;   // baseUrl
  std::string APIKey;    // apiKey (protected)
  std::string ClientID;  // clientId
  std::string ClientSecret;
  std::string TenantID;  // tenantId: JTL cloud tenant
  std::string AppID;     // appId
  std::string AppVersion;
  std::string ChallengeCode;  // challengeCode (protected)

  bool operator==(const JTLConfig&) const = default;
};

struct VeltraConfig {
  std::string BaseURL;      // baseUrl
  std::string BearerToken;  // bearerToken (protected)
  std::string EmailHashSalt;

  bool operator==(const VeltraConfig&) const = default;
};

struct SyncConfig {
  Duration PollInterval{};
  int BatchSize = 0;
  int RecheckWindowDays = 0;
  bool FullHistoryOnFirstRun = false;
  std::optional<Time> HistoryFrom;        // omitted when absent
  std::optional<Time> EarliestOrderDate;  // omitted when absent; orders created before it are never sent
  int LineItemConcurrency = 0;
  std::vector<std::string> ProductTagCustomFields;  // omitted when empty
  std::string GATxIDSource;                         // googleAnalyticsTransactionIdSource, omitted when empty
  int FullRecheckIntervalHours = 0;
  std::optional<bool> ImportCreditNotes;  // absent means yes

  // The value of importCreditNotes when present, true when absent.
  bool CreditNotesEnabled() const { return ImportCreditNotes.value_or(true); }

  // Instants compare without their offsets here; see InertTopLevelSettings for the strict form.
  bool operator==(const SyncConfig&) const = default;
};

struct RateLimitConfig {
  double JTLRequestsPerSecond = 0;
  int JTLBurst = 0;
  double VeltraRequestsPerSecond = 0;
  int VeltraBurst = 0;

  bool operator==(const RateLimitConfig&) const = default;
};

struct LoggingConfig {
  std::string Level;  // "debug", "info", "warn" or "error"
  std::string Directory;
  int MaxSizeMB = 0;
  int MaxBackups = 0;
  int MaxAgeDays = 0;

  bool operator==(const LoggingConfig&) const = default;
};

struct UpdateConfig {
  std::string CheckURL;  // checkUrl: base URL of the release manifest
  Duration CheckInterval{};
  std::string Channel;

  bool operator==(const UpdateConfig&) const = default;
};

// Stored and round-tripped only: the service is installed under fixed names.
struct ServiceConfig {
  std::string Name;
  std::string DisplayName;
  std::string Description;

  bool operator==(const ServiceConfig&) const = default;
};

// One shop. Absent keys of a tenant entry are zero, false or empty: the
// defaults apply to the top-level sections only.
struct Tenant {
  std::string ID;        // id: [a-zA-Z0-9_-]+, names the tenant's data folder
  std::string IDPrefix;  // idPrefix: put before every order id sent to Veltra
  JTLConfig JTL;
  VeltraConfig Veltra;
  SyncConfig Sync;

  bool operator==(const Tenant&) const = default;
};

struct Config {
  JTLConfig JTL;              // jtl
  VeltraConfig Veltra;        // veltra
  SyncConfig Sync;            // sync
  RateLimitConfig RateLimit;  // rateLimit: each tenant's clients get their own limiter with these values
  LoggingConfig Logging;      // logging
  UpdateConfig Update;        // update
  ServiceConfig Service;      // service
  std::vector<Tenant> Tenants;

  // An empty tenant list becomes one tenant "default" with copies of the
  // top-level jtl, veltra and sync sections (the single-shop form).
  void MigrateTenants();
  // A blank update.checkUrl becomes DefaultUpdateURL().
  void MigrateUpdateHost();
  // The first violation of: valid and unique ids, distinct non-empty prefixes
  // among tenants that share a Veltra token.
  Status ValidateTenants() const;
  // YAML keys of top-level sync settings that some tenant overrides (and that
  // therefore do nothing); empty without tenants.
  std::vector<std::string> InertTopLevelSettings() const;
  // The operator warning for InertTopLevelSettings(), or empty text.
  std::string WarnAboutInertSettings() const;

  bool operator==(const Config&) const = default;
};

// Build constants.
const std::string& DefaultVeltraBaseURL();
const std::string& DefaultUpdateURL();  // path "/jtl/"

// PROGRAMDATA joined with "Tandril" ("./Tandril" when PROGRAMDATA is empty).
std::string DefaultDataDir();
inline constexpr const char* configFileName = "config.yaml";
inline constexpr const char* logsDirName = "logs";
// DefaultDataDir() joined with "config.yaml".
std::string DefaultConfigPath();

// The defaults and no tenants; logging.directory is DefaultDataDir()/logs as of this call.
Config DefaultConfig();

// Reads the file over DefaultConfig(). A missing file gives the defaults with no
// tenants and no error. Errors: "read config: ...", "parse config: ...".
// A file without tenants is migrated to the tenant "default"; a blank
// update.checkUrl gets the default.
Result<Config> Load(const std::string& path);
// Writes the whole configuration, creating missing folders (0755), and replaces
// the file in one piece (0644), so a reader never sees half a file. Does not
// validate. Errors: "marshal config: ...", "create config dir: ...".
Status Save(const std::string& path, const Config& cfg);

// The YAML text Save writes.
Result<std::string> Marshal(const Config& cfg);
// Decodes YAML text over DefaultConfig(), without the migrations of Load.
// Errors name the line and, for a value of the wrong type, the key.
Result<Config> Unmarshal(std::string_view text);

// SHA-256 of the file's bytes as 64 lower-case hex digits; empty text and no
// error for a missing file. Lets an editor notice that someone else saved.
Result<std::string> FileStamp(const std::string& path);

// "orderNumber", "id" or "orderName" as given; anything else is "orderNumber".
std::string NormalizeGATxIDSource(std::string_view source);

}  // namespace tandril::config
