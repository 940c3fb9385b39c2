#include "ui/settings/settings_model.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "datadir/commands.h"
#include "datadir/layout.h"
#include "jtl/client.h"
#include "platform/credentials.h"
#include "platform/file_io.h"
#include "ui/widgets/ga_source.h"
#include "ui/widgets/german_date.h"
#include "ui/widgets/intervals.h"
#include "ui/widgets/text_parse.h"
#include "ui/widgets/validators.h"

namespace tandril::ui {

namespace {

std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// A whole number above 0 at the start of the text ("30 days" reads 30).
std::optional<int> leadingPositiveDays(std::string_view text) {
  text = TrimSpace(text);
  size_t n = 0;
  long long v = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    v = v * 10 + (text[n] - '0');
    if (v > 1'000'000) return std::nullopt;  // no sensible window; keep the stored one
    ++n;
  }
  if (n == 0 || v <= 0) return std::nullopt;
  return static_cast<int>(v);
}

// The address as the validator of its entry sees it; the JTL URL's missing
// slash only warns (it was added when the form was flushed anyway).
Status checkURL(const char* field, std::string_view url, bool veltra) {
  Status st = veltra ? ValidateVeltraBaseURL(url) : ValidateJTLBaseURL(url);
  if (!st && !veltra && !TrimSpace(url).empty() && ValidateJTLBaseURL(std::string(TrimSpace(url)) + "/")) return {};
  if (!st) return Fail(Wrap(st.error(), field));
  return {};
}

}  // namespace

Protector SystemProtector() {
  return {[](std::string_view s) { return platform::EncryptString(s); },
          [](std::string_view s) { return platform::DecryptString(s); }};
}

std::string TenantSet(const config::Config& cfg) {
  std::vector<std::string> ids;
  for (const auto& t : cfg.Tenants) ids.push_back(t.ID);
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ',';
    out += id;
  }
  return out;
}

SettingsModel::SettingsModel(config::Config cfg, std::string configPath, std::string dataDir, Protector protector)
    : cfg_(std::move(cfg)),
      configPath_(std::move(configPath)),
      dataDir_(std::move(dataDir)),
      protector_(std::move(protector)) {
  // The window always has a tenant: a single-shop file is shown as "default".
  cfg_.MigrateTenants();
  written_ = cfg_;
  if (auto stamp = config::FileStamp(configPath_)) loadedStamp_ = *stamp;
  runningSet_ = TenantSet(cfg_);
}

std::vector<std::string> SettingsModel::TenantIDs() const {
  std::vector<std::string> ids;
  for (const auto& t : cfg_.Tenants) ids.push_back(t.ID);
  return ids;
}

const config::Tenant* SettingsModel::Selected() const {
  if (selected_ < 0 || selected_ >= static_cast<int>(cfg_.Tenants.size())) return nullptr;
  return &cfg_.Tenants[selected_];
}

std::optional<int> SettingsModel::IndexOf(const std::string& id) const {
  for (size_t i = 0; i < cfg_.Tenants.size(); ++i)
    if (cfg_.Tenants[i].ID == id) return static_cast<int>(i);
  return std::nullopt;
}

TenantForm SettingsModel::Load(int i) const {
  const config::Tenant& t = cfg_.Tenants.at(i);
  TenantForm f;
  f.jtlURL = t.JTL.BaseURL;
  f.idPrefix = t.IDPrefix;
  f.veltraURL = t.Veltra.BaseURL;
  f.hashSalt = t.Veltra.EmailHashSalt;
  f.pollIntervalOptions = IntervalOptions(t.Sync.PollInterval);
  f.pollInterval = IntervalLabel(t.Sync.PollInterval);
  f.recheckWindowDays = std::to_string(t.Sync.RecheckWindowDays);
  f.fullHistory = t.Sync.FullHistoryOnFirstRun;
  f.earliestOrderDate = FormatOptionalGermanDate(t.Sync.EarliestOrderDate);
  f.gaSource = GATxIDOptionFor(t.Sync.GATxIDSource);
  return f;
}

