// The initial import against JtlSim and VeltraSim over real HTTP with a real
// SQLite file: the two passes, their checkpoints and resumption, the horizon, the
// inferred phase of an existing installation and the final audit.
#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "engine_fixture.h"
#include "test_support.h"

namespace tandril::sync {
namespace {

using fixture::EngineFixture;
using namespace std::chrono_literals;

// The import state alone: its row in a migrated store, and the bounds derived from it.
class ImportStateTest : public ::testing::Test {
 protected:
  // Closes the database while its directory still exists: tmp is declared before db and states, so
  // it is destroyed after them.
  void TearDown() override { (void)db->Close(); }
  Context ctx = Context::Background();
  tandril::testing::TempDir tmp;
  std::shared_ptr<store::Database> db = testing::OpenMigrated(tmp);
  ImportStateStore states{db};
};

// Looks at an import from several sides: the import_state row as SQL sees it, the orders Veltra
// holds, and the list requests JTL answered. Comparing them shows whether the saved progress
// matches what was really fetched and sent.
class ImportTest : public EngineFixture {
 protected:
  // The phase stays raw text here, so a test can also see a stored value that is no ImportPhase,
  // such as "halfway".
  struct row {
    std::string phase;
    std::string horizon;
    int64_t total = 0;
    int64_t page = 0;
    std::string startedAt;
  };
  // No row gives nullopt, which is the state before an import has saved its first phase. Any other
  // database error also ends as nullopt but fails the test first. Callers that dereference the
  // result at once rely on the row being there.
  std::optional<row> importRow() {
    auto r = handle->With(ctx, [](store::Conn& c) -> Result<std::optional<row>> {
      auto q = c.QueryRow("SELECT phase, horizon, total_items, pass_page, started_at FROM import_state WHERE id = 1");
      if (!q) {
        if (Is(q.error(), store::ErrNoRows())) return std::nullopt;
        return std::unexpected(q.error());
      }
      return row{q->Text(0), q->Text(1), q->Int(2), q->Int(3), q->Text(4)};
    });
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(std::nullopt);
  }
  std::set<std::string> sent() {
    auto ids = veltraSim->OrderIds();
    return {ids.begin(), ids.end()};
  }
  // Without since this covers the whole shop. The numeric ids become strings to match Veltra's.
  // Being sets, the two sides compare regardless of order, but an order sent twice would not show;
  // tests that care about repeats look at ordersReceived or pushes as well.
  std::set<std::string> shopIds(std::optional<Time> since = {}) {
    std::set<std::string> out;
    for (auto id : jtlSim->OrderIds(since)) out.insert(std::to_string(id));
    return out;
  }
  // Page numbers of the order-list requests of one page size.
  std::vector<int> listedPagesOfSize(int size) {
    std::vector<int> pages;
    const std::string key = "pageSize=" + std::to_string(size);
    for (const auto& r : jtlSim->Requests()) {
      if (r.route != "v1/salesOrders" || r.query.find(key) == std::string::npos) continue;
      // The 11 characters of "pageNumber=" are skipped and stoi stops at the first character that
      // is not a digit, so the place of the parameter in the query does not matter.
      pages.push_back(std::stoi(r.query.substr(r.query.find("pageNumber=") + 11)));
    }
    return pages;
  }
  // Spreads the shop from 100 days ago to a minute ago, so the start of the default 90-day window
  // falls inside it and both passes have a range of their own. The dates must be set before
  // start().
  void recentShop() {
    shopFrom = NowUTC().Add(-std::chrono::hours(24) * 100);
    shopTo = NowUTC().Add(-1min);
  }
  // Fails a single list request and is then used up. One is enough to end a cycle with an error,
  // and the next cycle finds the list working again.
  static sim::Fault listFault(const std::string& match) {
    sim::Fault f;
    f.route = "v1/salesOrders";
    f.status = 400;
    f.count = 1;
    f.match = match;
    return f;
  }
};

TEST_F(ImportTest, FreshStoreRunsRecentPassThenBackfillThenNormalSync) {
  recentShop();
  start(200, 20, "", false);
  ASSERT_FALSE(importRow());
  // Taken before the cycle so that the expected window starts at almost the same moment as the one
  // the engine works out for itself.
  const Time before = NowUTC();
  log::Capture logs;

  engine->runCycle(ctx);
  const auto recent = shopIds(before.Add(-std::chrono::hours(24) * 90));
  // More than one page of 20 and fewer than the 200 in the shop: the recent pass has to turn
  // pages, and something is left for the backfill.
  ASSERT_GT(recent.size(), 20u);
  ASSERT_LT(recent.size(), 200u);
  EXPECT_EQ(sent(), recent) << "the first cycle imports the re-check window only";
  auto st = importRow();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->phase, "backfill");
  EXPECT_EQ(st->total, 200);
  // The page count belongs to one pass. The pages walked by the recent pass must not carry over,
  // or the backfill would skip that many pages of history.
  EXPECT_EQ(st->page, 0);
  EXPECT_FALSE(st->startedAt.empty());
  EXPECT_FALSE(watermark().empty()) << "the recent pass moves the watermark";
  EXPECT_EQ(ParseRFC3339(watermark())->Unix(), shopTo.Unix()) << "up to the newest order listed";
  auto status = engine->LastStatus();
  EXPECT_EQ(status.Status, SyncState::Idle);
  EXPECT_EQ(status.ImportPhase, ImportPhase::Backfill);
  std::ifstream file(dir / "status.json");
  EXPECT_EQ(nlohmann::json::parse(file).value("importPhase", ""), "backfill");
  EXPECT_EQ(status.LastSyncCount, static_cast<int64_t>(recent.size()));
  auto starting = logs.Find("initial import starting");
  ASSERT_EQ(starting.size(), 1u);
  EXPECT_EQ(starting[0].Text("orders"), "200");
  // 200 line-item requests and 10 pages at the default 5 requests a second: 42 s.
  EXPECT_EQ(starting[0].Text("estimate"), "under a minute");

