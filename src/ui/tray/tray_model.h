// What the tray menu shows, as plain data: the Qt menu renders it, tests read it.
// The status lines are computed from the tenants' status files and the service
// state (off the GUI thread, they may block) and applied to the menu on it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/time.h"
#include "datadir/liveness.h"
#include "datadir/status.h"

namespace tandril::ui {

// The menu items from top to bottom.
enum class TrayItem : std::size_t {
  Update,      // hidden until a newer update is published
  Status,      // "Status: …"
  LastSync,    // "Last Sync: …"
  Synced,      // "Synced to Veltra: …" or the progress of a long operation
  Errors,      // "Errors: %d"
  Validation,  // "Validation errors: %d"
  Health,      // "JTL: ✓ · Veltra: ✓"
  Alert,       // "⚠ " + what needs attention, hidden when nothing does
  Tenant,      // "Tenant: %s" with one check item per tenant
  SyncNow,
  ReexportAll,
  ReexportFull,
  RecoverRefused,  // enabled while orders are set aside
  ResyncRange,
  ViewLogs,
  Settings,
  Version,
  Quit,
};
inline constexpr std::size_t trayItemCount = static_cast<std::size_t>(TrayItem::Quit) + 1;

// A rule line follows these items.
bool RuleAfter(TrayItem item);

struct MenuItemState {
  std::string title;
  std::string tooltip;
  std::string baseTooltip;  // the item's own tooltip, back once a title fits again
  bool enabled = true;
  bool visible = true;
};

struct TenantChoice {
  std::string id;
  bool checked = false;
};

struct TrayMenuState {
  std::array<MenuItemState, trayItemCount> items;
  std::vector<TenantChoice> tenants;  // configuration order
  std::string iconTooltip = "Tandril";

  MenuItemState& operator[](TrayItem i) { return items[static_cast<std::size_t>(i)]; }
  const MenuItemState& operator[](TrayItem i) const { return items[static_cast<std::size_t>(i)]; }
};

// Every title set after start goes through here: long texts are shortened and
// then carry their whole text as tooltip.
void setMenuTitle(MenuItemState& item, std::string_view text);

// The menu at start for the configured tenants, the first of them active.
TrayMenuState InitialMenu(const std::vector<std::string>& tenantIDs, std::string_view version);

// "Tenant: x" with x ticked, or "Tenant: (none configured)".
void applyTenantSelection(TrayMenuState& menu, const std::string& active);

// The longest poll interval of the top level and every tenant; 15 minutes when
// none is positive. It is the cycle length the health judgement expects.
Duration EffectivePollInterval(const config::Config& cfg);

// status.json of a tenant, or nullopt when it is missing, unreadable or broken
// (the last is logged).
std::optional<datadir::SyncStatus> readTenantStatus(const std::string& dataDir, const std::string& tenantID);

// One tenant as the menu shows it.
struct TenantView {
  std::string tenant;
  std::optional<datadir::SyncStatus> status;
  datadir::Health health;
};

// The health of all tenants for the icon's tooltip.
struct HealthView {
  datadir::Health worst;
  std::optional<std::string> tooltip;                         // unchanged when absent
  std::vector<std::pair<std::string, datadir::Health>> each;  // configuration order
};

// Everything one status pass learns, computed away from the GUI thread.
struct StatusPass {
  HealthView health;
  std::optional<TenantView> active;  // absent when no tenant is active
  bool anySyncing = false;
  bool abandoned = false;  // the tray quit while the service manager was asked: nothing else was read
};

// Reads the files and asks the service manager; safe to use from another
// thread while its inputs stay unchanged.
class TrayStatusSource {
 public:
  struct Options {
    std::string dataDir;
    std::vector<std::string> tenants;  // configuration order
    Duration pollInterval{};
    std::function<datadir::Liveness()> liveness;  // the service manager's answer
    const Clock* clock = nullptr;                 // the system clock when null
    std::string runningVersion;                   // this build's version
  };
  explicit TrayStatusSource(Options o);

  TenantView tenantView(const std::string& tenantID) const;
  HealthView updateHealthTooltip() const;
  bool anyTenantSyncing() const;
  // The service manager is asked once per pass, first: when `abandoned` is set
  // by then, the pass ends there.
  StatusPass pass(const std::string& activeTenant, const std::atomic<bool>* abandoned = nullptr) const;

  const Options& options() const { return o_; }

 private:
  Time now() const;
  datadir::Liveness liveness() const;
  TenantView tenantView(const std::string& tenantID, datadir::Liveness live) const;
  HealthView healthOf(datadir::Liveness live) const;
  // "Update 1.2.0 available - " when a newer verified update is published.
  std::optional<std::string> newerUpdate() const;

  Options o_;
};

// The status lines of one tenant.
void applyTenantView(TrayMenuState& menu, const TenantView& view);
// updateStatus: the lines of tenant `id` (no tenant: only the status line says so).
void updateStatus(TrayMenuState& menu, const TrayStatusSource& source, const std::string& id);
// A pass's results; the tenant lines only while that tenant is still the active one.
void applyStatusPass(TrayMenuState& menu, const StatusPass& pass, const std::string& activeNow);

}  // namespace tandril::ui
