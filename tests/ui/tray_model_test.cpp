/*
 * Tests the text and state of the tray menu without showing a menu. InitialMenu builds the first
 * state, a TrayStatusSource reads the tenants' status files, and updateStatus or applyStatusPass
 * writes the result into the menu. Most tests therefore write a status file, run one update and
 * compare titles, tooltips and flags. Reusing one menu over several updates is deliberate, as it
 * shows that values of an earlier status are replaced. The clock is fixed at noon UTC, and the
 * state of the service is whatever the fixture's liveness member says.
 */
#include "ui/tray/tray_model.h"

#include <gtest/gtest.h>

#include "datadir/status_text.h"
#include "logging/log.h"
#include "tray_fixtures.h"
#include "ui/tray/menu_title.h"
#include "update/available.h"

namespace tandril::ui {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Dereferences the parse result unchecked, so it is meant only for literals that are known to
// parse.
Time at(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

class TrayModel : public ::testing::Test {
 protected:
  // The source asks for the liveness through a callback that reads the fixture's member. A later
  // call of source() thus changes the answer for sources made earlier too, and no source may
  // outlive the fixture.
  TrayStatusSource source(std::vector<std::string> tenants, datadir::Liveness live = datadir::LivenessRunning) {
    liveness = live;
    return TrayStatusSource({data.path(), std::move(tenants), 1h, [this] { return liveness; }, &clock, "1.0.0"});
  }

  TempDir data;
  FakeClock clock{at("2026-05-01T12:00:00Z").SystemTime()};
  datadir::Liveness liveness = datadir::LivenessRunning;
};

TEST(TrayMenu, StartsWithEveryItemAsTheOperatorFirstSeesIt) {
  const TrayMenuState m = InitialMenu({"shop-de", "shop-at"}, "1.0.0");
  struct {
    TrayItem item;
    const char* title;
    const char* tooltip;
    // RecoverRefused starts disabled because no rejected orders are known yet. Update and Alert
    // start hidden, with an empty title, until there is something to say.
    bool enabled, visible;
  } cases[] = {
      {TrayItem::Update, "", "An update is available", true, false},
      {TrayItem::Status, "Status: Starting...", "Current sync status", false, true},
      {TrayItem::LastSync, "Last Sync: Never", "Last successful sync time", false, true},
      {TrayItem::Synced, "Synced to Veltra: 0 of 0", "Orders sent to Veltra of the JTL total", false, true},
      {TrayItem::Errors, "Errors: 0", "Orders still being retried, details are in the log", false, true},
      {TrayItem::Validation, "Validation errors: 0", "Orders Veltra rejected. We stopped retrying these.", false, true},
      {TrayItem::Health, "JTL: ? · Veltra: ?", "Connection health", false, true},
      {TrayItem::Alert, "", "What needs attention", false, false},
      {TrayItem::Tenant, "Tenant: shop-de", "Select the active tenant", true, true},
      {TrayItem::SyncNow, "Sync Now", "Start a sync cycle within a few seconds", true, true},
      {TrayItem::ReexportAll, "Re-export: all synced", "Re-send all synced orders to Veltra", true, true},
      {TrayItem::ReexportFull, "Re-export: full refresh from JTL", "Re-download everything from JTL and re-send", true,
       true},
      {TrayItem::RecoverRefused, "Re-export orders with validation errors",
       "Read them again from JTL and send each one once", false, true},
      {TrayItem::ResyncRange, "Re-import a date range…",
       "Re-read a period of orders from JTL, optionally ignoring the local cache", true, true},
      {TrayItem::ViewLogs, "View Logs", "Open the log file (includes Veltra rejections)", true, true},
      {TrayItem::Settings, "Settings…", "Open the settings window", true, true},
      {TrayItem::Version, "Version 1.0.0", "The version of Tandril running on this machine", false, true},
      {TrayItem::Quit, "Quit", "Quit the tray application", true, true},
  };
  // A new menu item fails here until it gets a row of its own in the table.
  ASSERT_EQ(std::size(cases), trayItemCount);
  for (const auto& c : cases) {
    const MenuItemState& s = m[c.item];
    SCOPED_TRACE(c.title);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.tooltip, c.tooltip);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.visible, c.visible);
  }
  ASSERT_EQ(m.tenants.size(), 2u);
  // The first configured tenant is the selected one, matching the "Tenant: shop-de" title above.
  EXPECT_TRUE(m.tenants[0].checked);
  EXPECT_FALSE(m.tenants[1].checked);
  EXPECT_EQ(m.iconTooltip, "Tandril");
}