  const std::string startedAt = st->startedAt;
  engine->runCycle(ctx);
  EXPECT_EQ(sent(), shopIds()) << "the second cycle brings the history";
  st = importRow();
  EXPECT_EQ(st->phase, "complete");
  EXPECT_EQ(st->startedAt, startedAt) << "the start of the import is kept across its phases";
  EXPECT_EQ(engine->LastStatus().ImportPhase, ImportPhase::Complete);
  auto completed = logs.Find("initial import complete");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].Text("orders_stored"), "200");
  EXPECT_EQ(completed[0].Text("expected"), "200");
  EXPECT_TRUE(logs.Find("import audit found fewer orders than JTL reported").empty());
  // This counter includes repeats, which the comparison of id sets above cannot reveal.
  EXPECT_EQ(veltraSim->Counts().ordersReceived, 200) << "orders of the recent pass are not sent again";

  ASSERT_TRUE(jtlSim->AddOrders(3));
  engine->runCycle(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 203u) << "afterwards the normal sync takes new orders";
  EXPECT_EQ(logs.Find("initial import starting").size(), 1u);
}

TEST_F(ImportTest, PassPublishesProgressInTheStatus) {
  start(45, 10, "", false);
  // The row is written by hand so that the pass can run alone, without discovery or a whole cycle.
  // The fields are phase, horizon, total, finished pages and start time.
  ASSERT_TRUE(ImportStateStore(handle).Save(ctx, ImportState{ImportPhase::Backfill, std::nullopt, 45, 0, NowUTC()}));
  std::vector<SyncStatus> seen;
  auto pushed =
      engine->runImportPass(ctx, ImportPhase::Backfill, [&](const std::string& label, int64_t done, int64_t total) {
        publishImportProgress(*engine, label, done, total);
        seen.push_back(engine->LastStatus());
      });
  ASSERT_TRUE(pushed) << pushed.error().Message();
  EXPECT_EQ(*pushed, 45);
  // The callback runs once a page: 45 orders at 10 a page make five calls, the last for a page of
  // 5.
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Status, SyncState::Syncing);
    EXPECT_EQ(seen[i].ImportPhase, ImportPhase::Backfill);
    ASSERT_TRUE(seen[i].Progress);
    EXPECT_EQ(seen[i].Progress->Phase, "Importing order history");
    // Done counts orders, not pages: 10, 20, 30, 40 and then 45, where the cap keeps the half-full
    // last page from being expected as 50.
    EXPECT_EQ(seen[i].Progress->Done, std::min<int64_t>(45, 10 * static_cast<int64_t>(i + 1)));
    EXPECT_EQ(seen[i].Progress->Total, 45);
  }
  EXPECT_EQ(importRow()->page, 5);
}

