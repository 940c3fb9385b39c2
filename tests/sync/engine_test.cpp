// The engine against JtlSim and VeltraSim over real HTTP, with real SQLite files.
#include <unistd.h>

#include <fstream>
#include <thread>

#include "config/config.h"
#include "engine_fixture.h"

namespace tandril::sync {
namespace {

using fixture::EngineFixture;
using fixture::pushFailsWith;
using EngineTest = EngineFixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The plain case the others depart from: start() marks the import as finished, and 120 orders fit
// into one batch of 1000. The watermark is set because no batch is left waiting.
TEST_F(EngineTest, FirstCycleSendsEveryOrder) {
  start(120);
  engine->runCycle(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 120u);
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, SyncState::Idle);
  EXPECT_EQ(st.SentToVeltra, 120);
  EXPECT_EQ(st.JTLTotal, 120);
  EXPECT_EQ(st.LastSyncCount, 120);
  EXPECT_EQ(st.VeltraReachable, std::optional<bool>(true));
  EXPECT_FALSE(watermark().empty());
}

TEST_F(EngineTest, AHandWrittenTenantWithoutBatchSizeKeepsSyncingAfterItsImport) {
  // Inside a tenant entry an absent key is zero: batchSize, lineItemConcurrency
  // and fullRecheckIntervalHours are all 0 here.
  const fs::path yaml = fs::temp_directory_path() / ("tandril-handwritten-" + std::to_string(::getpid()) + ".yaml");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Load reads it.
  std::ofstream(yaml) << "tenants:\n"
                         "  - id: shop\n"
                         "    sync:\n"
                         "      pollInterval: 1h\n"
                         "      recheckWindowDays: 30\n";
  auto loaded = config::Load(yaml.string());
  // Removed before the assertion, so a failed load leaves no file behind.
  fs::remove(yaml);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  const config::SyncConfig handWritten = loaded->Tenants.at(0).Sync;
  ASSERT_EQ(handWritten.BatchSize, 0);
  ASSERT_EQ(handWritten.LineItemConcurrency, 0);
  // start() calls tweak after filling in its own settings, so this must be set beforehand. It
  // replaces the whole Sync section, and the batch size of 1000 passed to start() below gives way
  // to the 0 from the file.
  tweak = [&](config::Config& c) { c.Sync = handWritten; };
  shopFrom = NowUTC().Add(-std::chrono::hours(24) * 100);  // the newest order a minute ago
  shopTo = NowUTC().Add(-1min);
  start(40, 1000, "", false);

  // Five cycles at most: an import that never completes fails at the next assertion instead of
  // hanging the test.
  for (int i = 0; i < 5 && engine->LastStatus().ImportPhase != ImportPhase::Complete; ++i) engine->runCycle(ctx);
  ASSERT_EQ(engine->LastStatus().ImportPhase, ImportPhase::Complete);
  EXPECT_EQ(veltraSim->OrderCount(), 40u);

  // These three come after the import, so they show that the ordinary cycle also copes with the
  // zero settings: 40 + 3 = 43.
  ASSERT_TRUE(jtlSim->AddOrders(3));
  engine->runCycle(ctx);
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, SyncState::Idle) << st.LastError;
  EXPECT_EQ(st.LastError, "");
  EXPECT_EQ(veltraSim->OrderCount(), 43u) << "the new orders arrive";
}

TEST_F(EngineTest, AStatusThatCannotBeWrittenIsLoggedAsAnError) {
  start(5);
  // A directory that is not empty cannot be replaced by renaming a file onto it, so the last step
  // of writing the status fails while the rest of the folder stays writable.
  fs::create_directories(dir / "status.json" / "occupied");  // nothing can take the name
  log::Capture logs;
  engine->runCycle(ctx);
  auto failed = logs.Find("failed to write status");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0].level, log::Level::Error);
  EXPECT_TRUE(failed[0].Text("err").starts_with("rename status file: ")) << failed[0].Text("err");
  EXPECT_EQ(veltraSim->OrderCount(), 5u) << "the engine goes on";
}

