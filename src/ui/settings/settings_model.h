// What the settings window edits, without the widgets: the configuration with
// its tenants, the secrets typed in or received but not yet saved, the stamp
// of the file as it was read, and the steps of a save.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/error.h"
#include "core/time.h"

namespace tandril::ui {

// The form of one tenant as the user sees it: texts as typed.
struct TenantForm {
  std::string jtlURL;
  std::string idPrefix;
  std::string veltraURL;
  std::string accessToken;  // empty: keep the stored token
  std::string hashSalt;
  std::string pollInterval;  // a label of IntervalOptions
  std::vector<std::string> pollIntervalOptions;
  std::string recheckWindowDays;
  bool fullHistory = false;
  std::string earliestOrderDate;  // DD.MM.YYYY or empty
  std::string gaSource;           // an option of GATxIDOptions, empty for none
};

// Secrets of a tenant that are held in memory until the next save, in clear.
struct PendingSecrets {
  std::optional<std::string> apiKey, challengeCode, appID;  // from a re-registration
  std::optional<std::string> accessToken;                   // typed in
};

// Protection of the stored credentials (EncryptString/DecryptString by default).
struct Protector {
  std::function<Result<std::string>(std::string_view)> encrypt;
  std::function<Result<std::string>(std::string_view)> decrypt;
};
Protector SystemProtector();

// The sorted, comma-joined tenant ids: the set the service runs with.
std::string TenantSet(const config::Config& cfg);

class SettingsModel {
 public:
  SettingsModel(config::Config cfg, std::string configPath, std::string dataDir, Protector protector);

  const config::Config& Config() const { return cfg_; }
  std::vector<std::string> TenantIDs() const;
  int SelectedIndex() const { return selected_; }
  const config::Tenant* Selected() const;
  std::optional<int> IndexOf(const std::string& id) const;

  // The form of tenant i.
  TenantForm Load(int i) const;
  // Writes the form into the tenant shown (nothing while none is): values that
  // do not parse keep the stored ones; a typed token becomes pending.
  void Flush(const TenantForm& form);
  void SetSelected(int i) { selected_ = i; }

  // A new tenant with the default connections and sync settings, appended.
  // Errors: "tenant id %q is not usable: ...", "tenant id %q already exists".
  Status AddTenant(const std::string& rawID);
  // Removes tenant i and its pending secrets; its data folder stays on disk.
  // Error: "at least one tenant is required".
  Status RemoveTenant(int i);

  PendingSecrets& Pending(const std::string& tenantID) { return pending_[tenantID]; }
  const PendingSecrets* FindPending(const std::string& tenantID) const;

  // The key the connection test uses: pending, else the stored one in clear
  // (nothing when it cannot be unprotected); and the App ID that goes with it.
  std::string TestAPIKey(const config::Tenant& t) const;
  std::string TestAppID(const config::Tenant& t) const;
  // The stored Veltra token in clear, or nothing.
  std::string StoredToken(const config::Tenant& t) const;

  // ---- Save, in its steps ----
  // The earliest order date of the form: a date that does not parse or lies
  // after `now` refuses the save with the dialog's text.
  static Status CheckEarliestDate(const std::string& entry, Time now);
  // Validation, then the pending secrets encrypted into the tenants. A failed
  // encryption stops with the dialog's text and leaves the pending secrets.
  // Refused as the wizard refuses them: an address typed in the window that its
  // validator rejects (http:// for Veltra); and a tenant that can never sync,
  // with neither a JTL API key nor a Veltra token, stored or pending.
  Status PrepareSave();
  // Whether config.yaml changed since it was read (false when its stamp cannot be read).
  bool ChangedOnDisk() const;
  // Writes config.yaml and drops reload.trigger into every tenant folder
  // (failures there are ignored); the pending secrets are cleared.
  // Error: "failed to save config: ...".
  Status Write();
  bool Saved() const { return saved_; }

  // Whether the tenants differ from the set the service runs with.
  bool TenantSetChanged() const { return TenantSet(cfg_) != runningSet_; }
  void ServiceRestarted() { runningSet_ = TenantSet(cfg_); }

 private:
  config::Config cfg_;
  config::Config written_;  // as read, then as last written: addresses typed since are checked
  std::string configPath_;
  std::string dataDir_;
  Protector protector_;
  int selected_ = -1;
  std::map<std::string, PendingSecrets> pending_;
  std::string loadedStamp_;
  std::string runningSet_;
  bool saved_ = false;
};

}  // namespace tandril::ui