TEST_F(ImportTest, UnknownTotalTakesTheListTotal) {
  start(25, 10, "", false);
  // A stored total of 0 means that the size is not known yet. The pass then reports the total
  // given by the list itself, here 25 in each of its three calls.
  ASSERT_TRUE(ImportStateStore(handle).Save(ctx, ImportState{ImportPhase::Backfill, std::nullopt, 0, 0, {}}));
  std::vector<int64_t> totals;
  ASSERT_TRUE(engine->runImportPass(ctx, ImportPhase::Backfill,
                                    [&](const std::string&, int64_t, int64_t total) { totals.push_back(total); }));
  EXPECT_EQ(totals, (std::vector<int64_t>{25, 25, 25}));
}

TEST_F(ImportStateTest, ExistingInstallOrFreshStoreInfersThePhase) {
  struct tc {
    bool watermark;
    ImportPhase phase;
  };
  // Neither store has an import_state row, so Load must decide by the orders watermark alone: one
  // that exists shows that orders were synced before, and none means that the import has still to
  // start. Each case gets its own database so that the first watermark cannot leak into the
  // second.
  for (const tc& c : {tc{true, ImportPhase::Complete}, tc{false, ImportPhase::NotStarted}}) {
    SCOPED_TRACE(ToText(c.phase));
    tandril::testing::TempDir caseDir;
    auto caseDb = testing::OpenMigrated(caseDir);
    if (c.watermark) {
      ASSERT_TRUE(store::WatermarkManager(caseDb).Update(ctx, "orders", "2024-02-01T10:00:00+01:00"));
    }
    auto st = ImportStateStore(caseDb).Load(ctx);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(st->Phase, c.phase);
    EXPECT_EQ(st->PassPage, 0);
    EXPECT_FALSE(st->Horizon);
    (void)caseDb->Close();
  }
}

TEST_F(ImportTest, UpgradedInstallWithWatermarkIsNotImportedAgain) {
  start(30, 1000, "", false);
  ASSERT_TRUE(store::WatermarkManager(handle).Update(ctx, "orders", FormatRFC3339(shopTo)));
  log::Capture logs;
  engine->runCycle(ctx);
  EXPECT_TRUE(logs.Find("initial import starting").empty());
  // Load only infers the phase; it does not write its conclusion back, so the row is still missing
  // after a normal cycle.
  EXPECT_FALSE(importRow()) << "nothing is written until an import phase is saved";
  // The watermark equals the end of the shop's date range, so at most an order created at that
  // very moment is listed again.
  EXPECT_LE(veltraSim->OrderCount(), 1u) << "only orders at or after the watermark are listed";
  EXPECT_EQ(engine->LastStatus().ImportPhase, ImportPhase::Complete);
  EXPECT_EQ(engine->LastStatus().Status, SyncState::Idle);
}