// An empty list leaves nothing to select, so the item explains itself in its title and cannot be
// opened.
TEST(TrayMenu, WithoutTenantsTheTenantItemIsDisabled) {
  TrayMenuState m = InitialMenu({}, "1.0.0");
  EXPECT_EQ(m[TrayItem::Tenant].title, "Tenant: (none configured)");
  EXPECT_FALSE(m[TrayItem::Tenant].enabled);
  EXPECT_TRUE(m.tenants.empty());
}

TEST(TrayMenu, SelectionTicksOneTenantOnly) {
  TrayMenuState m = InitialMenu({"a", "b", "c"}, "1.0.0");
  // The tick has to leave "a", which InitialMenu had set, as well as arrive at "c".
  applyTenantSelection(m, "c");
  EXPECT_EQ(m[TrayItem::Tenant].title, "Tenant: c");
  EXPECT_FALSE(m.tenants[0].checked);
  EXPECT_FALSE(m.tenants[1].checked);
  EXPECT_TRUE(m.tenants[2].checked);
}

TEST(TrayMenu, LongTitlesAreShortenedWithTheWholeTextAsTooltip) {
  TrayMenuState m = InitialMenu({"a"}, "1.0.0");
  MenuItemState& status = m[TrayItem::Status];
  const std::string longText = "Status: The sync service is not registered with Windows and nothing reaches Veltra";
  setMenuTitle(status, longText);
  EXPECT_EQ(status.title, TruncateMenuTitle(longText));
  // size() counts bytes, and an ellipsis takes three of them in UTF-8, so this bounds the length
  // only loosely. The comparison that follows shows that the text was cut at all.
  EXPECT_LE(status.title.size(), longText.size());
  EXPECT_NE(status.title, longText);
  EXPECT_EQ(status.tooltip, longText);
  // Once a title fits again, the outdated long text does not stay as tooltip.
  setMenuTitle(status, "Status: Idle, up to date");
  EXPECT_EQ(status.title, "Status: Idle, up to date");
  // The item's original tooltip comes back, so setMenuTitle must not lose it when a long text
  // takes its place.
  EXPECT_EQ(status.tooltip, "Current sync status");
}

// Takes the longest positive interval among the top-level one and the tenants' own: 1h with 30min
// and 4h gives 4h. Zero and negative values count as not set, so 0s with 2h gives 2h, and when
// nothing positive is left the result is 15min.
TEST(TrayMenu, EffectivePollIntervalIsTheLongestConfigured) {
  struct {
    Duration top;
    std::vector<Duration> tenants;
    Duration want;
  } cases[] = {
      {1h, {}, 1h}, {1h, {30min, 4h}, 4h}, {0s, {0s, -5min}, 15min}, {-1h, {}, 15min}, {0s, {2h}, 2h},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.Sync.PollInterval = c.top;
    for (Duration d : c.tenants) {
      config::Tenant t;
      t.Sync.PollInterval = d;
      cfg.Tenants.push_back(t);
    }
    EXPECT_EQ(EffectivePollInterval(cfg), c.want);
  }
}

