#include "core/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/task_group.h"

namespace tandril {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParent) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrand] = WithCancel(child);
  cancelChild();
  EXPECT_FALSE(parent.Err());
  ASSERT_TRUE(child.Err());
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled()));
  EXPECT_TRUE(grandchild.Done());
  cancelParent();
  cancelGrand();
}

TEST(Context, DeadlineTellsExpiredFromCancelled) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  auto st = ctx.Sleep(10s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrDeadlineExceeded()));
  EXPECT_EQ(st.error().Message(), "context deadline exceeded");
  cancel();
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded())) << "the first reason stays";
}

TEST(Context, ChildDeadlineNeverLaterThanParent) {
  auto [p, cp] = WithTimeout(Context::Background(), 1s);
  auto [c, cc] = WithTimeout(p, 1h);
  ASSERT_TRUE(c.Deadline());
  EXPECT_EQ(*c.Deadline(), *p.Deadline());
  cc();
  cp();
}

TEST(Context, SleepEndsEarlyOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  auto start = std::chrono::steady_clock::now();
  auto st = ctx.Sleep(1h);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Context, OnCancelRunsOnceAndRegistrationRemoves) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int fired = 0, removed = 0;
  auto r1 = ctx.OnCancel([&] { ++fired; });
  {
    auto r2 = ctx.OnCancel([&] { ++removed; });
  }
  cancel();
  cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(removed, 0);
  int late = 0;
  auto r3 = ctx.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "registering on a cancelled context runs at once";
}

TEST(TaskGroup, LimitBoundsConcurrency) {
  std::atomic<int> running{0}, peak{0}, done{0};
  TaskGroup g(Context::Background(), 3);
  for (int i = 0; i < 12; ++i) {
    g.Go([&](const Context&) -> Status {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
      ++done;
      return {};
    });
  }
  ASSERT_TRUE(g.Wait());
  EXPECT_EQ(done, 12);
  EXPECT_LE(peak, 3);
}

TEST(TaskGroup, FirstFailureCancelsTheRest) {
  TaskGroup g(Context::Background(), -1);
  std::atomic<int> cancelled{0};
  for (int i = 0; i < 4; ++i) {
    g.Go([&](const Context& ctx) -> Status {
      auto st = ctx.Sleep(1h);
      if (!st) ++cancelled;
      return {};
    });
  }
  g.Go([](const Context&) -> Status { return Fail("line items of order 9: HTTP 500"); });
  auto st = g.Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "line items of order 9: HTTP 500");
  EXPECT_EQ(cancelled, 4);
}

}  // namespace
}  // namespace tandril