TEST_F(ImportTest, BackfillResumesAfterTheCheckpointAndAuditsTheShortfall) {
  start(100, 10, "", false);
  // Pages 1-3 count as done; the store does not have their orders, so the audit
  // must notice.
  exec(
      "INSERT INTO import_state (id, phase, total_items, pass_page, started_at) "
      "VALUES (1, 'backfill', 100, 3, '2024-05-01T00:00:00Z')");
  log::Capture logs;
  engine->runCycle(ctx);

  const auto all = jtlSim->OrderIds();
  std::set<std::string> expected;
  // Three finished pages of 10 orders are the indexes 0 to 29. This relies on OrderIds returning
  // the orders in the sequence in which the list pages them.
  for (size_t i = 30; i < all.size(); ++i) expected.insert(std::to_string(all[i]));
  EXPECT_EQ(sent(), expected) << "the walk starts at page 4";
  EXPECT_EQ(listedPagesOfSize(10), (std::vector<int>{4, 5, 6, 7, 8, 9, 10}));

  auto warn = logs.Find("import audit found fewer orders than JTL reported");
  ASSERT_EQ(warn.size(), 1u);
  // The audit compares the orders in the store with the total saved in the row: 100 expected less
  // 70 stored leaves 30 missing.
  EXPECT_EQ(warn[0].Text("stored"), "70");
  EXPECT_EQ(warn[0].Text("expected"), "100");
  EXPECT_EQ(warn[0].Text("missing"), "30");
  auto st = importRow();
  EXPECT_EQ(st->phase, "complete") << "the audit never blocks completion";
  EXPECT_EQ(st->page, 10);
  EXPECT_EQ(st->startedAt, "2024-05-01T00:00:00Z");
  EXPECT_TRUE(watermark().empty()) << "the backfill never moves the watermark";
}

TEST_F(ImportTest, FailedBackfillPageResumesThereAndEveryOrderArrivesOnce) {
  start(60, 10, "", false);
  engine->runCycle(ctx);  // discovery; the 2024 shop has nothing in the recent window
  ASSERT_EQ(importRow()->phase, "backfill");
  ASSERT_EQ(veltraSim->OrderCount(), 0u);

  // The ampersand ends the number, so that page 30 or 31 would not match. With page 3 failing, two
  // pages of 10 orders are through.
  jtlSim->AddFault(listFault("pageNumber=3&"));
  engine->runCycle(ctx);
  EXPECT_EQ(engine->LastStatus().Status, SyncState::Error);
  EXPECT_NE(engine->LastStatus().LastError.find("backfill pass: "), std::string::npos)
      << engine->LastStatus().LastError;
  EXPECT_EQ(importRow()->phase, "backfill");
  EXPECT_EQ(importRow()->page, 2) << "pages before the failure stay checkpointed";
  EXPECT_EQ(veltraSim->OrderCount(), 20u);

  // Forgets the requests of the failed cycle, so that the page list below shows just where the
  // resumed walk began.
  jtlSim->ClearRequests();
  log::Capture logs;
  engine->runCycle(ctx);
  EXPECT_EQ(importRow()->phase, "complete");
  EXPECT_EQ(sent(), shopIds());
  EXPECT_EQ(veltraSim->Counts().ordersReceived, 60) << "no order is sent twice";
  EXPECT_TRUE(logs.Find("import audit found fewer orders than JTL reported").empty());
  EXPECT_EQ(listedPagesOfSize(10), (std::vector<int>{3, 4, 5, 6}));
}

