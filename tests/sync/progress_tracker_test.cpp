/*
 * Checks how a progress tracker turns many small Advance calls into few publications and log
 * records. Creating one publishes a zero count; the first Advance publishes, later ones do so when
 * two seconds have passed, and Done publishes an empty value. Log records follow tenths of the
 * total instead of time. A fake clock drives the time window, and the fake host records what
 * reaches it.
 */
#include "sync/progress_tracker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "logging/log.h"
#include "test_support.h"

namespace tandril::sync {
namespace {

using namespace std::chrono_literals;

// Keeps publications in order of arrival; an empty entry means that progress was cleared. The
// mutex is needed because Advance may run on several threads, and all() returns a copy so that a
// test reads a stable list.
class FakeHost : public ProgressHost {
 public:
  std::string progressOperation() const override { return "reexport_all_local"; }
  void publishProgress(std::optional<Progress> p) override {
    std::lock_guard lock(mu);
    published.push_back(std::move(p));
  }
  std::vector<std::optional<Progress>> all() {
    std::lock_guard lock(mu);
    return published;
  }
  std::mutex mu;
  std::vector<std::optional<Progress>> published;
};

TEST(ProgressTracker, PublishesAtStartFirstAdvanceAndEveryTwoSeconds) {
  FakeHost host;
  tandril::testing::FakeTime clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  log::Capture cap;
  auto t = newProgressTracker(host, "Importing orders from JTL", 200, clock);
  ASSERT_EQ(host.all().size(), 1u);
  EXPECT_EQ(host.all()[0], (Progress{"Importing orders from JTL", 0, 200}));
  auto started = cap.Find("long operation phase started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Text("operation"), "reexport_all_local");
  EXPECT_EQ(started[0].Text("phase"), "Importing orders from JTL");
  EXPECT_EQ(started[0].Text("total"), "200");

  t->Advance(1);  // the first one always publishes
  clock.Advance(1999ms);
  t->Advance(1);  // inside the window
  // 1999 ms plus 1 ms reaches the two seconds exactly, so the limit itself is enough to publish.
  clock.Advance(1ms);
  t->Advance(1);  // 2 s after the last publication
  clock.Advance(500ms);
  t->Advance(1);
  auto pubs = host.all();
  ASSERT_EQ(pubs.size(), 3u);
  EXPECT_EQ(pubs[1], (Progress{"Importing orders from JTL", 1, 200}));
  // The count jumps from 1 to 3: the Advance inside the window was counted, just not published.
  EXPECT_EQ(pubs[2], (Progress{"Importing orders from JTL", 3, 200}));

  t->Done();
  EXPECT_EQ(host.all().back(), std::nullopt);
  auto done = cap.Find("long operation phase complete");
  ASSERT_EQ(done.size(), 1u);
  // The fourth Advance came 500 ms after the last publication and was not published, yet the final
  // record includes it.
  EXPECT_EQ(done[0].Text("done"), "4");
  EXPECT_EQ(done[0].Text("total"), "200");
}

TEST(ProgressTracker, FirstAdvancePublishesEvenAtTheEpoch) {
  FakeHost host;
  log::Capture quiet;
  // A clock reading of zero must not be mistaken for a publication that has just taken place.
  tandril::testing::FakeTime clock{std::chrono::system_clock::time_point{}};
  auto t = newProgressTracker(host, "p", 10, clock);
  t->Advance(1);
  EXPECT_EQ(host.all().size(), 2u);
}

TEST(ProgressTracker, LogsEachTenthOnce) {
  FakeHost host;
  tandril::testing::FakeTime clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  log::Capture cap;
  auto t = newProgressTracker(host, "p", 95, clock);
  // The tenth is done * 10 / 95 in whole numbers: 5 gives 0 and logs nothing, 10 gives 1, 15 gives
  // 1 again, 20 gives 2. At 95 it is 10, hence ten records from 19 calls.
  for (int i = 0; i < 19; ++i) t->Advance(5);  // 95 in steps of 5
  auto recs = cap.Find("long operation progress");
  ASSERT_EQ(recs.size(), 10u);
  EXPECT_EQ(recs[0].Text("done"), "10");  // 10 * 10 / 95 = 1
  EXPECT_EQ(recs[0].Text("percent"), "10");
  EXPECT_EQ(recs[0].Text("operation"), "reexport_all_local");
  EXPECT_EQ(recs[9].Text("done"), "95");
  EXPECT_EQ(recs[9].Text("percent"), "100");
}

TEST(ProgressTracker, UnknownTotalLogsNoTenths) {
  FakeHost host;
  log::Capture cap;
  // With a total of 0 there is no tenth to compute, and the division must not happen; counting
  // goes on.
  auto t = newProgressTracker(host, "p", 0);
  t->Advance(100);
  EXPECT_TRUE(cap.Find("long operation progress").empty());
  EXPECT_EQ(t->DoneCount(), 100);
}

TEST(ProgressTracker, ManyTasksCountEverythingAndPublishOncePerWindow) {
  FakeHost host;
  tandril::testing::FakeTime clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  log::Capture cap;
  auto t = newProgressTracker(host, "p", 8000, clock);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) t->Advance(1);
    });
  for (auto& th : ts) th.join();
  EXPECT_EQ(t->DoneCount(), 8000);
  EXPECT_EQ(host.all().size(), 2u);  // the start and the first Advance: the clock stood still
  auto recs = cap.Find("long operation progress");
  // How the threads interleave decides which tenths get logged, so the test fixes just the bounds.
  EXPECT_GE(recs.size(), 1u);
  EXPECT_LE(recs.size(), 10u);
}

TEST(ProgressTracker, ImportProgressIsPublishedAtOnce) {
  FakeHost host;
  publishImportProgress(host, "backfill", 3000, 12000);
  ASSERT_EQ(host.all().size(), 1u);
  EXPECT_EQ(host.all()[0], (Progress{"backfill", 3000, 12000}));
}

TEST(ProgressTracker, AbsentTrackerDoesNothing) {
  // The free functions take a pointer so that callers without a tracker need no check of their
  // own.
  ProgressTracker* none = nullptr;
  Advance(none, 5);
  Done(none);
}

}  // namespace
}  // namespace tandril::sync