TEST_F(EngineTest, VeltraDownHoldsWatermarkQueuesAndDrainsLater) {
  start(40);
  // The fault has a count of -1 and lasts until ClearFaults, so the client's own retries within
  // the cycle meet it too.
  veltraSim->AddFault(pushFailsWith(503));
  log::Capture logs;
  engine->runCycle(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 0u);
  EXPECT_TRUE(watermark().empty()) << "the watermark stays while the batch waits";
  // The 40 orders wait as one entry, since the queue holds batches, not orders.
  EXPECT_EQ(queued(), 1);
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, SyncState::Error);
  EXPECT_EQ(st.VeltraReachable, std::optional<bool>(false)) << "the push failed, so Veltra is blamed";
  EXPECT_NE(st.JTLReachable, std::optional<bool>(false)) << "JTL-Wawi answered";

  veltraSim->ClearFaults();
  // Backdates the entry's next try, so that retryTick takes it now rather than after its back-off.
  makeRetriesDue();
  engine->retryTick(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 40u);
  EXPECT_EQ(engine->LastStatus().Status, SyncState::Idle);
  // The retry has already delivered the orders; this further cycle finds the queue empty and may
  // move the watermark.
  engine->runCycle(ctx);
  EXPECT_FALSE(watermark().empty()) << "nothing pending: the watermark moves";
}

TEST_F(EngineTest, FailedBatchQueuesTheLaterBatchesToo) {
  // Batches of 100, 100 and 50 orders, hence the three queue entries expected below.
  start(250, 100);
  veltraSim->AddFault(pushFailsWith(500));
  engine->runCycle(ctx);
  EXPECT_EQ(queued(), 3) << "each batch of the call is its own entry, none is lost";
  veltraSim->ClearFaults();
  makeRetriesDue();
  // One tick for each entry, so it does not matter if a tick takes just one.
  for (int i = 0; i < 3; ++i) engine->retryTick(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 250u);
}

TEST_F(EngineTest, PartialSuccessSetsRefusedOrdersAsideAndShowsThem) {
  start(20);
  auto ids = jtlSim->OrderIds();
  sim::VeltraRule rule;
  rule.field = "customer.id";
  rule.check = sim::VeltraCheck::kAlways;
  rule.message = "customer unknown";
  // The rule applies to these two ids alone, so the push is a partial success: 20 - 2 = 18 orders
  // get through.
  rule.orderIds = {std::to_string(ids[3]), std::to_string(ids[7])};
  veltraSim->AddRule(rule);

  engine->runCycle(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 18u) << "the other orders are accepted";
  auto st = engine->LastStatus();
  // Retrying, not Error as in an outage: Veltra answered and took the rest of the batch.
  EXPECT_EQ(st.Status, SyncState::Retrying);
  EXPECT_EQ(st.ErrorCount, 1) << "the refused orders wait as one entry";
  ASSERT_EQ(st.ValidationErrors.size(), 2u);
  EXPECT_EQ(st.ValidationErrors[0].ID, std::to_string(ids[3]));
  EXPECT_EQ(st.ValidationErrors[0].Message, "customer unknown");
  EXPECT_NE(fixture::ReadAll(dir / "status.json").find("customer unknown"), std::string::npos);
  EXPECT_TRUE(watermark().empty()) << "held while the entry can still be tried";

  // Sending the same bytes again cannot help: after its tries the entry is set
  // aside for the operator, and the watermark moves on.
  for (int i = 0; i < 3; ++i) {
    // Needed before each tick, so that a back-off set by the try before cannot keep the entry out.
    makeRetriesDue();
    engine->retryTick(ctx);
  }
  st = engine->LastStatus();
  EXPECT_EQ(st.ErrorCount, 0);
  EXPECT_GE(st.GivenUpCount, 1);
  engine->runCycle(ctx);
  // An entry that was given up no longer holds the watermark, though its two orders never arrived.
  EXPECT_FALSE(watermark().empty());
  EXPECT_EQ(veltraSim->OrderCount(), 18u);
}