TEST_F(ImportTest, StopMidBackfillResumesAtTheNextPage) {
  start(50, 10, "", false);
  ASSERT_TRUE(ImportStateStore(handle).Save(ctx, ImportState{ImportPhase::Backfill, std::nullopt, 50, 0, NowUTC()}));
  auto [stopping, stop] = WithCancel(ctx);
  auto first = engine->runImportPass(stopping, ImportPhase::Backfill, [&](const std::string&, int64_t done, int64_t) {
    // Stopping at 20 orders, the end of page 2, must leave that page checkpointed and nothing of
    // page 3 sent. The pass reports the cancellation as an error and not as a short success, so a
    // caller cannot take it for finished.
    if (done == 20) stop();
  });
  ASSERT_FALSE(first);
  EXPECT_TRUE(Is(first.error(), ErrCanceled())) << first.error().Message();
  EXPECT_EQ(first.error().Message().rfind("backfill pass: ", 0), 0u) << first.error().Message();
  EXPECT_EQ(importRow()->page, 2);

  jtlSim->ClearRequests();
  auto second = engine->runImportPass(ctx, ImportPhase::Backfill, nullptr);
  ASSERT_TRUE(second) << second.error().Message();
  // The result counts what this run pushed, 50 less the 20 sent before the stop, and not the whole
  // import.
  EXPECT_EQ(*second, 30);
  EXPECT_EQ(listedPagesOfSize(10), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(sent(), shopIds());
  EXPECT_EQ(veltraSim->Counts().ordersReceived, 50);
}

TEST_F(ImportTest, ResumedRecentPassMissesNoOrder) {
  recentShop();
  start(200, 20, "", false);
  const Time before = NowUTC();
  jtlSim->AddFault(listFault("pageNumber=4&"));
  engine->runCycle(ctx);
  ASSERT_EQ(engine->LastStatus().Status, SyncState::Error);
  ASSERT_EQ(importRow()->phase, "recent");
  // A page number is only valid for the list it was counted in. Three pages of 20 moved the
  // watermark past 60 orders, and the next list starts from there. Continuing at page 4 of that
  // shorter list would skip 60 orders nobody has seen, so the resumed pass must not apply the
  // saved number to it.
  ASSERT_EQ(importRow()->page, 3);
  ASSERT_EQ(veltraSim->OrderCount(), 60u);

  engine->runCycle(ctx);
  // The watermark moved to the end of page 3, so the list the pass resumes on
  // starts with the first order not yet seen.
  EXPECT_EQ(importRow()->phase, "backfill");
  EXPECT_EQ(sent(), shopIds(before.Add(-std::chrono::hours(24) * 90)))
      << "every order of the window arrives before the backfill";
}

TEST_F(ImportTest, RecentPassWithHeldWatermarkResendsNothing) {
  recentShop();
  start(100, 10, "", false);
  ASSERT_TRUE(ImportStateStore(handle).Save(ctx, ImportState{ImportPhase::Recent, std::nullopt, 100, 0, NowUTC()}));
  // Veltra refuses the token from the third page on: that batch is queued and
  // holds the watermark.
  auto pass = engine->runImportPass(ctx, ImportPhase::Recent, [&](const std::string&, int64_t done, int64_t) {
    // The switch comes after page 2, so 20 orders are delivered, the batch of page 3 goes to the
    // retry queue, and the checkpoint stays at 2.
    if (done == 20) veltraSim->SetToken("other");
  });
  ASSERT_FALSE(pass);
  EXPECT_EQ(importRow()->page, 2);
  EXPECT_EQ(veltraSim->OrderCount(), 20u);
  EXPECT_EQ(queued(), 1);
  const std::string held = watermark();

  veltraSim->SetToken("t");
  // The held watermark makes this list include the queued orders again. The pass must leave them
  // to the queue and push just the later ones. It must not move the watermark either, since that
  // would pass over orders not yet delivered.
  pass = engine->runImportPass(ctx, ImportPhase::Recent, nullptr);
  ASSERT_TRUE(pass) << pass.error().Message();
  EXPECT_EQ(watermark(), held) << "the queued batch still holds the watermark";
  // A queued entry waits for its retry time; without this the tick would find nothing to send.
  makeRetriesDue();
  engine->retryTick(ctx);
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(sent(), shopIds(NowUTC().Add(-std::chrono::hours(24) * 90)));
  for (const auto& id : sent()) EXPECT_EQ(veltraSim->Order(id)->pushes, 1) << id;
}

TEST_F(ImportStateTest, HorizonIsTheLaterOfHistoryStartAndEarliestOrderDate) {
  auto at = [](const char* s) { return std::optional<Time>(*ParseRFC3339(s)); };
  const std::optional<Time> none;
  struct tc {
    const char* name;
    std::optional<Time> historyFrom, earliest, stored, want;
  };
  // The configured history start is used if there is one, else the stored horizon, and the floor
  // then raises the result if it is later. For example, 2023-09-01T00:00+02:00 is 22:00 UTC on 31
  // August, later than the floor of 1 June, so it is taken with its offset. With no value at all
  // the result is empty.
  const tc cases[] = {
      {"history start before floor", at("2023-01-01T00:00:00Z"), at("2023-06-01T00:00:00Z"), none,
       at("2023-06-01T00:00:00Z")},
      {"history start after floor", at("2023-09-01T00:00:00+02:00"), at("2023-06-01T00:00:00Z"), none,
       at("2023-09-01T00:00:00+02:00")},
      {"history start wins over the stored horizon", at("2023-09-01T00:00:00Z"), none, at("2022-01-01T00:00:00Z"),
       at("2023-09-01T00:00:00Z")},
      {"stored horizon without history start", none, none, at("2022-01-01T00:00:00Z"), at("2022-01-01T00:00:00Z")},
      {"stored horizon below the floor", none, at("2023-06-01T00:00:00Z"), at("2022-01-01T00:00:00Z"),
       at("2023-06-01T00:00:00Z")},
      {"nothing: no lower bound", none, none, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::SyncConfig sync;
    sync.HistoryFrom = c.historyFrom;
    sync.EarliestOrderDate = c.earliest;
    ImportState st;
    st.Horizon = ImportHorizon(sync, c.stored);
    ASSERT_EQ(st.Horizon.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*st.Horizon, *c.want);
      EXPECT_EQ(FormatRFC3339(*st.Horizon), FormatRFC3339(*c.want)) << "the offset is kept";
    }
    // The backfill is bounded by the horizon alone and needs no watermark, hence the empty string.
    // An empty bound is a valid answer meaning the whole history, which differs from an error.
    auto bound = PassCreatedSince(ImportPhase::Backfill, st, sync, "", NowUTC());
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->has_value(), c.want.has_value());
  }
}