TEST_F(TrayModel, StatusLinesOfAFoundStatus) {
  datadir::SyncStatus s;
  s.Status = datadir::SyncState::Idle;
  // This is 11:04:05 UTC, 55:55 before the fixed clock, and the next sync is due 4:05 after it.
  // The menu shows the time of day as written, 13:04:05, not the UTC one.
  s.LastSyncTime = at("2026-05-01T13:04:05+02:00");
  s.NextSyncTime = at("2026-05-01T14:04:05+02:00");
  s.LastSyncCount = 3;
  s.ErrorCount = 3;
  s.GivenUpCount = 2;
  s.SentToVeltra = 1234;
  s.JTLTotal = 12345;
  // Midnight at +01:00 is still 31 January in UTC. The expected "since 01.02.2024" holds only if
  // the date is taken in the offset it was written with.
  s.HistoryFrom = at("2024-02-01T00:00:00+01:00");
  s.JTLReachable = true;
  // Two things are wrong at once. The unreachable Veltra takes the status line although the state
  // is Idle, and the missing licence shows only on the health line.
  s.VeltraReachable = false;
  s.Licensed = false;
  writeStatus(data, "shop", s);

  TrayMenuState m = InitialMenu({"shop"}, "1.0.0");
  updateStatus(m, source({"shop"}), "shop");
  EXPECT_EQ(m[TrayItem::Status].title, "Status: Veltra unreachable");
  const std::string detail = "⚠ Check the connection settings and whether the JTL API server is running.";
  EXPECT_TRUE(m[TrayItem::Alert].visible);
  EXPECT_EQ(m[TrayItem::Alert].title, TruncateMenuTitle(detail));
  // The alert keeps its full text as the tooltip, since the title is cut to fit the menu.
  EXPECT_EQ(m[TrayItem::Alert].tooltip, detail);
  EXPECT_EQ(m[TrayItem::LastSync].title, "Last Sync: 2026-05-01 13:04:05 · 3 orders");
  EXPECT_EQ(m[TrayItem::Errors].title, "Errors: 3");
  EXPECT_EQ(m[TrayItem::Validation].title, "Validation errors: 2");
  // Follows from GivenUpCount being 2, not from the three errors that are still being retried.
  EXPECT_TRUE(m[TrayItem::RecoverRefused].enabled);
  // Numbers are grouped with a dot, 1234 as 1.234, and HistoryFrom supplies the "since" part.
  EXPECT_EQ(m[TrayItem::Synced].title, "Synced to Veltra: 1.234 orders since 01.02.2024");
  // Too long for the menu: cut at a word, not at the dot inside 12.345, and whole in the tooltip.
  EXPECT_EQ(m[TrayItem::Health].title, "JTL: ✓ · Veltra: ✗ · UNLICENSED · 12.345 orders…");
  EXPECT_EQ(m[TrayItem::Health].tooltip, "JTL: ✓ · Veltra: ✗ · UNLICENSED · 12.345 orders in JTL");

  // A long operation's progress is said once, on the status line, and the
  // synced count stays in view.
  s.Status = datadir::SyncState::Syncing;
  s.Operation = datadir::CommandType::ReexportFullJTL;
  // 1200 of 5000 is 24%. The stage's name and its counts together make up the status line.
  s.Progress = datadir::Progress{"Re-reading orders", 1200, 5000};
  // Both problems are lifted along with the new state, so the alert shown by the first update has
  // to disappear from the same menu.
  s.VeltraReachable = true;
  s.Licensed = true;
  writeStatus(data, "shop", s);
  // A new source on the same menu: the file is read again, and the lines of the first status must
  // be overwritten.
  updateStatus(m, source({"shop"}), "shop");
  EXPECT_EQ(m[TrayItem::Status].title, "Status: Re-reading orders: 1.200 of 5.000 (24%)");
  EXPECT_EQ(m[TrayItem::Synced].title, "Synced to Veltra: 1.234 orders since 01.02.2024");
  EXPECT_FALSE(m[TrayItem::Alert].visible) << "nothing needs attention while it runs";
  EXPECT_EQ(m[TrayItem::Health].title, "JTL: ✓ · Veltra: ✓ · 12.345 orders in JTL");
}

