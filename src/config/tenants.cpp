/*
 * Keeps the tenants list consistent with the older single-tenant layout. Migration copies the
 * top-level blocks into one tenant when the list is empty, validation checks ids and shared
 * tokens, and the inert check finds top-level sync values that differ from a tenant's own. Because
 * migration copies, a freshly migrated config has no such difference and gives no warning.
 */
#include <map>
#include <set>

#include <fmt/format.h>

#include "config/config.h"
#include "config/fields.h"
#include "core/text.h"

namespace tandril::config {

namespace {

// The id names the tenant's data folder, so only [a-zA-Z0-9_-]+ is allowed.
bool validTenantID(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos; }

}  // namespace

void Config::MigrateTenants() {
  // An existing list is left alone, so calling this again changes nothing.
  if (!Tenants.empty()) return;
  Tenant t;
  t.ID = "default";
  t.JTL = JTL;
  t.Veltra = Veltra;
  t.Sync = Sync;
  Tenants.push_back(std::move(t));
}

void Config::MigrateUpdateHost() {
  if (blank(Update.CheckURL)) Update.CheckURL = DefaultUpdateURL();
}

Status Config::ValidateTenants() const {
  // Per stored token text: the prefixes that use it, and whether one used it without a prefix.
  struct TokenUse {
    std::set<std::string> prefixes;
    bool emptyPrefix = false;
  };
  std::set<std::string> ids;
  std::map<std::string, TokenUse> tokens;
  for (const auto& t : Tenants) {
    if (!validTenantID(t.ID)) return Fail(fmt::format("invalid tenant id {}: must match [a-zA-Z0-9_-]+", Quote(t.ID)));
    if (!ids.insert(t.ID).second) return Fail(fmt::format("duplicate tenant id {}", Quote(t.ID)));
    const std::string& token = t.Veltra.BearerToken;
    // Tenants without a token are not treated as sharing one.
    if (token.empty()) continue;
    TokenUse& use = tokens[token];
    // True from the second tenant with the same token onwards. With prefixes "a-" and "b-" both
    // pass; a third with "a-" or with none fails. One tenant without a prefix is accepted as long
    // as no other uses its token.
    if (!use.prefixes.empty() || use.emptyPrefix) {
      if (t.IDPrefix.empty())
        return Fail(fmt::format("tenant {} shares a Veltra token but has no idPrefix", Quote(t.ID)));
      if (use.emptyPrefix)
        return Fail(fmt::format("tenant {} shares a Veltra token with another that has no idPrefix", Quote(t.ID)));
      if (use.prefixes.contains(t.IDPrefix))
        return Fail(fmt::format("tenants sharing a Veltra token must have distinct non-empty idPrefix (tenant {})",
                                Quote(t.ID)));
    }
    if (t.IDPrefix.empty())
      use.emptyPrefix = true;
    else
      use.prefixes.insert(t.IDPrefix);
  }
  return {};
}

// Lists keys in table order. A zero value is skipped because it cannot be told from a setting that
// was left out; a non-zero one is listed once if at least one tenant has a different value.
std::vector<std::string> Config::InertTopLevelSettings() const {
  std::vector<std::string> keys;
  if (Tenants.empty()) return keys;
  for (const auto& f : SyncFields()) {
    if (IsZero(Sync, f.member)) continue;
    for (const auto& t : Tenants) {
      if (!SameValue(Sync, t.Sync, f.member)) {
        keys.emplace_back(f.key);
        break;
      }
    }
  }
  return keys;
}

std::string Config::WarnAboutInertSettings() const {
  auto keys = InertTopLevelSettings();
  if (keys.empty()) return "";
  return fmt::format(
      "the top-level sync settings [{}] are being IGNORED: this config has a tenants: section, and the service reads "
      "each tenant's own sync block. Edit the settings under tenants: instead, or they will have no effect.",
      fmt::join(keys, " "));
}

}  // namespace tandril::config