TEST_F(EngineTest, StringErrorsOfA207NameTheRefusedOrderInTheStatus) {
  start(10, 1000, "SHOP-");
  auto ids = jtlSim->OrderIds();
  sim::VeltraRule rule;
  rule.field = "customer.id";
  rule.check = sim::VeltraCheck::kAlways;
  rule.message = "must not be empty";
  rule.form = sim::VeltraErrorForm::kIndexedString;  // "items.3.customer.id: must not be empty"
  // The rule compares ids as Veltra receives them, so the prefix belongs to it. The error names
  // the order only by its place in the batch, and the engine has to turn that index back into this
  // id.
  rule.orderIds = {"SHOP-" + std::to_string(ids[3])};
  veltraSim->AddRule(rule);

  engine->runCycle(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 9u);
  auto st = engine->LastStatus();
  ASSERT_EQ(st.ValidationErrors.size(), 1u);
  EXPECT_EQ(st.ValidationErrors[0].ID, "SHOP-" + std::to_string(ids[3])) << "the Veltra id, as in the log";
  EXPECT_EQ(st.ValidationErrors[0].Message, "must not be empty");
  EXPECT_EQ(st.ValidationErrors[0].Key.ends_with("customer.id"), true) << st.ValidationErrors[0].Key;
}

TEST_F(EngineTest, ARequestOutOfTimeIsAFailureNotAShutdown) {
  // Set before start(), which copies it into the client's options. The answers below take 2 s, ten
  // times as long, so each try runs out of time.
  jtlRequestTimeout = 200ms;
  start(5);
  sim::Fault slow;
  slow.route = "v1/salesOrders";
  slow.status = 0;  // only the delay
  slow.latency = 2s;
  // Without an end to the fault, a retry inside the client could succeed and the cycle would not
  // fail.
  slow.count = -1;
  jtlSim->AddFault(slow);
  log::Capture logs;
  engine->runCycle(ctx);
  // A timeout and a stop both cut a request short; the log must show which one it was, since only
  // the timeout is a failure.
  EXPECT_TRUE(logs.Find("sync cycle interrupted by shutdown").empty());
  EXPECT_EQ(logs.Find("order sync failed").size(), 1u);
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, SyncState::Error);
  EXPECT_EQ(st.JTLReachable, std::optional<bool>(false));
}

TEST_F(EngineTest, AStopWhileTheRetryQueueIsReadIsNoFailure) {
  start(5);
  auto [stopped, stop] = WithCancel(ctx);
  // Cancelled before the cycle begins, so its very first piece of work already meets the stop.
  stop();
  log::Capture logs;
  engine->runCycle(stopped);
  EXPECT_TRUE(logs.Find("retry processing failed").empty());
  EXPECT_EQ(logs.Find("sync cycle interrupted by shutdown").size(), 1u);
  EXPECT_NE(engine->LastStatus().Status, SyncState::Error);
}

TEST_F(EngineTest, UnauthorizedLogsTheOperatorAction) {
  start(5);
  // The engine's client was built with the old token and keeps sending it, so the pushes are
  // refused from here on.
  veltraSim->SetToken("other");
  log::Capture logs;
  engine->runCycle(ctx);
  auto recs = logs.Find("Veltra rejected the access token, sync is blocked until it is replaced");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Text("action"), "run scripts/set-veltra-token.ps1 elevated on this machine");
  // The five orders are kept in the queue and not lost while the token is wrong.
  EXPECT_EQ(recs[0].Text("orders_queued"), "5");
}

TEST_F(EngineTest, BrokenReloadKeepsOldSettingsAndReportsIt) {
  start(10);
  engine->SetReloadFunc([]() -> Result<config::Config> { return Fail("parse config: line 3: bad"); });
  // The file's existence is the request; it is empty here.
  std::ofstream(dir / "reload.trigger") << "";
  log::Capture logs;
  engine->runCycle(ctx);
  // The trigger is used up although the reload failed, or the same broken settings would be tried
  // again in the next cycle.
  EXPECT_FALSE(fs::exists(dir / "reload.trigger"));
  ASSERT_EQ(logs.Find("config reload failed \xE2\x80\x94 keeping current config").size(), 1u);
  EXPECT_EQ(veltraSim->OrderCount(), 10u) << "the cycle goes on with the old settings";
  EXPECT_EQ(engine->LastStatus().Status, SyncState::Idle);
}