// The status line and the synced line never say the same thing: the progress
// goes where the summary already speaks of it, else onto the synced line.
TEST_F(TrayModel, ProgressIsShownOnceNeverOnBothLines) {
  struct Case {
    const char* name;
    // The activity decides where progress goes in the last two rows. "Loading customers" matches
    // the stage being counted, so the counts join the status line; "Checking Veltra" does not, so
    // they go to the synced line.
    std::string status, activity, operation;
    // Stage, done and total. 18250 of 48000 is 38.02%, shown as 38%. A total of 0 means it is not
    // known yet: the stage is shown with an ellipsis, without counts or a percentage.
    datadir::Progress progress;
    // The synced line normally gives the count sent. In the last row the left-over progress takes
    // its place, because the status line is already used for the failure.
    std::string statusLine, syncedLine;
  } cases[] = {
      {"import",
       "syncing",
       "",
       "",
       {"Importing history", 18250, 48000},
       "Status: Importing history: 18.250 of 48.000 (38%)",
       "Synced to Veltra: 1.234 orders (full history)"},
      {"no total yet",
       "syncing",
       "",
       "",
       {"Counting orders", 0, 0},
       "Status: Counting orders…",
       "Synced to Veltra: 1.234 orders (full history)"},
      {"start-up step",
       "starting",
       "Loading customers",
       "",
       {"Loading customers", 250, 1000},
       "Status: Loading customers: 250 of 1.000 (25%)",
       "Synced to Veltra: 1.234 orders (full history)"},
      {"a failure with progress left over",
       "error",
       "Checking Veltra",
       "",
       {"Loading customers", 250, 1000},
       "Status: Checking Veltra",
       "Loading customers: 250 of 1.000 (25%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    datadir::SyncStatus s;
    s.Status = *datadir::ParseSyncState(c.status);
    s.Activity = c.activity;
    if (!c.operation.empty()) s.Operation = *datadir::ParseCommandType(c.operation);
    s.Progress = c.progress;
    // HistoryFrom is not set, which is why the line reads "(full history)" instead of naming a
    // start date.
    s.SentToVeltra = 1234;
    writeStatus(data, "shop", s);
    TrayMenuState m = InitialMenu({"shop"}, "1.0.0");
    updateStatus(m, source({"shop"}), "shop");
    EXPECT_EQ(m[TrayItem::Status].title, c.statusLine);
    EXPECT_EQ(m[TrayItem::Synced].title, c.syncedLine);
    // Guards against both lines carrying the same text, which the exact comparisons would let
    // through if a new row expected it.
    EXPECT_NE(m[TrayItem::Status].title, "Status: " + m[TrayItem::Synced].title);
  }
}

TEST_F(TrayModel, AMissingOrBrokenStatusShowsAsNotFound) {
  // Every value differs from what an absent status shows, so anything left over from this one is
  // noticed below.
  datadir::SyncStatus s;
  s.Status = datadir::SyncState::Retrying;
  s.ErrorCount = 4;
  s.GivenUpCount = 9;
  s.LastSyncTime = at("2026-05-01T11:59:00Z");
  s.JTLReachable = true;
  s.VeltraReachable = true;
  writeStatus(data, "shop", s);

  struct {
    const char* name;
    std::function<void()> spoil;
    // An absent file is normal before the first report and logs nothing. A file that is there but
    // cannot be understood is worth one warning.
    bool warned;
  } cases[] = {
      {"missing", [&] { std::filesystem::remove(datadir::TenantStatusPath(data.path(), "shop")); }, false},
      {"broken", [&] { writeRawStatus(data, "shop", "{\"status\": \"idle\", \"errorCount\": "); }, true},
      {"wrong type", [&] { writeRawStatus(data, "shop", "{\"errorCount\": \"many\"}"); }, true},
      // A state a later service might write is no state this tray can judge.
      {"unknown state", [&] { writeRawStatus(data, "shop", "{\"status\": \"paused\", \"errorCount\": 4}"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the good file that the previous case removed or overwrote.
    writeStatus(data, "shop", s);
    TrayMenuState m = InitialMenu({"shop"}, "1.0.0");
    updateStatus(m, source({"shop"}), "shop");
    // Makes sure that the good status really reached the menu. Without this the zeros expected
    // later could be the initial values.
    ASSERT_EQ(m[TrayItem::Errors].title, "Errors: 4");
    ASSERT_TRUE(m[TrayItem::RecoverRefused].enabled);

    c.spoil();
    // Begins after the good read, so that only the warnings of the spoiled one are counted.
    log::Capture logs;
    updateStatus(m, source({"shop"}), "shop");
    EXPECT_EQ(m[TrayItem::Status].title, "Status: Waiting for the first status report");
    EXPECT_FALSE(m[TrayItem::Alert].visible);
    EXPECT_EQ(m[TrayItem::LastSync].title, "Last Sync: Never");
    // The unknown state comes with an errorCount of 4 that is readable by itself, yet 0 is shown:
    // a status is taken whole or not at all.
    EXPECT_EQ(m[TrayItem::Errors].title, "Errors: 0");
    EXPECT_EQ(m[TrayItem::Validation].title, "Validation errors: 0");
    EXPECT_FALSE(m[TrayItem::RecoverRefused].enabled);
    // The initial title was "0 of 0", so this text proves that the update rewrote the line rather
    // than skipping it.
    EXPECT_EQ(m[TrayItem::Synced].title, "Synced to Veltra: 0 orders");
    // Without a report the connections are unknown, which is "?" and not the "✗" of one that
    // failed.
    EXPECT_EQ(m[TrayItem::Health].title, "JTL: ? · Veltra: ?");
    auto warns = logs.Find("failed to parse status.json");
    ASSERT_EQ(warns.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warns[0].Text("tenant"), "shop");
    }
  }
}

TEST_F(TrayModel, RecoverRefusedIsEnabledExactlyWhileOrdersAreSetAside) {
  TrayMenuState m = InitialMenu({"shop"}, "1.0.0");
  // Each zero follows a positive count on the same menu, so the item has to be switched off again
  // and not just on.
  for (int64_t givenUp : {int64_t{1}, int64_t{0}, int64_t{50}, int64_t{0}}) {
    datadir::SyncStatus s;
    s.Status = datadir::SyncState::Idle;
    s.GivenUpCount = givenUp;
    writeStatus(data, "shop", s);
    updateStatus(m, source({"shop"}), "shop");
    EXPECT_EQ(m[TrayItem::RecoverRefused].enabled, givenUp > 0) << givenUp;
  }
}

TEST_F(TrayModel, NoTenantOnlyTheStatusLineSaysSo) {
  TrayMenuState m = InitialMenu({}, "1.0.0");
  updateStatus(m, source({}), "");
  EXPECT_EQ(m[TrayItem::Status].title, "Status: No tenant configured");
  // The other lines keep their initial text, as there is no tenant whose values they could show.
  EXPECT_EQ(m[TrayItem::LastSync].title, "Last Sync: Never");

  const HealthView hv = source({}).updateHealthTooltip();
  EXPECT_EQ(hv.worst.Summary, "No tenant configured");
  EXPECT_FALSE(hv.tooltip) << "the tooltip stays \"Tandril\"";
}

// Builds a status in which both connections are fine, so that the health is decided by the state
// and not by a failed connection. The state's name must be a known one, because the parse result
// is dereferenced unchecked.
datadir::SyncStatus withStatus(const std::string& status, const std::string& activity = "") {
  datadir::SyncStatus s;
  s.Status = *datadir::ParseSyncState(status);
  s.Activity = activity;
  s.ErrorCount = 2;
  s.JTLReachable = true;
  s.VeltraReachable = true;
  return s;
}

// A warning or a broken tenant puts "⚠" and its summary into the tooltip. Broken outranks warning
// wherever it stands in the list, and among equals the first tenant wins. With OK or Info as the
// worst level the tooltip gives the overall state instead, in which retrying outranks syncing and
// syncing outranks idle.
TEST_F(TrayModel, TooltipNamesTheWorstHealthOrTheOverallState) {
  struct Case {
    const char* name;
    datadir::Liveness live;
    // A tenant with nullopt is configured but has no status file. That alone is only
    // informational, and becomes a warning once the state of the service is unknown too.
    std::vector<std::pair<std::string, std::optional<datadir::SyncStatus>>> tenants;
    std::string tooltip;
    datadir::HealthLevel worst;
  };
  const std::vector<Case> cases = {
      {"warning and broken",
       datadir::LivenessRunning,
       {{"a", withStatus("retrying")}, {"b", withStatus("unlicensed")}},
       "⚠ JTL API license required - Tandril",
       datadir::HealthBroken},
      {"two warnings: the first tenant",
       datadir::LivenessRunning,
       {{"a", withStatus("error")}, {"b", withStatus("retrying")}},
       "⚠ Last sync failed - Tandril",
       datadir::HealthWarning},
      {"service stopped",
       datadir::LivenessStopped,
       {{"a", withStatus("idle")}},
       "⚠ Service is NOT running - nothing is syncing - Tandril",
       datadir::HealthBroken},
      {"syncing outranks idle",
       datadir::LivenessRunning,
       {{"a", withStatus("idle")}, {"b", withStatus("syncing")}},
       "Tandril: syncing",
       datadir::HealthOK},
      // While the service starts every tenant is only informational: the
      // statuses themselves are ranked.
      {"retrying outranks syncing",
       datadir::LivenessStarting,
       {{"a", withStatus("syncing")}, {"b", withStatus("retrying")}},
       "Tandril: retrying",
       datadir::HealthInfo},
      {"starting alone is idle",
       datadir::LivenessRunning,
       {{"a", withStatus("starting", "Loading master data")}},
       "Tandril: idle",
       datadir::HealthInfo},
      {"no status file yet", datadir::LivenessRunning, {{"a", std::nullopt}}, "Tandril: idle", datadir::HealthInfo},
      {"unknown service without status",
       datadir::LivenessUnknown,
       {{"a", std::nullopt}},
       "⚠ Cannot determine service state - Tandril",
       datadir::HealthWarning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    // Clears what earlier cases wrote. Otherwise "no status file yet" would find the "starting"
    // status that the case before it left for tenant "a".
    std::filesystem::remove_all(datadir::TenantDir(data.path(), ""));
    for (const auto& [id, st] : c.tenants) {
      ids.push_back(id);
      if (st) writeStatus(data, id, *st);
    }
    const HealthView hv = source(ids, c.live).updateHealthTooltip();
    // The tooltip is optional and empty when no tenant is configured, so it is checked before it
    // is dereferenced.
    ASSERT_TRUE(hv.tooltip);
    EXPECT_EQ(*hv.tooltip, c.tooltip);
    EXPECT_EQ(hv.worst.Level, c.worst);
  }
}

TEST_F(TrayModel, TooltipNamesAPublishedNewerUpdate) {
  writeStatus(data, "a", withStatus("idle"));
  update::Available a;
  a.version = "9.9.9";
  a.detectedAt = at("2026-05-01T10:00:00Z");
  // The path is the one expected for this version, so it gives no reason to reject the record.
  a.installerPath = update::ExpectedInstallerPath(data.path(), a.version);
  a.verified = true;
  ASSERT_TRUE(update::SaveAvailable(data.path(), a));
  // The update is named in front of the usual text, which stays whole behind it. 9.9.9 counts as
  // newer because source() passes 1.0.0 as the running version.
  EXPECT_EQ(*source({"a"}).updateHealthTooltip().tooltip, "Update 9.9.9 available - Tandril: idle");

  // Not verified, or not newer: no mention.
  a.verified = false;
  ASSERT_TRUE(update::SaveAvailable(data.path(), a));
  EXPECT_EQ(*source({"a"}).updateHealthTooltip().tooltip, "Tandril: idle");
  // Verified again, so that only the version can be the reason for the silence that follows.
  a.verified = true;
  a.version = "0.9.0";
  // Rebuilt along with the version. With the old path the record could be turned down for a
  // mismatch, and the comparison of 0.9.0 with 1.0.0 would go untested.
  a.installerPath = update::ExpectedInstallerPath(data.path(), a.version);
  ASSERT_TRUE(update::SaveAvailable(data.path(), a));
  EXPECT_EQ(*source({"a"}).updateHealthTooltip().tooltip, "Tandril: idle");
}

TEST_F(TrayModel, AnyTenantSyncingLooksAtEveryTenant) {
  writeStatus(data, "a", withStatus("idle"));
  // Tenant "b" has no status file at this point, which counts as not syncing rather than as an
  // error.
  EXPECT_FALSE(source({"a", "b"}).anyTenantSyncing());
  writeStatus(data, "b", withStatus("syncing"));
  EXPECT_TRUE(source({"a", "b"}).anyTenantSyncing());
  // The file of "b" still says syncing, but only the tenants given to the source are asked.
  EXPECT_FALSE(source({"a"}).anyTenantSyncing());
}

TEST_F(TrayModel, APassForATenantNoLongerActiveLeavesItsLinesAlone) {
  datadir::SyncStatus s = withStatus("idle");
  s.ErrorCount = 7;
  writeStatus(data, "a", s);
  // Reading and applying are separate steps, so the operator may select another tenant between
  // them. The pass remembers which tenant its lines belong to.
  const StatusPass p = source({"a", "b"}).pass("a");
  EXPECT_FALSE(p.anySyncing);

  TrayMenuState m = InitialMenu({"a", "b"}, "1.0.0");
  // Applied while "b" is active: the lines of "a" are dropped, but the icon's tooltip is taken
  // over because it speaks for all tenants.
  applyStatusPass(m, p, "b");
  EXPECT_EQ(m[TrayItem::Errors].title, "Errors: 0") << "a's lines must not show under b";
  EXPECT_EQ(m.iconTooltip, "Tandril: idle");
  // The same pass with "a" active fills the lines, so it was the tenant and not the pass that held
  // them back.
  applyStatusPass(m, p, "a");
  EXPECT_EQ(m[TrayItem::Errors].title, "Errors: 7");
}

}  // namespace
}  // namespace tandril::ui
