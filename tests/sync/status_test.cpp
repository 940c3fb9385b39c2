/*
 * Checks the status record that one process writes to status.json and another reads: its JSON
 * form, the writer that replaces the file, and the two places that fill it. At startup a reporter
 * publishes activity and progress as they change, and later ComposeEngineStatus builds the record
 * from the engine's counters, clock and state. The last sync time is carried from one composition
 * to the next in a variable owned by the caller. Text is compared exactly where the file format
 * matters, and times are compared with their offset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "datadir/status.h"
#include "datadir/status_text.h"
#include "datadir/status_writer.h"
#include "logging/log.h"
#include "sync/engine_status.h"
#include "sync/startup_reporter.h"
#include "test_support.h"
#include "version/version.h"

namespace tandril::sync {
namespace {

using namespace datadir;

using namespace std::chrono_literals;
using tandril::testing::TempDir;

// Dereferences the result unchecked, so pass valid literals only. The offset in the text is kept
// in the returned time, which the comparisons with Identical rely on.
Time at(const char* rfc3339) { return *ParseRFC3339(rfc3339); }

// The process's time zone for one test.
class ScopedTZ {
 public:
  // TZ belongs to the whole process and setenv is not thread-safe, so create this before any local
  // time is computed and not while other threads run. tzset makes the C library take up the new
  // zone.
  explicit ScopedTZ(const char* zone) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Restores the earlier state even when an assertion leaves the test early, so that later tests
  // in the process do not run in this zone.
  ~ScopedTZ() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty means that TZ was not set at all, which is different from set to an empty string and has
  // to be undone with unsetenv.
  std::optional<std::string> old_;
};

// Binary mode keeps the bytes as they are on disk for an exact comparison. A file that cannot be
// opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StatusJSON, MinimalRecordLeavesOutEmptyKeysButKeepsNullReachability) {
  SyncStatus s;
  s.Status = SyncState::Idle;
  s.Version = "1.0.0";
  // Counters are written even at zero and the three checks even when unknown, so a reader can tell
  // "not checked yet" (null) from "checked and failed" (false). Times, errors, operation and phase
  // disappear when they are not set.
  EXPECT_EQ(MarshalStatus(s), R"({
  "status": "idle",
  "lastSyncCount": 0,
  "errorCount": 0,
  "givenUpCount": 0,
  "ordersSynced": 0,
  "inventorySynced": 0,
  "sentToVeltra": 0,
  "jtlTotal": 0,
  "jtlReachable": null,
  "veltraReachable": null,
  "licensed": null,
  "version": "1.0.0"
})");
}

TEST(StatusJSON, FullRecordKeepsKeyOrder) {
  SyncStatus s;
  s.Status = SyncState::Syncing;
  // The fraction is written without trailing zeros, so .120 comes out as .12, while the +02:00
  // offset is kept and not turned into UTC.
  s.LastSyncTime = at("2024-05-01T13:04:05.120+02:00");
  s.LastSyncCount = 3;
  s.ErrorCount = 1;
  s.GivenUpCount = 12;
  s.LastError = "push batch failed: \"x\"";
  s.NextSyncTime = at("2024-05-01T14:04:05+02:00");
  s.OrdersSynced = 40;
  s.SentToVeltra = 1234;
  s.JTLTotal = 5000;
  s.HistoryFrom = at("2023-01-01T00:00:00Z");
  s.JTLReachable = true;
  s.VeltraReachable = false;
  s.Licensed = true;
  s.ValidationErrors = {{"T-1", "0.sku", "must not be empty"}};
  s.Version = "1.0.0";
  s.Operation = CommandType::ReexportAllLocal;
  // A total of 0 is a valid progress with an unknown end. It must still be written, as the
  // expected text below shows.
  s.Progress = Progress{"Re-sending", 10, 0};
  s.ImportPhase = ImportPhase::Complete;
  s.Activity = "Checking JTL";
  EXPECT_EQ(MarshalStatus(s), R"({
  "status": "syncing",
  "lastSyncTime": "2024-05-01T13:04:05.12+02:00",
  "lastSyncCount": 3,
  "errorCount": 1,
  "givenUpCount": 12,
  "lastError": "push batch failed: \"x\"",
  "nextSyncTime": "2024-05-01T14:04:05+02:00",
  "ordersSynced": 40,
  "inventorySynced": 0,
  "sentToVeltra": 1234,
  "jtlTotal": 5000,
  "historyFrom": "2023-01-01T00:00:00Z",
  "jtlReachable": true,
  "veltraReachable": false,
  "licensed": true,
  "validationErrors": [
    {
      "id": "T-1",
      "key": "0.sku",
      "message": "must not be empty"
    }
  ],
  "version": "1.0.0",
  "operation": "reexport_all_local",
  "progress": {
    "phase": "Re-sending",
    "done": 10,
    "total": 0
  },
  "importPhase": "complete",
  "activity": "Checking JTL"
})");
  auto back = ParseStatus(MarshalStatus(s));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, s);
  // The offset is checked on its own, since two times can be the same instant with different
  // offsets. +02:00 is 2 * 3600 = 7200 seconds.
  EXPECT_EQ(back->LastSyncTime->offsetSeconds, 7200);
}

TEST(StatusJSON, ReadingIsLenient) {
  // Keys match in any case, unknown keys are skipped, and a missing number inside progress is 0.
  // This leniency covers keys and absence, not values of the wrong type.
  auto s = ParseStatus(R"({"STATUS": "retrying", "errorcount": 2, "unknown": [1, 2], "licensed": false,
                           "progress": {"Phase": "x", "done": 1}})");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Status, SyncState::Retrying);
  EXPECT_EQ(s->ErrorCount, 2);
  EXPECT_EQ(s->Licensed, false);
  EXPECT_FALSE(s->JTLReachable.has_value());
  ASSERT_TRUE(s->Progress);
  EXPECT_EQ(*s->Progress, (Progress{"x", 1, 0}));

  // Broken JSON, a top level that is not an object, and a known key with the wrong type or an
  // unreadable time each fail the whole parse. No partly filled record is returned.
  for (const char* bad : {"", "{", "[]", R"({"errorCount": "two"})", R"({"lastSyncTime": "yesterday"})",
                          R"({"validationErrors": [{"id": 5}]})"})
    EXPECT_FALSE(ParseStatus(bad)) << bad;

  // Written by every version of the service: an absent status is the zero value,
  // an empty operation or import phase is no operation or phase.
  auto sparse = ParseStatus(R"({"operation": "", "importPhase": null})");
  ASSERT_TRUE(sparse) << sparse.error().Message();
  EXPECT_EQ(sparse->Status, SyncState::Starting);
  EXPECT_FALSE(sparse->Operation);
  EXPECT_FALSE(sparse->ImportPhase);
}

// The texts on disk are what the other process and files of earlier versions
// hold: each value reads back from the text it is written as.
TEST(StatusJSON, EveryStateAndPhaseRoundTripsThroughItsText) {
  const std::pair<SyncState, std::string> states[] = {
      {SyncState::Starting, "starting"}, {SyncState::Syncing, "syncing"}, {SyncState::Idle, "idle"},
      {SyncState::Retrying, "retrying"}, {SyncState::Error, "error"},     {SyncState::Unlicensed, "unlicensed"},
  };
  // Compares against the size of the text table, so a state added there without a row here fails
  // the test. The same holds for the phases below.
  ASSERT_EQ(std::size(states), std::size(syncStateTexts));
  for (const auto& [state, text] : states) {
    EXPECT_EQ(ToText(state), text);
    EXPECT_EQ(ParseSyncState(text), state) << text;
    SyncStatus s;
    s.Status = state;
    auto back = ParseStatus(MarshalStatus(s));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->Status, state);
  }
  const std::pair<ImportPhase, std::string> phases[] = {
      {ImportPhase::NotStarted, "not_started"},
      {ImportPhase::Recent, "recent"},
      {ImportPhase::Backfill, "backfill"},
      {ImportPhase::Complete, "complete"},
  };
  ASSERT_EQ(std::size(phases), std::size(importPhaseTexts));
  for (const auto& [phase, text] : phases) {
    EXPECT_EQ(ToText(phase), text);
    EXPECT_EQ(ParseImportPhase(text), phase) << text;
    SyncStatus s;
    s.ImportPhase = phase;
    const std::string json = MarshalStatus(s);
    // The round trip alone would also pass if writing and reading agreed on a wrong text, so the
    // exact text in the file is checked as well.
    EXPECT_NE(json.find("\"importPhase\": \"" + text + "\""), std::string::npos) << json;
    EXPECT_EQ(ParseStatus(json)->ImportPhase, phase);
  }
  for (CommandType op : {CommandType::ReexportFullJTL, CommandType::RecoverRefusedOrders}) {
    SyncStatus s;
    s.Status = SyncState::Syncing;
    s.Operation = op;
    EXPECT_EQ(ParseStatus(MarshalStatus(s))->Operation, op) << ToText(op);
  }
}

// A value this reader does not know fails the whole file with a message that
// names the key and the text: the tray then treats the status as not found
// rather than guessing what the service meant.
TEST(StatusJSON, AnUnknownValueFailsTheFileAndSaysWhich) {
  // Values are matched exactly although keys are not, so "Idle" is unknown. An empty status is an
  // error too, unlike an empty operation, which means none.
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"status": "paused"})", R"(status: field status: unknown sync status "paused")"},
      {R"({"status": ""})", R"(status: field status: unknown sync status "")"},
      {R"({"status": "Idle"})", R"(status: field status: unknown sync status "Idle")"},
      {R"({"status": "syncing", "operation": "purge"})", R"(status: field operation: unknown command type "purge")"},
      {R"({"status": "idle", "importPhase": "halfway"})",
       R"(status: field importPhase: unknown import phase "halfway")"},
      {R"({"status": 3})", "status: field status: expected string, got number"},
  };
  for (const auto& c : cases) {
    auto s = ParseStatus(c.json);
    ASSERT_FALSE(s) << c.json;
    EXPECT_EQ(s.error().Message(), c.message);
  }
  TempDir dir;
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before it is read.
  std::ofstream(dir.file("status.json")) << R"({"status": "paused", "errorCount": 2})";
  auto file = ReadStatusFile(dir.file("status.json"));
  ASSERT_FALSE(file);
  // Just requires the cause to be contained in the message, which leaves the file reader free to
  // put its own context around it.
  EXPECT_NE(file.error().Message().find(R"(unknown sync status "paused")"), std::string::npos);
}

TEST(StatusJSON, InvalidUTF8InAnErrorDoesNotBreakTheFile) {
  SyncStatus s;
  s.Status = SyncState::Error;
  // These two bytes cannot occur in UTF-8, as might happen when a server's reply is copied into
  // the error text. Each is replaced by its own U+FFFD, the three bytes EF BF BD, so the file
  // stays valid JSON.
  s.LastError = "push orders: HTTP 500: \xff\xfe broken";
  auto text = MarshalStatus(s);
  auto back = ParseStatus(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->LastError, "push orders: HTTP 500: \xef\xbf\xbd\xef\xbf\xbd broken");
}

// The result is rounded down, so 2 of 3 is 66, and held between 0 and 100. A total of zero or less
// gives 0 instead of a division by zero. In the last row done * 100 would overflow 64 bits, yet 99
// is expected, so the multiplication cannot be done plainly in that type.
TEST(Progress, Percent) {
  struct Case {
    int64_t done, total;
    int want;
  } cases[] = {{0, 0, 0},     {5, 0, 0},
               {5, -1, 0},    {0, 10, 0},
               {1, 3, 33},    {2, 3, 66},
               {10, 10, 100}, {11, 10, 100},
               {-5, 10, 0},   {std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::max(), 99}};
  for (const auto& c : cases) EXPECT_EQ((Progress{"p", c.done, c.total}.Percent()), c.want) << c.done << "/" << c.total;
}

TEST(StatusWriter, ReplacesTheFileWhole) {
  TempDir dir;
  StatusWriter w(dir.file("status.json"));
  SyncStatus s;
  s.Status = SyncState::Starting;
  ASSERT_TRUE(w.Write(s));
  s.Status = SyncState::Idle;
  s.SentToVeltra = 7;
  ASSERT_TRUE(w.Write(s));
  // The text goes to a temporary file that is then renamed over the real one. A reader sees the
  // old or the new file whole, and nothing is left behind after a success.
  EXPECT_FALSE(std::filesystem::exists(dir.file("status.json.tmp")));
  EXPECT_EQ(readFile(dir.file("status.json")), MarshalStatus(s));
  auto back = ReadStatusFile(dir.file("status.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->SentToVeltra, 7);
  // The owner may write and everyone else may read, so a process under another account can read
  // the status. The mask drops bits other than the nine permission bits.
  auto perms = std::filesystem::status(dir.file("status.json")).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0644));
}

TEST(StatusWriter, FailuresCarryTheirStep) {
  TempDir dir;
  SyncStatus s;
  // The writer does not create missing directories, so it fails at its first step, before the
  // rename is reached.
  auto st = StatusWriter(dir.file("missing/status.json")).Write(s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("write status temp file: ")) << st.error().Message();

  // A directory where the file should be: the rename fails and the old content stays put.
  std::filesystem::create_directories(dir.file("status.json"));
  std::ofstream(dir.file("status.json") + "/keep") << "x";
  st = StatusWriter(dir.file("status.json")).Write(s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("rename status file: ")) << st.error().Message();

  // A missing file is a failure, not a default record, so callers must handle the time before the
  // first write.
  EXPECT_FALSE(ReadStatusFile(dir.file("nothing.json")));
}

TEST(StatusWriter, ConcurrentWritersNeverLeaveAMixedFile) {
  TempDir dir;
  StatusWriter w(dir.file("status.json"));
  std::vector<std::thread> ts;
  // Each thread takes t by value because the loop goes on changing it, but shares the one writer
  // by reference, since overlapping calls on the same object are what is being tested.
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      SyncStatus s;
      s.Status = SyncState::Syncing;
      // Each thread writes its own letter at its own length, 2000, 2500, 3000 or 3500. Two
      // overlapping writes would then show as a second letter, or as JSON that does not parse
      // where a shorter text met the tail of a longer one.
      s.LastError = std::string(2000 + t * 500, static_cast<char>('a' + t));
      for (int i = 0; i < 25; ++i) EXPECT_TRUE(w.Write(s));
    });
  for (auto& t : ts) t.join();
  auto back = ReadStatusFile(dir.file("status.json"));
  ASSERT_TRUE(back) << back.error().Message();
  // Looks for a character that differs from the first. Finding none means that the text came from
  // a single writer; which thread was last does not matter.
  EXPECT_EQ(back->LastError.find_first_not_of(back->LastError[0]), std::string::npos);
}

TEST(StartupReporter, ReportsProgressAndKeepsAnError) {
  TempDir dir;
  auto r = NewStartupReporter(dir.Path().string());
  const std::string path = dir.file("status.json");
  // The file is written within the call, so it can be read straight afterwards. The reporter takes
  // the directory and picks the file name itself.
  r->Say("Checking JTL-Wawi");
  auto s = ReadStatusFile(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Status, SyncState::Starting);
  EXPECT_EQ(s->Activity, "Checking JTL-Wawi");
  EXPECT_EQ(s->Version, version::Version);

  r->SayProgress("Loading customers", 200, 1000);
  s = ReadStatusFile(path);
  ASSERT_TRUE(s && s->Progress);
  EXPECT_EQ(*s->Progress, (Progress{"Loading customers", 200, 1000}));

  // A plain message ends the step before it, so the old progress must not stay in the file beside
  // the new activity.
  r->Say("Checking Veltra");
  EXPECT_FALSE(ReadStatusFile(path)->Progress);

  r->MarkJTL(true);
  r->MarkLicensed(true);
  r->MarkVeltra(false);
  auto h = r->Health();
  EXPECT_EQ(h.JTL, true);
  EXPECT_EQ(h.Licensed, true);
  EXPECT_EQ(h.Veltra, false);

  // Progress is set again so that the check below can show Fail clearing it.
  r->SayProgress("Loading", 1, 2);
  // The step's name becomes the activity and the error's message becomes the last error. From here
  // on the record is fixed: the two later reports, which a startup that is still unwinding might
  // send, must not cover up the failure.
  r->Fail("Checking Veltra", Error("authentication failed (HTTP 401), check the access token"));
  r->Say("Loading master data");
  r->SayProgress("Loading master data", 5, 10);
  s = ReadStatusFile(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Status, SyncState::Error);
  EXPECT_EQ(s->Activity, "Checking Veltra");
  EXPECT_EQ(s->LastError, "authentication failed (HTTP 401), check the access token");
  EXPECT_FALSE(s->Progress);
  // The results of the checks marked before the failure are part of the same record, so the file
  // also shows which side could not be reached.
  EXPECT_EQ(s->VeltraReachable, false);
}

TEST(StartupReporter, UnwritableFileIsOnlyLogged) {
  TempDir dir;
  // The directory does not exist, so each write fails. Startup must go on regardless: the call
  // returns normally, the failure is logged at debug level, and the snapshot in memory still takes
  // the new activity.
  auto r = NewStartupReporter(dir.file("gone"));
  log::Capture cap;
  r->Say("Checking JTL-Wawi");
  auto rec = cap.Find("could not publish startup status");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].level, log::Level::Debug);
  EXPECT_EQ(r->Snapshot().Activity, "Checking JTL-Wawi");
}

TEST(EngineStatus, ComposesByStatus) {
  ScopedTZ berlin("Europe/Berlin");  // t0 below is Berlin's summer time
  EngineStatusInputs in;
  in.errorCount = 2;
  in.givenUpCount = 3;
  in.ordersSynced = 10;
  in.lastSyncCount = 4;
  in.sentToVeltra = 100;
  in.jtlTotal = 120;
  in.historyFrom = at("2023-01-01T00:00:00Z");
  in.jtlReachable = true;
  in.validationErrors = {{"T-1", "k", "m"}};
  in.version = "1.0.0";
  in.operation = CommandType::ReexportAllLocal;
  in.progress = Progress{"Re-sending", 5, 10};
  in.importPhase = ImportPhase::Complete;
  in.pollInterval = 1h;
  const Time t0 = at("2024-05-01T10:00:00+02:00");
  // Passed to each composition below and updated by it: Idle and Retrying store their time here,
  // and Error reads the stored one. It has to outlive the single call, or an error would lose the
  // time of the last sync.
  std::optional<Time> lastSyncAt;

  // Operation and progress are copied while syncing. No sync has finished yet, so there is neither
  // a last nor a next time.
  auto syncing = ComposeEngineStatus(SyncState::Syncing, std::nullopt, in, t0, lastSyncAt);
  EXPECT_EQ(syncing.Operation, CommandType::ReexportAllLocal);
  EXPECT_EQ(syncing.Progress, in.progress);
  EXPECT_FALSE(syncing.LastSyncTime);
  EXPECT_FALSE(syncing.NextSyncTime);
  EXPECT_EQ(syncing.ErrorCount, 2);
  EXPECT_EQ(syncing.GivenUpCount, 3);
  EXPECT_EQ(syncing.ValidationErrors.size(), 1u);
  EXPECT_EQ(syncing.ImportPhase, ImportPhase::Complete);
  // Midnight UTC in January is 01:00 in Berlin at +01:00, although the status is composed in
  // summer at +02:00. The offset follows the converted time and not the current one, and Identical
  // checks it along with the instant.
  EXPECT_TRUE(syncing.HistoryFrom->Identical(at("2023-01-01T01:00:00+01:00")));
  EXPECT_EQ(syncing.InventorySynced, 0);

  auto idle = ComposeEngineStatus(SyncState::Idle, std::nullopt, in, t0, lastSyncAt);
  // The inputs still hold an operation and a progress, but an idle status leaves them out, so a
  // caller need not clear them first.
  EXPECT_FALSE(idle.Operation);
  EXPECT_FALSE(idle.Progress);
  ASSERT_TRUE(idle.LastSyncTime && idle.NextSyncTime);
  EXPECT_TRUE(idle.LastSyncTime->Identical(t0));
  EXPECT_TRUE(idle.NextSyncTime->Identical(t0.Add(1h)));

  // A later error keeps the last sync time, has no next sync time and reports its error.
  auto err = ComposeEngineStatus(SyncState::Error, Error("order sync failed"), in, t0.Add(2h), lastSyncAt);
  // Composed two hours later, yet it shows t0: an error is not a finished sync and does not move
  // the stored time.
  EXPECT_TRUE(err.LastSyncTime->Identical(t0));
  EXPECT_FALSE(err.NextSyncTime);
  EXPECT_EQ(err.LastError, "order sync failed");

  // Retrying counts as a finished pass and moves the last sync time as Idle does. With a poll
  // interval of zero there is no next sync time, rather than one equal to now.
  in.pollInterval = Duration::zero();
  auto retrying = ComposeEngineStatus(SyncState::Retrying, std::nullopt, in, t0.Add(3h), lastSyncAt);
  EXPECT_TRUE(retrying.LastSyncTime->Identical(t0.Add(3h)));
  EXPECT_FALSE(retrying.NextSyncTime);
  EXPECT_TRUE(lastSyncAt->Identical(t0.Add(3h)));
}

TEST(EngineStatus, TimesCarryTheLocalOffsetOfTheirInstant) {
  ScopedTZ berlin("Europe/Berlin");
  EngineStatusInputs in;
  in.pollInterval = 1h;
  in.historyFrom = at("2026-01-01T00:00:00Z");
  in.version = "1.0.0";
  // In the third case the clocks change between the two times: 00:30 UTC is 01:30 at +01:00, and
  // an hour later it is 03:30 at +02:00. Adding the hour to the local reading, or reusing the
  // first offset, would give the wrong text.
  struct Case {
    const char* now;  // the engine's clock, in UTC
    const char* lastSync;
    const char* nextSync;
  } cases[] = {
      {"2026-12-15T22:02:18Z", "2026-12-15T23:02:18+01:00", "2026-12-16T00:02:18+01:00"},        // winter
      {"2026-07-01T10:00:00.5Z", "2026-07-01T12:00:00.5+02:00", "2026-07-01T13:00:00.5+02:00"},  // summer
      {"2026-03-29T00:30:00Z", "2026-03-29T01:30:00+01:00", "2026-03-29T03:30:00+02:00"},        // clocks go forward
  };
  for (const auto& c : cases) {
    std::optional<Time> lastSyncAt;
    SyncStatus s = ComposeEngineStatus(SyncState::Idle, std::nullopt, in, at(c.now), lastSyncAt);
    const std::string json = MarshalStatus(s);
    EXPECT_NE(json.find(std::string("\"lastSyncTime\": \"") + c.lastSync + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(std::string("\"nextSyncTime\": \"") + c.nextSync + "\""), std::string::npos) << json;
    // The same text is expected for all three clocks, because January is winter time whatever the
    // season of the current time.
    EXPECT_NE(json.find("\"historyFrom\": \"2026-01-01T01:00:00+01:00\""), std::string::npos) << json;
  }
  // What "tandril --status" printed an hour behind at 23:02 in Berlin.
  std::optional<Time> lastSyncAt;
  SyncStatus s = ComposeEngineStatus(SyncState::Idle, std::nullopt, in, at("2026-12-15T22:02:18Z"), lastSyncAt);
  auto back = ParseStatus(MarshalStatus(s));
  ASSERT_TRUE(back);
  // The line shows the wall-clock time held in the parsed record and drops the offset, so an
  // offset that is wrong in the file would show directly as a wrong hour.
  EXPECT_EQ(LastSyncLine(*back), "Last Sync: 2026-12-15 23:02:18 \u00b7 no changes");
}

}  // namespace
}  // namespace tandril::sync