void SettingsModel::Flush(const TenantForm& f) {
  if (selected_ < 0 || selected_ >= static_cast<int>(cfg_.Tenants.size())) return;
  config::Tenant& t = cfg_.Tenants[selected_];
  t.JTL.BaseURL = jtl::NormalizeBaseURL(f.jtlURL);
  t.IDPrefix = trimmed(f.idPrefix);
  t.Veltra.BaseURL = trimmed(f.veltraURL);
  t.Veltra.EmailHashSalt = trimmed(f.hashSalt);
  // A value the user left as shown keeps the stored one exactly: labels and
  // dates show less than they hold (90 s reads "1 minutes", which would parse
  // back as 60 s; a stored instant that is no local midnight would move to one;
  // an absent transaction-id source would be written out).
  if (f.pollInterval != IntervalLabel(t.Sync.PollInterval))
    if (auto d = ParseIntervalLabel(f.pollInterval); d && *d > Duration::zero()) t.Sync.PollInterval = *d;
  if (auto days = leadingPositiveDays(f.recheckWindowDays)) t.Sync.RecheckWindowDays = *days;
  t.Sync.FullHistoryOnFirstRun = f.fullHistory;
  if (TrimSpace(f.earliestOrderDate) != FormatOptionalGermanDate(t.Sync.EarliestOrderDate))
    if (auto date = ParseOptionalGermanDate(f.earliestOrderDate)) t.Sync.EarliestOrderDate = *date;
  if (!f.gaSource.empty() && f.gaSource != GATxIDOptionFor(t.Sync.GATxIDSource))
    t.Sync.GATxIDSource = GATxIDValueFor(f.gaSource, t.Sync.GATxIDSource);
  if (auto token = trimmed(f.accessToken); !token.empty()) pending_[t.ID].accessToken = token;
}

Status SettingsModel::AddTenant(const std::string& rawID) {
  const std::string id = trimmed(rawID);
  if (auto st = ValidateTenantID(id); !st)
    return Fail(Error::WrapWithMessage(fmt::format("tenant id {} is not usable: {}", Quote(id), st.error().Message()),
                                       st.error()));
  if (IndexOf(id)) return Fail(fmt::format("tenant id {} already exists", Quote(id)));
  const config::Config defaults = config::DefaultConfig();
  config::Tenant t;
  t.ID = id;
  t.JTL.AuthType = defaults.JTL.AuthType;
  t.JTL.BaseURL = defaults.JTL.BaseURL;
  t.JTL.AppVersion = defaults.JTL.AppVersion;
  t.Veltra.BaseURL = defaults.Veltra.BaseURL;
  t.Sync = defaults.Sync;
  cfg_.Tenants.push_back(std::move(t));
  return {};
}

Status SettingsModel::RemoveTenant(int i) {
  if (i < 0 || i >= static_cast<int>(cfg_.Tenants.size())) return {};
  if (cfg_.Tenants.size() <= 1) return Fail("at least one tenant is required");
  pending_.erase(cfg_.Tenants[i].ID);
  cfg_.Tenants.erase(cfg_.Tenants.begin() + i);
  selected_ = -1;
  return {};
}

const PendingSecrets* SettingsModel::FindPending(const std::string& tenantID) const {
  auto it = pending_.find(tenantID);
  return it == pending_.end() ? nullptr : &it->second;
}

std::string SettingsModel::TestAPIKey(const config::Tenant& t) const {
  if (auto* p = FindPending(t.ID); p && p->apiKey) return *p->apiKey;
  auto key = protector_.decrypt(t.JTL.APIKey);
  return key ? *key : std::string();
}

std::string SettingsModel::TestAppID(const config::Tenant& t) const {
  if (auto* p = FindPending(t.ID); p && p->appID) return *p->appID;
  return t.JTL.AppID;
}

std::string SettingsModel::StoredToken(const config::Tenant& t) const {
  auto token = protector_.decrypt(t.Veltra.BearerToken);
  return token ? *token : std::string();
}

Status SettingsModel::CheckEarliestDate(const std::string& entry, Time now) {
  auto date = ParseOptionalGermanDate(entry);
  if (!date) return FailWrap(date.error(), "Earliest order date");
  if (*date && **date > now)
    return Fail(
        fmt::format("Earliest order date: {} is in the future, so no order would be sent to Veltra", trimmed(entry)));
  return {};
}