TEST_F(ImportTest, BackfillStopsAtTheHorizon) {
  // Both limits are set and the floor is the later one, so the import should reach back to 15
  // February at +01:00, which is 23:00 UTC on the 14th.
  tweak = [](config::Config& c) {
    c.Sync.HistoryFrom = *ParseRFC3339("2024-02-01T00:00:00Z");
    c.Sync.EarliestOrderDate = *ParseRFC3339("2024-02-15T00:00:00+01:00");
  };
  start(90, 1000, "", false);
  log::Capture logs;
  engine->runCycle(ctx);
  engine->runCycle(ctx);
  const auto want = shopIds(*ParseRFC3339("2024-02-15T00:00:00+01:00"));
  // Guards the test itself: the horizon has to leave some orders in and some out, or the
  // comparison would prove nothing.
  ASSERT_FALSE(want.empty());
  ASSERT_LT(want.size(), 90u);
  EXPECT_EQ(sent(), want);
  EXPECT_EQ(importRow()->horizon, "2024-02-15T00:00:00+01:00");
  // The audit later compares against this total. Had discovery counted all 90 orders, those before
  // the horizon would be reported as missing.
  EXPECT_EQ(importRow()->total, static_cast<int64_t>(want.size())) << "discovery counts from the horizon";
  EXPECT_EQ(importRow()->phase, "complete");
  EXPECT_TRUE(logs.Find("import audit found fewer orders than JTL reported").empty());
}

