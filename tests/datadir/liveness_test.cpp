/*
 * Checks how the service's liveness, its status file and its poll interval become the one health
 * verdict an operator reads. AssessLiveness runs over a table of situations, each built from a
 * default SyncStatus by small helpers and judged against one fixed time, so results do not depend
 * on the real clock. The advice expected for a service that is not installed, stopped or in an
 * unknown state is picked per platform at compile time. Two more tables check the wording of
 * durations and of running operations, wording that also appears in the health summaries.
 */
#include "datadir/liveness.h"

#include <gtest/gtest.h>

namespace tandril::datadir {
namespace {

using namespace std::chrono_literals;

// Passed in as the current time; the cases place their due times and last syncs before it by
// adding negative durations. The literal is valid RFC 3339, so the parse result is dereferenced
// unchecked.
const Time now = *ParseRFC3339("2024-05-01T12:00:00+02:00");

// Leaves the other fields at their defaults. A status built this way has no sync time, so it
// cannot be judged stale until a case sets one.
SyncStatus status(SyncState s) {
  SyncStatus st;
  st.Status = s;
  return st;
}

// The operator's next step names the system's own tools.
#ifdef _WIN32
const char* notInstalled =
    "The sync service is not registered with Windows. Re-run the installer, or run tandril.exe --install as "
    "administrator.";
// Expected although the case also passes a found status file that says idle: what is known about
// the process outranks what the file last recorded.
const char* stopped =
    "No orders are reaching Veltra. Check whether antivirus has quarantined tandril.exe, then start the service "
    "from the tray or services.msc.";
// Expected when the state is unknown and there is no file either. With a file, LivenessUnknown is
// judged by the file's contents, as the "stale by last sync" case shows.
const char* unknown =
    "The service state could not be queried and no status file was found. Check the service in services.msc.";
#else
// Both branches define the same names, so the table below compiles unchanged on each platform; a
// new platform-dependent text needs a definition in both.
const char* notInstalled =
    "The sync service is not installed as a systemd unit. Install the package again, or run \"tandril --install\" "
    "as root.";
const char* stopped =
    "No orders are reaching Veltra. See why with \"journalctl -u tandril\", then start the service with "
    "\"systemctl start tandril\".";
const char* unknown =
    "The service state could not be queried and no status file was found. Check the service with \"systemctl "
    "status tandril\".";
#endif

// Shared by both platforms: the detail of the cases below that are overdue by more than the grace
// period.
const char* notResponding =
    "The service is running but has missed its schedule. Check the log, and restart the service if it does not "
    "recover.";

TEST(AssessLiveness, EveryRule) {
  // The argument is how long the next sync is overdue, and the summary reports that same span:
  // idleDue(3h + 1min) gives "No sync for 3h 1m".
  auto idleDue = [](Duration ago) {
    auto s = status(SyncState::Idle);
    s.NextSyncTime = now.Add(-ago);
    return s;
  };
  // The activity becomes the summary and the error the detail. SyncState::Starting with no error
  // gives HealthInfo, SyncState::Error a HealthWarning that still names the activity.
  auto withActivity = [](SyncState st, std::string activity, std::string err) {
    auto s = status(st);
    s.Activity = std::move(activity);
    s.LastError = std::move(err);
    return s;
  };
  // An empty optional is not a failure: reach(true, nullopt) still reads "Idle, up to date", and
  // reach(nullopt, false) names Veltra alone.
  auto reach = [](std::optional<bool> jtl, std::optional<bool> veltra) {
    auto s = status(SyncState::Idle);
    s.JTLReachable = jtl;
    s.VeltraReachable = veltra;
    return s;
  };
  auto retrying = status(SyncState::Retrying);
  retrying.ErrorCount = 3;
  auto syncing = status(SyncState::Syncing);
  syncing.Operation = CommandType::ReexportFullJTL;
  syncing.NextSyncTime = now.Add(-1000h);  // never judged stale while syncing
  // NextSyncTime stays unset, so the due time has to come from the last sync plus the poll
  // interval. The state is Retrying as well, which shows that the stale warning wins over the
  // retry message.
  auto staleLast = status(SyncState::Retrying);
  staleLast.LastSyncTime = now.Add(-5h);  // due 4 h ago, grace 3 h
  staleLast.ErrorCount = 1;
  // Without an activity the summary falls back to "Last sync failed", and the error is still the
  // detail.
  auto errorNoActivity = status(SyncState::Error);
  errorNoActivity.LastError = "order sync failed: boom";

  struct Case {
    const char* name;
    // Whether a status file was read; the rows with false pass a default SyncStatus, since there
    // is nothing to fill it from.
    bool found;
    Liveness live;
    // Sets the grace period too: three intervals, but at least 600 s. At 1h, 2h 59m overdue is
    // tolerated and 3h 1m is not; at 1min, 9 minutes pass although three intervals are only 3. The
    // overdue time is rounded to whole minutes before it is printed, so 10min 31s reads "11m",
    // which humanDuration's cutting alone would not give.
    Duration poll;
    SyncStatus s;
    Health want;
  } cases[] = {
      {"not installed",
       true,
       LivenessNotInstalled,
       1h,
       status(SyncState::Idle),
       {HealthBroken, "Service not installed", notInstalled}},
      {"stopped",
       true,
       LivenessStopped,
       1h,
       status(SyncState::Idle),
       {HealthBroken, "Service is NOT running - nothing is syncing", stopped}},
      {"starting", false, LivenessStarting, 1h, {}, {HealthInfo, "Service is starting", ""}},
      {"unknown without file",
       false,
       LivenessUnknown,
       1h,
       {},
       {HealthWarning, "Cannot determine service state", unknown}},
      {"running without file", false, LivenessRunning, 1h, {}, {HealthInfo, "Waiting for the first status report", ""}},
      {"start-up activity",
       true,
       LivenessRunning,
       1h,
       withActivity(SyncState::Starting, "Loading master data", ""),
       {HealthInfo, "Loading master data", ""}},
      {"start-up failure",
       true,
       LivenessRunning,
       1h,
       withActivity(SyncState::Error, "Checking Veltra", "authentication failed (HTTP 401), check the access token"),
       {HealthWarning, "Checking Veltra", "authentication failed (HTTP 401), check the access token"}},
      {"stale by next sync",
       true,
       LivenessRunning,
       1h,
       idleDue(3h + 1min),
       {HealthWarning, "No sync for 3h 1m - the service is not responding", notResponding}},
      {"within grace", true, LivenessRunning, 1h, idleDue(2h + 59min), {HealthOK, "Idle, up to date", ""}},
      {"stale by last sync",
       true,
       LivenessUnknown,
       1h,
       staleLast,
       {HealthWarning, "No sync for 4h 0m - the service is not responding", notResponding}},
      {"grace is at least 600 s", true, LivenessRunning, 1min, idleDue(9min), {HealthOK, "Idle, up to date", ""}},
      {"past 600 s grace",
       true,
       LivenessRunning,
       1min,
       idleDue(10min + 31s),
       {HealthWarning, "No sync for 11m - the service is not responding", notResponding}},
      {"days",
       true,
       LivenessRunning,
       1h,
       idleDue(100h),
       {HealthWarning, "No sync for 4 days - the service is not responding", notResponding}},
      {"retrying",
       true,
       LivenessRunning,
       1h,
       retrying,
       {HealthWarning, "Retrying 3 failed order(s)",
        "New orders are held back until the failed batch succeeds, which is what prevents gaps in Veltra."}},
      {"unlicensed",
       true,
       LivenessRunning,
       1h,
       status(SyncState::Unlicensed),
       {HealthBroken, "JTL API license required",
        "The JTL-Wawi API returned HTTP 402. The API needs its own license."}},
      {"error",
       true,
       LivenessRunning,
       1h,
       errorNoActivity,
       {HealthWarning, "Last sync failed", "order sync failed: boom"}},
      {"syncing",
       true,
       LivenessRunning,
       1h,
       syncing,
       {HealthOK, "Re-export running: re-reading everything from JTL", ""}},
      {"idle", true, LivenessRunning, 1h, reach(true, std::nullopt), {HealthOK, "Idle, up to date", ""}},
      {"idle between the import's passes",
       true,
       LivenessRunning,
       1h,
       [&] {
         auto s = reach(true, true);
         // Idle with both sides reachable is not enough for "up to date" while the backfill is
         // unfinished.
         s.ImportPhase = ImportPhase::Backfill;
         return s;
       }(),
       {HealthOK, "History import pending", "Recent orders are in Veltra; the older history follows shortly."}},
      {"JTL down",
       true,
       LivenessRunning,
       1h,
       reach(false, true),
       {HealthWarning, "JTL unreachable", "Check the connection settings and whether the JTL API server is running."}},
      {"Veltra down",
       true,
       LivenessRunning,
       1h,
       reach(std::nullopt, false),
       {HealthWarning, "Veltra unreachable",
        "Check the connection settings and whether the JTL API server is running."}},
      {"both down",
       true,
       LivenessRunning,
       1h,
       reach(false, false),
       {HealthWarning, "JTL and Veltra unreachable",
        "Check the connection settings and whether the JTL API server is running."}},
      {"no poll interval",
       true,
       LivenessRunning,
       0s,
       [] {
         auto s = status(SyncState::Idle);
         // 1000 h without a sync must not count as stale here: with an interval of 0 no due time
         // can be derived from the last sync.
         s.LastSyncTime = now.Add(-1000h);
         return s;
       }(),
       {HealthOK, "Idle, up to date", ""}},
  };
  for (const auto& c : cases) {
    auto got = AssessLiveness(c.found, c.live, c.poll, now, c.s);
    // Compared field by field with the row's name in the message, so a failure tells which case
    // and which part is wrong.
    EXPECT_EQ(got.Level, c.want.Level) << c.name;
    EXPECT_EQ(got.Summary, c.want.Summary) << c.name;
    EXPECT_EQ(got.Detail, c.want.Detail) << c.name;
  }
}

// Three times Duration::max() does not fit in a Duration, so a plainly multiplied grace would
// overflow. With a sync an hour ago and an interval this long nothing is due, and the verdict must
// stay idle.
TEST(AssessLiveness, AbsurdPollIntervalDoesNotOverflow) {
  auto s = status(SyncState::Idle);
  s.LastSyncTime = now.Add(-1h);
  auto got = AssessLiveness(true, LivenessRunning, Duration::max(), now, s);
  EXPECT_EQ(got.Summary, "Idle, up to date");
}

// What lies below the smallest unit shown is cut, not rounded: 90s is "1m" and 50h is "2 days".
// Hours and minutes run up to 47h 59m and days start at 48h, so "1 day" does not occur.
TEST(HumanDuration, Table) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {59s, "under a minute"},  {60s, "1m"},     {90s, "1m"},     {59min, "59m"}, {1h, "1h 0m"}, {2h + 5min, "2h 5m"},
      {47h + 59min, "47h 59m"}, {48h, "2 days"}, {50h, "2 days"}, {72h, "3 days"}};
  for (const auto& c : cases) EXPECT_EQ(humanDuration(c.d), c.want) << c.d.count();
}