Status SettingsModel::PrepareSave() {
  if (auto st = cfg_.ValidateTenants(); !st) return st;
  for (const auto& t : cfg_.Tenants) {
    // Addresses written by hand into config.yaml (a simulator over plain HTTP)
    // stay as they are; what is typed here is held to the entry's rule.
    const config::Tenant* before = nullptr;
    for (const auto& w : written_.Tenants)
      if (w.ID == t.ID) before = &w;
    auto refuse = [&](const Error& err) {
      return Fail(Error::WrapWithMessage(fmt::format("tenant {}: {}", Quote(t.ID), err.Message()), err));
    };
    if (!before || before->JTL.BaseURL != t.JTL.BaseURL)
      if (auto st = checkURL("JTL API URL", t.JTL.BaseURL, false); !st) return refuse(st.error());
    if (!before || before->Veltra.BaseURL != t.Veltra.BaseURL)
      if (auto st = checkURL("Veltra API URL", t.Veltra.BaseURL, true); !st) return refuse(st.error());
    const PendingSecrets* p = FindPending(t.ID);
    const bool key = !t.JTL.APIKey.empty() || (p && p->apiKey);
    const bool token = !t.Veltra.BearerToken.empty() || (p && p->accessToken);
    // Either alone is kept: a key JTL-Wawi handed out cannot be fetched again.
    if (!key && !token)
      return Fail(fmt::format(
          "tenant {} has neither a JTL API key nor a Veltra access token, so it could never sync: register it with "
          "\"Re-register with JTL\" and enter its access token, then save",
          Quote(t.ID)));
  }
  // Everything is encrypted first and put in place only when all succeeded, so
  // a failure leaves the tenants and the pending secrets as they were. A key
  // JTL-Wawi handed out cannot be fetched again: it is never dropped.
  struct sealed {
    std::optional<std::string> apiKey, challengeCode, token;
  };
  std::map<std::string, sealed> out;
  for (const auto& t : cfg_.Tenants) {
    const PendingSecrets* p = FindPending(t.ID);
    if (!p) continue;
    sealed& s = out[t.ID];
    if (p->apiKey) {
      auto key = protector_.encrypt(*p->apiKey);
      if (!key)
        return Fail(Error::WrapWithMessage(
            fmt::format("failed to encrypt JTL API key for tenant {}: {}", Quote(t.ID), key.error().Message()),
            key.error()));
      s.apiKey = *key;
      if (p->challengeCode) {
        auto code = protector_.encrypt(*p->challengeCode);
        if (!code)
          return Fail(Error::WrapWithMessage(fmt::format("failed to encrypt JTL challenge code for tenant {}: {}",
                                                         Quote(t.ID), code.error().Message()),
                                             code.error()));
        s.challengeCode = *code;
      }
    }
    if (p->accessToken) {
      auto token = protector_.encrypt(*p->accessToken);
      if (!token)
        return Fail(Error::WrapWithMessage(
            fmt::format("failed to encrypt Veltra token for tenant {}: {}", Quote(t.ID), token.error().Message()),
            token.error()));
      s.token = *token;
    }
  }
  for (auto& t : cfg_.Tenants) {
    auto it = out.find(t.ID);
    if (it == out.end()) continue;
    const PendingSecrets& p = pending_[t.ID];
    if (it->second.apiKey) {
      t.JTL.APIKey = *it->second.apiKey;
      if (it->second.challengeCode) t.JTL.ChallengeCode = *it->second.challengeCode;
      if (p.appID) t.JTL.AppID = *p.appID;
    }
    if (it->second.token) t.Veltra.BearerToken = *it->second.token;
  }
  return {};
}

bool SettingsModel::ChangedOnDisk() const {
  auto stamp = config::FileStamp(configPath_);
  return stamp && *stamp != loadedStamp_;
}

Status SettingsModel::Write() {
  if (auto st = config::Save(configPath_, cfg_); !st)
    return Fail(Error::WrapWithMessage("failed to save config: " + st.error().Message(), st.error()));
  if (auto stamp = config::FileStamp(configPath_)) loadedStamp_ = *stamp;
  written_ = cfg_;
  // The engines re-read their settings before their next cycle. A tenant the
  // service does not run yet gets its folder now; it is restarted for it.
  for (const auto& t : cfg_.Tenants) {
    auto dir = platform::MakeDirsBelow(dataDir_, std::string(datadir::tenantsDirName) + "/" + t.ID);
    if (dir) (void)datadir::writeTrigger(*dir, datadir::reloadTriggerName);
  }
  pending_.clear();
  saved_ = true;
  return {};
}

}  // namespace tandril::ui