TEST_F(ImportStateTest, RecentBoundFollowsWatermarkWindowAndFloor) {
  const Time now = *ParseRFC3339("2025-06-30T12:00:00Z");
  auto bound = [&](int days, std::optional<Time> floor, const std::string& wm) {
    config::SyncConfig sync;
    sync.RecheckWindowDays = days;
    sync.EarliestOrderDate = floor;
    auto r = PassCreatedSince(ImportPhase::Recent, {}, sync, wm, now);
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(std::nullopt);
  };
  // Thirty days back from noon on 30 June is noon on 31 May; the time of day is kept.
  EXPECT_EQ(bound(30, std::nullopt, ""), ParseRFC3339("2025-05-31T12:00:00Z").value());
  EXPECT_EQ(bound(0, std::nullopt, ""), ParseRFC3339("2025-04-01T12:00:00Z").value()) << "90 days by default";
  // A negative window also falls back to 90 days, which gives 1 April. The floor of 1 May is later
  // and wins.
  EXPECT_EQ(bound(-5, ParseRFC3339("2025-05-01T00:00:00Z").value(), ""), ParseRFC3339("2025-05-01T00:00:00Z").value());
  EXPECT_EQ(bound(30, ParseRFC3339("2025-06-30T00:00:00Z").value(), ""), ParseRFC3339("2025-06-30T00:00:00Z").value());
  // 08:00 at +02:00 is 06:00 UTC. The watermark replaces the window start of 31 May, so a resumed
  // pass does not list the same days again.
  EXPECT_EQ(bound(30, ParseRFC3339("2025-01-01T00:00:00Z").value(), "2025-06-29T08:00:00+02:00"),
            ParseRFC3339("2025-06-29T06:00:00Z").value())
      << "with a watermark the pass goes on from it";
  // An unreadable watermark is an error. Falling back to the window would hide the damage and
  // start the pass from a different point.
  auto bad = PassCreatedSince(ImportPhase::Recent, {}, {}, "not a time", now);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("parse watermark: ", 0), 0u) << bad.error().Message();
  // These phases have no pass to run. They must give an error and not an empty bound, because an
  // empty bound would mean listing everything.
  for (ImportPhase other : {ImportPhase::Complete, ImportPhase::NotStarted}) {
    auto none = PassCreatedSince(other, {}, {}, "", now);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), fmt::format("no createdSince for phase \"{}\"", ToText(other)));
  }
}

// An empty shop takes the same two cycles as a full one. Empty pages lead to no push request, and
// the audit is content with 0 of 0.
TEST_F(ImportTest, ZeroOrdersRunsBothPassesAndCompletes) {
  start(0, 1000, "", false);
  log::Capture logs;
  engine->runCycle(ctx);
  auto starting = logs.Find("initial import starting");
  ASSERT_EQ(starting.size(), 1u);
  EXPECT_EQ(starting[0].Text("orders"), "0");
  EXPECT_EQ(starting[0].Text("estimate"), "under a minute");
  EXPECT_EQ(importRow()->phase, "backfill");
  engine->runCycle(ctx);
  EXPECT_EQ(importRow()->phase, "complete");
  EXPECT_TRUE(logs.Find("import audit found fewer orders than JTL reported").empty());
  EXPECT_EQ(engine->LastStatus().Status, SyncState::Idle);
  EXPECT_EQ(veltraSim->Counts().pushRequests, 0);
}

// A phase the program does not know must neither stop the sync nor start an import. Without a
// watermark the normal sync then lists the shop from its beginning, and all 12 orders fit on one
// page.
TEST_F(ImportTest, UnknownPhaseRunsTheNormalSync) {
  start(12, 1000, "", false);
  setImportPhase("halfway");
  log::Capture logs;
  engine->runCycle(ctx);
  auto warn = logs.Find("unknown import phase, treating the import as complete");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].Text("phase"), "halfway");
  EXPECT_EQ(veltraSim->OrderCount(), 12u) << "the normal sync lists all history on its first run";
  EXPECT_EQ(importRow()->phase, "halfway") << "the stored phase is left alone";
}

