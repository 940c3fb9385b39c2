/*
 * Turns the tenants' status files and the service's liveness into plain view structs, then writes
 * those into the menu's items. InitialMenu must run first, because it stores the base tooltips
 * that setMenuTitle later restores. TrayStatusSource only gathers: pass fills a StatusPass without
 * touching the menu, so it can run on a worker thread. applyStatusPass then carries the result
 * into the menu, by way of applyTenantView for the active tenant.
 */
#include "ui/tray/tray_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "datadir/layout.h"
#include "datadir/status_text.h"
#include "logging/log.h"
#include "platform/file_io.h"
#include "ui/tray/menu_title.h"
#include "update/available.h"
#include "update/manifest.h"

namespace tandril::ui {

namespace {

using namespace std::chrono_literals;
using datadir::Health;

constexpr Duration defaultPollInterval = 15min;

// Sets the title directly, without shortening. The tooltip is stored twice, since setMenuTitle may
// replace the shown copy but needs the base copy to go back to; the copy has to precede the move.
void init(TrayMenuState& m, TrayItem i, std::string title, std::string tooltip, bool enabled, bool visible = true) {
  MenuItemState& it = m[i];
  it.title = std::move(title);
  it.tooltip = tooltip;
  it.baseTooltip = std::move(tooltip);
  it.enabled = enabled;
  it.visible = visible;
}

// An unset value means not known and stays distinct from a plain no.
const char* mark(const std::optional<bool>& v) {
  if (!v) return "?";
  return *v ? "✓" : "✗";
}

// Overall state named by the tooltip while no tenant needs attention; a tenant
// still starting is passed over.
int statusRank(datadir::SyncState status) {
  switch (status) {
    case datadir::SyncState::Idle:
      return 0;
    case datadir::SyncState::Syncing:
      return 1;
    case datadir::SyncState::Retrying:
      return 2;
    case datadir::SyncState::Unlicensed:
      return 3;
    case datadir::SyncState::Error:
      return 4;
    // Ranks below Idle, the state healthOf begins with, so a starting tenant cannot change the
    // overall state.
    case datadir::SyncState::Starting:
      break;
  }
  return -1;
}

}  // namespace

bool RuleAfter(TrayItem item) {
  switch (item) {
    case TrayItem::Update:
    case TrayItem::Alert:
    case TrayItem::Tenant:
    case TrayItem::ResyncRange:
    case TrayItem::Settings:
    case TrayItem::Version:
      return true;
    default:
      return false;
  }
}

void setMenuTitle(MenuItemState& item, std::string_view text) {
  std::string shown = TruncateMenuTitle(text);
  // A shortened title keeps its whole text in reach; one that fits again gets
  // the item's own tooltip back instead of an outdated long text.
  item.tooltip = shown != text ? std::string(text) : item.baseTooltip;
  // Moved last, because the comparison above still needs the shortened text.
  item.title = std::move(shown);
}

// Status lines start disabled because they only inform. Update and Alert start hidden, and
// RecoverRefused stays disabled until a status reports orders given up.
TrayMenuState InitialMenu(const std::vector<std::string>& tenantIDs, std::string_view version) {
  TrayMenuState m;
  init(m, TrayItem::Update, "", "An update is available", true, false);
  init(m, TrayItem::Status, "Status: Starting...", "Current sync status", false);
  init(m, TrayItem::LastSync, "Last Sync: Never", "Last successful sync time", false);
  init(m, TrayItem::Synced, "Synced to Veltra: 0 of 0", "Orders sent to Veltra of the JTL total", false);
  init(m, TrayItem::Errors, "Errors: 0", "Orders still being retried, details are in the log", false);
  init(m, TrayItem::Validation, "Validation errors: 0", "Orders Veltra rejected. We stopped retrying these.", false);
  init(m, TrayItem::Health, "JTL: ? · Veltra: ?", "Connection health", false);
  init(m, TrayItem::Alert, "", "What needs attention", false, false);
  init(m, TrayItem::Tenant, "", "Select the active tenant", !tenantIDs.empty());
  init(m, TrayItem::SyncNow, "Sync Now", "Start a sync cycle within a few seconds", true);
  init(m, TrayItem::ReexportAll, "Re-export: all synced", "Re-send all synced orders to Veltra", true);
  init(m, TrayItem::ReexportFull, "Re-export: full refresh from JTL", "Re-download everything from JTL and re-send",
       true);
  init(m, TrayItem::RecoverRefused, "Re-export orders with validation errors",
       "Read them again from JTL and send each one once", false);
  init(m, TrayItem::ResyncRange, "Re-import a date range…",
       "Re-read a period of orders from JTL, optionally ignoring the local cache", true);
  init(m, TrayItem::ViewLogs, "View Logs", "Open the log file (includes Veltra rejections)", true);
  init(m, TrayItem::Settings, "Settings…", "Open the settings window", true);
  init(m, TrayItem::Version, "Version " + std::string(version), "The version of Tandril running on this machine",
       false);
  init(m, TrayItem::Quit, "Quit", "Quit the tray application", true);
  for (const auto& id : tenantIDs) m.tenants.push_back({id, false});
  // Needs the tenant list filled above, as it sets the ticks there. With tenants a and b, a is
  // ticked and the title becomes "Tenant: a"; the empty title given to init is replaced here.
  applyTenantSelection(m, tenantIDs.empty() ? std::string() : tenantIDs.front());
  return m;
}

void applyTenantSelection(TrayMenuState& menu, const std::string& active) {
  // Exactly the entries equal to the active id are ticked, so an empty or unknown id clears the
  // previous tick.
  for (auto& t : menu.tenants) t.checked = t.id == active;
  setMenuTitle(menu[TrayItem::Tenant], active.empty() ? std::string("Tenant: (none configured)") : "Tenant: " + active);
}

// healthOf judges all tenants by one interval, hence the longest: 5 minutes at the top level with
// tenants at 10 and 30 gives 30.
Duration EffectivePollInterval(const config::Config& cfg) {
  Duration longest = cfg.Sync.PollInterval;
  for (const auto& t : cfg.Tenants) longest = std::max(longest, t.Sync.PollInterval);
  return longest > Duration::zero() ? longest : defaultPollInterval;
}

std::optional<datadir::SyncStatus> readTenantStatus(const std::string& dataDir, const std::string& tenantID) {
  // The answer has two layers, a result and an optional inside it. Both must hold before the
  // double dereference further down.
  auto bytes = platform::ReadFileIfExists(datadir::TenantStatusPath(dataDir, tenantID));
  // Not there (yet), or not readable: the tray shows it as not found.
  if (!bytes || !*bytes) return std::nullopt;
  auto status = datadir::ParseStatus(**bytes);
  if (!status) {
    log::Warn("failed to parse status.json", {{"tenant", tenantID}, {"err", status.error()}});
    return std::nullopt;
  }
  return std::move(*status);
}

TrayStatusSource::TrayStatusSource(Options o) : o_(std::move(o)) {}

// Local time, taken from the injected clock when there is one, so a test can fix the moment health
// is judged at.
Time TrayStatusSource::now() const { return FromSystem((o_.clock ? *o_.clock : SystemClock()).Now()).Local(); }

datadir::Liveness TrayStatusSource::liveness() const { return o_.liveness ? o_.liveness() : datadir::LivenessUnknown; }

// Asks the service manager itself, which may block. pass uses the other overload with the answer
// it already has.
TenantView TrayStatusSource::tenantView(const std::string& tenantID) const { return tenantView(tenantID, liveness()); }

TenantView TrayStatusSource::tenantView(const std::string& tenantID, datadir::Liveness live) const {
  TenantView v;
  v.tenant = tenantID;
  v.status = readTenantStatus(o_.dataDir, tenantID);
  // Without a status file the default SyncStatus is only a filler; the first argument tells the
  // judgement that nothing was found.
  v.health = datadir::AssessLiveness(v.status.has_value(), live, o_.pollInterval, now(),
                                     v.status ? *v.status : datadir::SyncStatus{});
  return v;
}

std::optional<std::string> TrayStatusSource::newerUpdate() const {
  auto a = update::LoadAvailable(o_.dataDir);
  // An announcement that is not verified counts as none, so its version never reaches the tooltip.
  if (!a || !a->verified) return std::nullopt;
  auto [newer, comparable] = update::CompareVersions(a->version, o_.runningVersion);
  if (!newer || !comparable) return std::nullopt;
  return a->version;
}

HealthView TrayStatusSource::updateHealthTooltip() const {
  // Without tenants healthOf returns before it looks at the liveness, so the service manager need
  // not be asked.
  if (o_.tenants.empty()) return healthOf(datadir::LivenessUnknown);
  return healthOf(liveness());
}

// Judges each tenant, keeps the worst, and builds the tooltip from it. Without tenants the tooltip
// stays absent, which leaves the icon's present one in place.
HealthView TrayStatusSource::healthOf(datadir::Liveness live) const {
  HealthView hv;
  if (o_.tenants.empty()) {
    hv.worst = Health{datadir::HealthOK, "No tenant configured", ""};
    return hv;
  }
  // Read once, so that all tenants are judged against the same moment.
  const Time t = now();
  hv.worst = Health{datadir::HealthOK, "Syncing normally", ""};
  std::vector<datadir::SyncStatus> found;
  for (const auto& id : o_.tenants) {
    auto s = readTenantStatus(o_.dataDir, id);
    Health h = datadir::AssessLiveness(s.has_value(), live, o_.pollInterval, t, s ? *s : datadir::SyncStatus{});
    // Must copy h, because the line after next may move it into worst.
    hv.each.emplace_back(id, h);
    // Among equal levels the first tenant in configuration order wins.
    if (h.Level > hv.worst.Level) hv.worst = std::move(h);
    if (s) found.push_back(std::move(*s));
  }
  // A level above HealthInfo takes over the whole tooltip, and neither the sync state nor an
  // update is mentioned. At HealthInfo or below, the tooltip names the overall state instead.
  if (hv.worst.Level > datadir::HealthInfo) {
    hv.tooltip = "⚠ " + hv.worst.Summary + " - Tandril";
    return hv;
  }
  // The highest rank wins: tenants idle, syncing and retrying give 0, 1 and 2, so Retrying is
  // named. Idle also stands when no status could be read.
  datadir::SyncState overall = datadir::SyncState::Idle;
  for (const auto& s : found)
    if (statusRank(s.Status) > statusRank(overall)) overall = s.Status;
  if (auto v = newerUpdate())
    hv.tooltip = fmt::format("Update {} available - Tandril: {}", *v, ToText(overall));
  else
    hv.tooltip = fmt::format("Tandril: {}", ToText(overall));
  return hv;
}

// A tenant whose status is missing or broken counts as not syncing.
bool TrayStatusSource::anyTenantSyncing() const {
  for (const auto& id : o_.tenants) {
    auto s = readTenantStatus(o_.dataDir, id);
    if (s && s->Status == datadir::SyncState::Syncing) return true;
  }
  return false;
}

StatusPass TrayStatusSource::pass(const std::string& activeTenant, const std::atomic<bool>* abandoned) const {
  StatusPass p;
  // The one call that may take its time (systemctl); asked before anything else.
  const datadir::Liveness live = o_.tenants.empty() ? datadir::LivenessUnknown : liveness();
  // The flag is looked at only here; once the file reads below begin, the pass runs to its end. An
  // abandoned pass carries neither tooltip nor active view.
  if (abandoned && abandoned->load()) {
    p.abandoned = true;
    return p;
  }
  // This call and the two after it each read the status files anew, so their results can differ if
  // the service writes in between.
  p.health = healthOf(live);
  if (!activeTenant.empty()) p.active = tenantView(activeTenant, live);
  p.anySyncing = anyTenantSyncing();
  return p;
}

namespace {

// Whether the health summary is the operation's progress in its own words:
// then the status line carries the progress and the synced line the count.
bool summaryIsProgress(const TenantView& view) {
  // The caller must have checked that the view has a status.
  const auto& s = *view.status;
  if (!s.Progress || s.Progress->Phase.empty()) return false;
  return view.health.Summary == datadir::describeProgress(s.Operation, s.Progress) ||
         view.health.Summary == s.Progress->Phase;
}

}  // namespace

// Progress appears in one line only. If the summary is just the phase or its description, Status
// shows phase, done and total, and Synced keeps the order count. With any other summary, Status
// shows that and Synced carries the progress.
void applyTenantView(TrayMenuState& menu, const TenantView& view) {
  const bool progressInStatus = view.status && summaryIsProgress(view);
  if (progressInStatus) {
    const auto& p = *view.status->Progress;
    setMenuTitle(menu[TrayItem::Status], "Status: " + datadir::ProgressLine(p.Phase, p.Done, p.Total));
  } else {
    setMenuTitle(menu[TrayItem::Status], "Status: " + view.health.Summary);
  }
  MenuItemState& alert = menu[TrayItem::Alert];
  if (!view.health.Detail.empty()) {
    setMenuTitle(alert, "⚠ " + view.health.Detail);
    alert.visible = true;
  } else {
    // The old title stays behind while hidden; it is replaced before the item is shown again.
    alert.visible = false;
  }
  // Status and Alert already come from the health. The other lines are reset so that figures of a
  // previously selected tenant do not linger.
  if (!view.status) {
    setMenuTitle(menu[TrayItem::LastSync], "Last Sync: Never");
    setMenuTitle(menu[TrayItem::Errors], "Errors: 0");
    setMenuTitle(menu[TrayItem::Validation], "Validation errors: 0");
    menu[TrayItem::RecoverRefused].enabled = false;
    setMenuTitle(menu[TrayItem::Synced], "Synced to Veltra: 0 orders");
    setMenuTitle(menu[TrayItem::Health], "JTL: ? · Veltra: ?");
    return;
  }
  const datadir::SyncStatus& s = *view.status;
  setMenuTitle(menu[TrayItem::LastSync], datadir::LastSyncLine(s));
  setMenuTitle(menu[TrayItem::Errors], fmt::format("Errors: {}", s.ErrorCount));
  setMenuTitle(menu[TrayItem::Validation], fmt::format("Validation errors: {}", s.GivenUpCount));
  menu[TrayItem::RecoverRefused].enabled = s.GivenUpCount > 0;
  if (s.Progress && !s.Progress->Phase.empty() && !progressInStatus)
    setMenuTitle(menu[TrayItem::Synced], datadir::ProgressLine(s.Progress->Phase, s.Progress->Done, s.Progress->Total));
  else
    setMenuTitle(menu[TrayItem::Synced], datadir::SyncedLine(s));
  // Only an explicit false counts; an unknown licence state adds nothing to the line.
  const bool unlicensed = s.Licensed.has_value() && !*s.Licensed;
  // JTL reachable, Veltra unknown and no licence reads "JTL: ✓ · Veltra: ? · UNLICENSED", then the
  // suffix.
  setMenuTitle(menu[TrayItem::Health],
               fmt::format("JTL: {} · Veltra: {}{}{}", mark(s.JTLReachable), mark(s.VeltraReachable),
                           unlicensed ? " · UNLICENSED" : "", datadir::JTLTotalSuffix(s)));
}

// Works in the calling thread, including the question to the service manager and the file read.
void updateStatus(TrayMenuState& menu, const TrayStatusSource& source, const std::string& id) {
  if (id.empty()) {
    setMenuTitle(menu[TrayItem::Status], "Status: No tenant configured");
    return;
  }
  applyTenantView(menu, source.tenantView(id));
}

// The user may switch tenants while a pass runs. If it was made for a and b is now active, a's
// lines are dropped and b's wait for a later pass; the tooltip covers all tenants and is applied
// regardless.
void applyStatusPass(TrayMenuState& menu, const StatusPass& pass, const std::string& activeNow) {
  if (pass.health.tooltip) menu.iconTooltip = *pass.health.tooltip;
  if (activeNow.empty()) {
    setMenuTitle(menu[TrayItem::Status], "Status: No tenant configured");
  } else if (pass.active && pass.active->tenant == activeNow) {
    applyTenantView(menu, *pass.active);
  }
}

}  // namespace tandril::ui