TEST(DescribeProgress, Table) {
  struct Case {
    // Empty stands for an ordinary sync. RecoverRefusedOrders and SyncNow share the general
    // "Operation in progress".
    std::optional<CommandType> op;
    // A progress with a label wins over the operation's text; without one, as in {"", 5, 10}, the
    // counts are ignored. A total of 0 gives an ellipsis instead of counts, and the percentage is
    // cut: 1234 of 5000 is 24.68, shown as 24%.
    std::optional<Progress> p;
    const char* want;
  } cases[] = {
      {std::nullopt, std::nullopt, "Sync in progress"},
      {CommandType::ResyncRangeJTL, std::nullopt, "Re-importing a date range from JTL"},
      {CommandType::ReexportFullJTL, std::nullopt, "Re-export running: re-reading everything from JTL"},
      {CommandType::ReexportAllLocal, std::nullopt, "Re-export running: re-sending stored orders"},
      {CommandType::ReexportRangeLocal, std::nullopt, "Re-export running: re-sending a date range"},
      {CommandType::RecoverRefusedOrders, std::nullopt, "Operation in progress"},
      {CommandType::SyncNow, std::nullopt, "Operation in progress"},
      {CommandType::ReexportAllLocal, Progress{"", 5, 10}, "Re-export running: re-sending stored orders"},
      {std::nullopt, Progress{"Fetching line items", 0, 0}, "Fetching line items\u2026"},
      {CommandType::ReexportFullJTL, Progress{"Fetching line items", 1234, 5000},
       "Fetching line items: 1234 of 5000 (24%)"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeProgress(c.op, c.p), c.want);
}

}  // namespace
}  // namespace tandril::datadir
