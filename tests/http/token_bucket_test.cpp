/*
 * Checks token pacing by looking at the sleeps a bucket asks for, not at time spent. Most tests
 * pass one FakeTime as both clock and sleeper: a Wait that has no token ready records its sleep
 * there, and the fake clock then moves on unless SetAdvanceOnSleep(false) holds it still. The
 * cancellation tests add a real-clock bucket and a sleeper that cancels its own context. The last
 * test puts the bucket in front of a counting transport to tie tokens to requests sent.
 */
#include "http/token_bucket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "http/rate_limited_transport.h"
#include "support/fake_time.h"

namespace tandril::http {
namespace {

using namespace std::chrono_literals;
using tandril::testing::FakeTime;

TEST(TokenBucket, StartsFullThenPacesAtTheRate) {
  FakeTime ft;
  TokenBucket b(2, 3, ft, ft);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.Wait(Context::Background()));
  EXPECT_TRUE(ft.Waits().empty()) << "the burst is available at once";
  ASSERT_TRUE(b.Wait(Context::Background()));
  ASSERT_EQ(ft.Waits().size(), 1u);
  // Two tokens a second means one every 1/2 s, so the fourth call sleeps 500ms.
  EXPECT_EQ(ft.Waits()[0], 500ms);
}

TEST(TokenBucket, RefillsWithTimeButNeverBeyondTheBurst) {
  FakeTime ft;
  TokenBucket b(2, 3, ft, ft);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.Wait(Context::Background()));
  ft.Advance(1h);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.Wait(Context::Background()));
  EXPECT_TRUE(ft.Waits().empty());
  ASSERT_TRUE(b.Wait(Context::Background()));
  EXPECT_EQ(ft.Waits().size(), 1u) << "an hour idle refills three tokens, not 7200";
}

TEST(TokenBucket, SharedByThreadsEachWaiterQueuesBehindTheOthers) {
  FakeTime ft;
  // With the clock held still, all eight threads reserve at the same instant, so the waits are 0.1
  // s to 0.7 s whatever order they run in.
  ft.SetAdvanceOnSleep(false);
  TokenBucket b(10, 1, ft, ft);
  std::vector<std::jthread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { ASSERT_TRUE(b.Wait(Context::Background())); });
  // Destroying the jthreads joins them, so the waits are complete before they are read.
  ts.clear();
  auto waits = ft.Waits();
  std::ranges::sort(waits);
  ASSERT_EQ(waits.size(), 7u) << "one takes the full bucket, seven wait";
  for (size_t i = 0; i < waits.size(); ++i)
    EXPECT_NEAR(std::chrono::duration<double>(waits[i]).count(), 0.1 * double(i + 1), 1e-6);
}

TEST(TokenBucket, NonPositiveRateIsUnlimitedAndBurstBelowOneIsOne) {
  for (double rate : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    FakeTime ft;
    TokenBucket b(rate, 0, ft, ft);
    EXPECT_TRUE(b.Unlimited());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(b.Wait(Context::Background()));
    EXPECT_TRUE(ft.Waits().empty());
  }
  FakeTime ft;
  // Burst 0 is raised to 1: the first call passes at once, the second sleeps 1s.
  TokenBucket b(1, 0, ft, ft);
  EXPECT_EQ(b.Burst(), 1);
  ASSERT_TRUE(b.Wait(Context::Background()));
  ASSERT_TRUE(b.Wait(Context::Background()));
  EXPECT_EQ(ft.Waits(), std::vector<std::chrono::nanoseconds>{1s});
}

TEST(TokenBucket, CancelledWaitEndsEarly) {
  TokenBucket b(0.1, 1);  // real clock: the second token is ten seconds away
  ASSERT_TRUE(b.Wait(Context::Background()));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto st = b.Wait(ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled()));
  // Two seconds leaves slack for a busy machine yet stays far below the ten-second wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// Cancels the waiting context from inside the wait, once armed.
class cancellingSleeper final : public Sleeper {
 public:
  explicit cancellingSleeper(FakeTime& ft) : ft_(ft) {}
  Context::CancelFunc cancel;
  Status Sleep(const Context& ctx, std::chrono::nanoseconds d) override {
    // Emptied before the call, so one arming cancels one sleep and later waiters sleep
    // undisturbed.
    if (cancel) std::exchange(cancel, nullptr)();
    return ft_.Sleep(ctx, d);
  }

 private:
  FakeTime& ft_;
};

TEST(TokenBucket, CancelledWaiterGivesItsTokenBack) {
  FakeTime ft;
  ft.SetAdvanceOnSleep(false);
  cancellingSleeper sleeper(ft);
  TokenBucket b(1, 1, ft, sleeper);
  ASSERT_TRUE(b.Wait(Context::Background()));
  auto [ctx, cancel] = WithCancel(Context::Background());
  sleeper.cancel = cancel;
  ASSERT_FALSE(b.Wait(ctx));
  ASSERT_TRUE(b.Wait(Context::Background()));
  auto waits = ft.Waits();
  ASSERT_EQ(waits.size(), 2u);
  // On the frozen clock a token kept by the cancelled waiter would push this wait to 2s.
  EXPECT_EQ(waits[1], 1s) << "the next waiter is not charged for the cancelled one";
}

class countingTransport final : public Transport {
 public:
  std::atomic<int> calls{0};
  Result<Response> RoundTrip(const Context&, const Request&) override {
    ++calls;
    Response r;
    r.status = 200;
    return r;
  }
};

TEST(RateLimitedTransport, TakesATokenPerAttemptAndStopsOnCancellation) {
  FakeTime ft;
  auto base = std::make_shared<countingTransport>();
  RateLimitedTransport t(base, std::make_shared<TokenBucket>(1, 2, ft, ft));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.RoundTrip(Context::Background(), Request{}));
  EXPECT_EQ(base->calls, 3);
  // Burst 2 covers two attempts; the third sleeps once.
  EXPECT_EQ(ft.Waits().size(), 1u);

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto res = t.RoundTrip(ctx, Request{});
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), ErrCanceled()));
  EXPECT_EQ(base->calls, 3) << "a cancelled wait never reaches the network";
}

}  // namespace
}  // namespace tandril::http