// A reloaded poll interval counts at once: the engine that waited an hour
// runs its cycles at the new pace without a restart.
TEST_F(EngineTest, AReloadedPollIntervalTakesEffectWithoutARestart) {
  start(10);
  // A short trigger poll lets the running engine notice the reload file quickly, while an hour
  // between retries keeps that poller out of the test.
  engine->SetPeriods({.triggerPoll = 20ms, .retryPoll = 1h});
  config::Config faster = cfg;
  faster.Sync.PollInterval = 100ms;
  engine->SetReloadFunc([faster]() -> Result<config::Config> { return faster; });
  log::Capture logs;
  auto [run, cancel] = WithCancel(ctx);
  // The thread holds its own copy of the context; cancel() still reaches it.
  std::thread loop([&, run = run] { (void)engine->Run(run); });
  auto cycles = [&] { return logs.Find("sync cycle complete").size(); };
  // Built on the background context, not on run, so the 20 s limit of the waits is independent of
  // the engine's stop.
  auto [limited, stop] = WithTimeout(Context::Background(), 20s);
  // Waits for the first cycle, so that the reload reaches an engine already waiting out its hour.
  // The outcome is kept in a bool and checked after the join, because leaving the test with a
  // joinable thread would end the process.
  const bool first = limited.WaitUntil([&] { return cycles() >= 1; }, 10ms).has_value();
  std::ofstream(dir / "reload.trigger") << "1";
  // The trigger may account for a cycle by itself, but five within 20 s need the new 100 ms
  // interval.
  const bool paced = first && limited.WaitUntil([&] { return cycles() >= 5; }, 10ms).has_value();
  stop();
  // Must come before the join, which otherwise waits for a loop that nobody stops.
  cancel();
  loop.join();
  EXPECT_TRUE(paced) << cycles() << " cycles";
  EXPECT_EQ(logs.Find("config reloaded live").size(), 1u);
}

// The first import sends the recent orders, then the history: the second pass
// follows at once instead of a poll interval later, one pass per cycle.
TEST_F(EngineTest, TheHistoryImportFollowsTheRecentPassPromptly) {
  // Orders from 200 days back up to an hour ago give the import both recent orders and history to
  // send.
  shopFrom = FromSystem(std::chrono::system_clock::now()).Add(-std::chrono::hours(24 * 200));
  shopTo = FromSystem(std::chrono::system_clock::now()).Add(-std::chrono::hours(1));
  start(40, 1000, "", false);
  // The poll interval stays at the fixture's one hour, so within the 20 s limit only the 50 ms
  // follow-up can bring the second pass.
  engine->SetPeriods({.triggerPoll = 20ms, .retryPoll = 1h, .importFollowUp = 50ms});
  log::Capture logs;
  auto [run, cancel] = WithCancel(ctx);
  std::thread loop([&, run = run] { (void)engine->Run(run); });
  auto [limited, stop] = WithTimeout(Context::Background(), 20s);
  const bool recent =
      limited.WaitUntil([&] { return logs.Find("import pass complete").size() >= 1; }, 10ms).has_value();
  const bool done =
      recent && limited.WaitUntil([&] { return logs.Find("initial import complete").size() >= 1; }, 10ms).has_value();
  stop();
  cancel();
  loop.join();
  ASSERT_TRUE(done) << "the history waited for the poll interval";
  EXPECT_EQ(veltraSim->OrderCount(), 40u);
  // Counted after the join, when the loop can add no more records: one cycle for the recent orders
  // and one for the history.
  EXPECT_EQ(logs.Find("sync cycle complete").size(), 2u) << "one pass per cycle";
  EXPECT_EQ(engine->LastStatus().ImportPhase, ImportPhase::Complete);
}

// Engines of several shops share one log: every record of a cycle names its
// tenant, also those of the line-item tasks and the libraries the cycle calls.
TEST_F(EngineTest, EveryRecordOfACycleNamesTheTenant) {
  start(30);
  // Starts after start(), so the records of the setup, which belong to no cycle, are not judged.
  log::Capture logs;
  engine->runCycle(ctx);
  auto records = logs.Records();
  // Without this the loop below would pass on an empty log.
  ASSERT_FALSE(records.empty());
  // The expected name is the last part of the data folder's path, the folder handed to the engine
  // in start().
  const std::string tenant = dir.filename().string();
  for (const auto& r : records) EXPECT_EQ(r.Text("tenant"), tenant) << r.msg;
}