TEST_F(ImportTest, FailedDiscoveryIsRetriedByTheNextCycle) {
  start(15, 1000, "", false);
  // The first matching list request uses up the fault, and in a fresh store that request belongs
  // to discovery.
  jtlSim->AddFault(listFault("pageSize=1"));
  engine->runCycle(ctx);
  EXPECT_EQ(engine->LastStatus().Status, SyncState::Error);
  EXPECT_EQ(engine->LastStatus().LastError.rfind("discover shop size: ", 0), 0u) << engine->LastStatus().LastError;
  // The row is first written after discovery succeeds, so a failure leaves nothing half done and
  // the next cycle starts from the same state.
  EXPECT_FALSE(importRow()) << "the phase stays not started";
  engine->runCycle(ctx);
  EXPECT_EQ(importRow()->phase, "backfill");
  EXPECT_EQ(importRow()->total, 15);
}

TEST_F(ImportStateTest, BrokenOrMissingRowsAreReported) {
  // A checkpoint updates an existing row and never creates one; with no row it has to fail, or the
  // progress would be lost unnoticed.
  auto cp = states.Checkpoint(ctx, 3);
  ASSERT_FALSE(cp);
  EXPECT_EQ(cp.error().Message(), "checkpoint page 3: no import is in progress");

  // Both values are unreadable, yet Load complains about the horizon. That one decides which
  // orders are imported, so guessing it could bring too many or too few.
  testing::ExecSQL(*db,
                   "INSERT INTO import_state (id, phase, horizon, started_at) VALUES (1, 'backfill', 'last "
                   "spring', 'whenever')");
  auto st = states.Load(ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("import state has an unparseable horizon \"last spring\": ", 0), 0u)
      << st.error().Message();

  // Removing the horizon leaves the broken start time behind, which on its own does not make Load
  // fail.
  testing::ExecSQL(*db, "UPDATE import_state SET horizon = NULL");
  st = states.Load(ctx);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(st->StartedAt.IsZero()) << "an unreadable start time is left unset";
  EXPECT_FALSE(st->Horizon);

  // Absent horizon and unset start are stored as NULL.
  ASSERT_TRUE(states.Save(ctx, ImportState{ImportPhase::Recent, std::nullopt, 7, 2, {}}));
  EXPECT_EQ(testing::QueryOne<int64_t>(*db,
                                       "SELECT COUNT(*) FROM import_state WHERE horizon IS NULL AND started_at "
                                       "IS NULL AND total_items = 7 AND pass_page = 2"),
            1);
  ASSERT_TRUE(states.Checkpoint(ctx, 5));
  EXPECT_EQ(testing::QueryOne<int64_t>(*db, "SELECT pass_page FROM import_state"), 5);
  const Time began = *ParseRFC3339("2026-03-01T10:00:00+01:00");
  // Begin changes the phase and sets the page from 5 back to 0, but keeps the total of 7. The
  // start time is filled in because it was NULL.
  auto begun = states.Begin(ctx, ImportPhase::Backfill, began);
  ASSERT_TRUE(begun) << begun.error().Message();
  st = states.Load(ctx);
  EXPECT_EQ(st->Phase, ImportPhase::Backfill);
  EXPECT_EQ(st->PassPage, 0);
  EXPECT_EQ(st->TotalItems, 7);
  EXPECT_EQ(st->StartedAt, began) << "a phase start without a start time sets one";
  // Five hours later the import moves to its next phase; the first start time must survive, as it
  // marks the whole import and not the phase.
  ASSERT_TRUE(states.Begin(ctx, ImportPhase::Complete, began.Add(std::chrono::hours(5))));
  EXPECT_EQ(states.Load(ctx)->StartedAt, began) << "a kept start time stays";
}

}  // namespace
}  // namespace tandril::sync
