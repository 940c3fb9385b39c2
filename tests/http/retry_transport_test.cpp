/*
 * Checks the retry rules by putting RetryTransport over a scripted inner transport and a fake
 * clock, so waits are recorded and compared instead of slept through. A test lists the answers,
 * runs one RoundTrip, then reads the number of attempts and the recorded waits. The random source
 * is passed in as a function: 0.5 gives the plain interval, and values near 0 and 1 give the ends
 * of the jitter range. The last test puts real HTTP underneath but keeps the fake clock.
 */
#include "http/retry_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "http/curl_transport.h"
#include "support/fake_time.h"
#include "support/test_server.h"

namespace tandril::http {
namespace {

using namespace std::chrono_literals;
using tandril::testing::FakeTime;

// Fractional seconds, so that waits can be compared with a tolerance.
double secs(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Answers from a script: a status, or 0 for a transport error. Each attempt may
// take time on the fake clock.
class scriptedTransport final : public Transport {
 public:
  // The clock is held by reference and must outlive the transport; the tests pass the same one to
  // RetryTransport, so time spent in attempts counts towards its elapsed limit.
  scriptedTransport(FakeTime& ft, std::deque<int> script, std::chrono::nanoseconds perAttempt = 0ns)
      : ft_(ft), script_(std::move(script)), perAttempt_(perAttempt) {}
  int attempts = 0;
  std::vector<std::string> bodies;
  // Time moves before the answer is chosen, so failed attempts cost as much as successful ones.
  // Once the script has run out, each further attempt gets 200, so a test that expects no more
  // attempts has to check the count as well.
  Result<Response> RoundTrip(const Context&, const Request& req) override {
    ++attempts;
    if (req.body) bodies.push_back(req.body());
    ft_.Advance(perAttempt_);
    int status = script_.empty() ? 200 : script_.front();
    if (!script_.empty()) script_.pop_front();
    if (status == 0) return Fail("connection refused");
    Response r;
    r.status = status;
    r.body = "answer " + std::to_string(status);
    return r;
  }

 private:
  FakeTime& ft_;
  std::deque<int> script_;
  std::chrono::nanoseconds perAttempt_;
};

// Each interval is 1.5 times the one before: 0.5 s, 0.75 s, 1.125 s. Four attempts have three
// waits between them.
TEST(RetryTransport, ThreeUnavailableThenOkWaitsTheGrowingIntervals) {
  FakeTime ft;
  auto base = std::make_shared<scriptedTransport>(ft, std::deque<int>{503, 503, 503, 200});
  RetryTransport rt(base, {}, ft, ft, [] { return 0.5; });  // the middle of each ±50 % range
  auto res = rt.RoundTrip(Context::Background(), Request{});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(base->attempts, 4);
  auto w = ft.Waits();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_NEAR(secs(w[0]), 0.5, 1e-6);
  EXPECT_NEAR(secs(w[1]), 0.75, 1e-6);
  EXPECT_NEAR(secs(w[2]), 1.125, 1e-6);
}

TEST(RetryTransport, JitterStaysWithinHalfTheInterval) {
  for (double r : {0.0, 0.999999}) {
    FakeTime ft;
    auto base = std::make_shared<scriptedTransport>(ft, std::deque<int>{503, 503, 503, 200});
    RetryTransport rt(base, {}, ft, ft, [r] { return r; });
    ASSERT_TRUE(rt.RoundTrip(Context::Background(), Request{}));
    // The ends of the range are half and one and a half times the interval, so the first wait is
    // 0.25 s or 0.75 s. Growth goes by the plain interval, not by the jittered wait. The tolerance
    // is wider than above because 0.999999 falls just short of 1, which puts the third wait off by
    // about 1.1e-6 s.
    const double factor = r == 0.0 ? 0.5 : 1.5;
    auto w = ft.Waits();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NEAR(secs(w[0]), 0.5 * factor, 1e-5);
    EXPECT_NEAR(secs(w[1]), 0.75 * factor, 1e-5);
    EXPECT_NEAR(secs(w[2]), 1.125 * factor, 1e-5);
  }
}

// The default policy stops after five attempts, so the 200 in sixth place is never reached, and
// there is no wait after the last attempt. A status that is still retriable then turns into an
// error carrying its code.
TEST(RetryTransport, FiveUnavailableAnswersBecomeAnError) {
  FakeTime ft;
  auto base = std::make_shared<scriptedTransport>(ft, std::deque<int>{503, 503, 503, 503, 503, 200});
  RetryTransport rt(base, {}, ft, ft, [] { return 0.5; });
  auto res = rt.RoundTrip(Context::Background(), Request{});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "retriable HTTP 503");
  ASSERT_NE(As<RetriableStatusError>(res.error()), nullptr);
  EXPECT_EQ(As<RetriableStatusError>(res.error())->status, 503);
  EXPECT_EQ(base->attempts, 5);
  EXPECT_EQ(ft.Waits().size(), 4u);
}

TEST(RetryTransport, WhichStatusesAreRetried) {
  struct Case {
    int status;
    bool retried;
  };
  // 429 and the 5xx codes are retried; the other codes listed, 408 among them, come back as
  // ordinary responses after one attempt. The second scripted answer is 201, a code not in the
  // table, so the status alone shows whether a retry took place.
  for (auto c : {Case{429, true}, Case{500, true}, Case{502, true}, Case{599, true}, Case{408, false}, Case{401, false},
                 Case{404, false}, Case{402, false}, Case{304, false}, Case{200, false}}) {
    FakeTime ft;
    auto base = std::make_shared<scriptedTransport>(ft, std::deque<int>{c.status, 201});
    RetryTransport rt(base, {}, ft, ft, [] { return 0.5; });
    auto res = rt.RoundTrip(Context::Background(), Request{});
    ASSERT_TRUE(res) << c.status;
    EXPECT_EQ(res->status, c.retried ? 201 : c.status) << c.status;
    EXPECT_EQ(base->attempts, c.retried ? 2 : 1) << c.status;
  }
}

TEST(RetryTransport, TransportErrorsAreRetriedAndTheLastOneReturned) {
  FakeTime ft;
  auto base = std::make_shared<scriptedTransport>(ft, std::deque<int>{0, 0, 200});
  RetryTransport rt(base, {}, ft, ft, [] { return 0.5; });
  auto res = rt.RoundTrip(Context::Background(), Request{});
  ASSERT_TRUE(res);
  EXPECT_EQ(base->attempts, 3);

  // Five failures use up the default attempts. The inner error is returned as it was, without the
  // retriable-status wording used for HTTP answers.
  auto failing = std::make_shared<scriptedTransport>(ft, std::deque<int>{0, 0, 0, 0, 0});
  RetryTransport rt2(failing, {}, ft, ft, [] { return 0.5; });
  auto res2 = rt2.RoundTrip(Context::Background(), Request{});
  ASSERT_FALSE(res2);
  EXPECT_EQ(res2.error().Message(), "connection refused");
}

TEST(RetryTransport, ElapsedLimitStopsBeforeAWaitThatWouldPassThirtySeconds) {
  // Each attempt takes 12 s: attempt 2 starts at 12.5 s, attempt 3 at 25.25 s;
  // after it 37.25 s + 1.125 s is past 30 s.
  FakeTime ft;
  auto base = std::make_shared<scriptedTransport>(ft, std::deque<int>{503, 503, 503, 503, 200}, 12s);
  RetryTransport rt(base, {}, ft, ft, [] { return 0.5; });
  auto res = rt.RoundTrip(Context::Background(), Request{});
  ASSERT_FALSE(res);
  // Hitting the time limit gives the error of the last attempt, not one about the limit itself.
  EXPECT_EQ(res.error().Message(), "retriable HTTP 503");
  EXPECT_EQ(base->attempts, 3);
}

TEST(RetryTransport, IntervalIsCappedAtFiveSeconds) {
  FakeTime ft;
  // Nine 503s, after which the empty script answers 200, so the tenth attempt succeeds.
  auto base = std::make_shared<scriptedTransport>(ft, std::deque<int>(9, 503));
  RetryPolicy p;
  // Five attempts would give only four waits, too few to reach the cap.
  p.maxAttempts = 10;
  p.maxElapsed = 1h;
  RetryTransport rt(base, p, ft, ft, [] { return 0.5; });
  ASSERT_TRUE(rt.RoundTrip(Context::Background(), Request{}));
  auto w = ft.Waits();
  ASSERT_EQ(w.size(), 9u);
  EXPECT_NEAR(secs(w[4]), 0.5 * 1.5 * 1.5 * 1.5 * 1.5, 1e-6);
  EXPECT_NEAR(secs(w[5]), 3.796875, 1e-6);
  // The seventh interval would be 3.796875 s * 1.5, about 5.7 s, and is cut to 5 s; later ones
  // stay there.
  EXPECT_EQ(w[6], 5s);
  EXPECT_EQ(w[8], 5s);
}

TEST(RetryTransport, CancellationDuringTheWaitEndsWithoutAnotherAttempt) {
  FakeTime ft;
  auto base = std::make_shared<scriptedTransport>(ft, std::deque<int>{503, 200});
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancels the context from inside the wait, which fixes the moment exactly without a second
  // thread. cancel has to run before Err is read, since Err holds no error to dereference until
  // then.
  class cancelOnSleep final : public Sleeper {
   public:
    Context::CancelFunc cancel;
    Status Sleep(const Context& ctx, std::chrono::nanoseconds) override {
      cancel();
      return std::unexpected(*ctx.Err());
    }
  } sleeper;
  sleeper.cancel = cancel;
  RetryTransport rt(base, {}, ft, sleeper, [] { return 0.5; });
  auto res = rt.RoundTrip(ctx, Request{});
  ASSERT_FALSE(res);
  // The cancellation is reported, not the 503 that led to the wait.
  EXPECT_TRUE(Is(res.error(), ErrCanceled()));
  EXPECT_EQ(base->attempts, 1);
}

TEST(RetryTransport, BodyFactoryIsReplayedOnEveryAttempt) {
  FakeTime ft;
  auto base = std::make_shared<scriptedTransport>(ft, std::deque<int>{500, 429, 200});
  RetryTransport rt(base, {}, ft, ft, [] { return 0.5; });
  Request req;
  req.method = "POST";
  int made = 0;
  req.body = [&] {
    ++made;
    return std::string(R"({"orders":[1,2,3]})");
  };
  ASSERT_TRUE(rt.RoundTrip(Context::Background(), req));
  // The scripted transport calls the factory once per attempt, so a count of three also shows that
  // RetryTransport makes no calls of its own.
  EXPECT_EQ(made, 3);
  EXPECT_EQ(base->bodies, std::vector<std::string>(3, R"({"orders":[1,2,3]})"));
}

TEST(RetryTransport, OverRealHttpTheWholeBodyArrivesOnEachAttempt) {
  tandril::testing::TestServer s;
  std::mutex mu;
  std::vector<std::string> got;
  s.srv.Post("/push", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu);
    got.push_back(req.body);
    // The count includes the request just stored, so the first two get 503 and the third gets 200.
    res.status = got.size() < 3 ? 503 : 200;
    res.set_content("ok", "text/plain");
  });
  s.Start();
  FakeTime ft;
  // No random source is given, so the waits vary, but they fall on the fake clock and are not
  // checked.
  RetryTransport rt(std::make_shared<CurlTransport>(), {}, ft, ft);
  Request req;
  req.method = "POST";
  req.url = s.URL("/push");
  const std::string payload(100'000, 'x');
  req.body = [&] { return payload; };
  auto res = rt.RoundTrip(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  ASSERT_EQ(got.size(), 3u);
  for (const auto& b : got) EXPECT_EQ(b, payload);
}

}  // namespace
}  // namespace tandril::http