// The same for the running engine: its loop, the trigger poller's cycles and
// the retry poller's retries, each on a thread of its own.
TEST_F(EngineTest, EveryRecordOfTheRunningEngineNamesTheTenant) {
  // Thirty orders in batches of 10 fail in a cycle run directly, which fills the queue before the
  // pollers exist. Made due again, the entries are there for the retry poller's first look.
  start(30, 10);
  veltraSim->AddFault(pushFailsWith(503));
  engine->runCycle(ctx);
  ASSERT_GT(queued(), 0);
  veltraSim->ClearFaults();
  makeRetriesDue();
  engine->SetPeriods({.triggerPoll = 20ms, .retryPoll = 20ms});
  log::Capture logs;
  auto [run, cancel] = WithCancel(ctx);
  std::thread loop([&, run = run] { (void)engine->Run(run); });
  auto [limited, stop] = WithTimeout(Context::Background(), 20s);
  const bool retried = limited.WaitUntil([&] { return !logs.Find("retry succeeded").empty(); }, 10ms).has_value();
  // Gives the trigger poller work as well; with the retry seen before, both pollers have left
  // records to check.
  ASSERT_TRUE(datadir::writeCommand(dir.string(), CommandType::SyncNow));
  const bool commanded =
      limited.WaitUntil([&] { return !logs.Find("operator command received").empty(); }, 10ms).has_value();
  stop();
  cancel();
  loop.join();
  EXPECT_TRUE(retried);
  EXPECT_TRUE(commanded);
  const std::string tenant = dir.filename().string();
  // Read after the join, so the records written while stopping are included.
  for (const auto& r : logs.Records()) EXPECT_EQ(r.Text("tenant"), tenant) << r.msg;
}

TEST_F(EngineTest, TriggersAndCommandsAreConsumed) {
  start(10);
  std::ofstream(dir / "sync_now.trigger") << "1";
  // A command the engine does not know must be deleted like the others, or it would come up again
  // in each cycle.
  std::ofstream(dir / "command-1.json") << R"({"type":"purge"})";
  fs::last_write_time(dir / "command-1.json", fs::file_time_type::clock::now() - 10s);
  log::Capture logs;
  engine->runCycle(ctx);
  EXPECT_FALSE(fs::exists(dir / "sync_now.trigger"));
  EXPECT_FALSE(fs::exists(dir / "command-1.json"));
  EXPECT_EQ(logs.Find("manual sync triggered (legacy trigger)").size(), 1u);
  EXPECT_EQ(logs.Find("ignoring unknown command type").size(), 1u);
  EXPECT_EQ(veltraSim->OrderCount(), 10u);
}

// The tray asks for a sync with a command file; the trigger file of an older tray
// is still taken, and both together make one cycle, not two.
TEST_F(EngineTest, SyncNowIsACommandAndTheOlderTriggerStillCounts) {
  start(10);
  ASSERT_TRUE(datadir::writeCommand(dir.string(), CommandType::SyncNow));
  // Only looks: the command file is still there for the cycle that follows.
  EXPECT_TRUE(cycleRequested(dir.string()));
  log::Capture logs;
  engine->runCycle(ctx);
  auto received = logs.Find("operator command received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Text("type"), "sync_now");
  EXPECT_TRUE(logs.Find("manual sync triggered (legacy trigger)").empty());
  EXPECT_FALSE(cycleRequested(dir.string()));
  EXPECT_EQ(veltraSim->OrderCount(), 10u);
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, SyncState::Idle) << st.LastError;
  EXPECT_FALSE(st.Operation) << "sync now is the normal cycle work, no operation of its own";

  // The capture is still running, so the counts below are totals: two commands over both cycles,
  // and one legacy trigger from this second one.
  ASSERT_TRUE(datadir::writeCommand(dir.string(), CommandType::SyncNow));
  std::ofstream(dir / "sync_now.trigger") << "1";
  engine->runCycle(ctx);
  EXPECT_EQ(logs.Find("operator command received").size(), 2u);
  EXPECT_EQ(logs.Find("manual sync triggered (legacy trigger)").size(), 1u);
  EXPECT_FALSE(cycleRequested(dir.string())) << "both requests were answered by the one cycle";
}

TEST_F(EngineTest, PrefixIsPutBeforeEveryId) {
  start(5, 1000, "shopA-");
  engine->runCycle(ctx);
  auto ids = veltraSim->OrderIds();
  // Checked first, since the loop would prove nothing without ids.
  ASSERT_EQ(ids.size(), 5u);
  // Searching backwards from position 0 can match only at the start, so 0 means the id begins with
  // the prefix.
  for (const auto& id : ids) EXPECT_EQ(id.rfind("shopA-", 0), 0u) << id;
}

}  // namespace
}  // namespace tandril::sync
