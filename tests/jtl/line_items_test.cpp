/*
 * Runs the client's concurrent line-item fetch against a fake network and checks its limit on
 * parallel requests, its progress calls, its result map and how it stops. The fixture puts
 * lineItemNetwork under a real Client, and the order id in each URL decides the answer: quick
 * success, a late 404 or a long block. The network's atomic counters are the evidence, since they
 * show how many requests started and how many overlapped.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>

#include "jtl/client.h"
#include "scripted_jtl.h"

namespace tandril::jtl {
namespace {

using namespace std::chrono_literals;
using tandril::testing::FakeTime;

// The network under the client's stack: answers line-item requests after a
// short delay, counting how many are in flight at once. Order 99 answers 404
// once the orders below it have had their answers (so that a loaded machine
// cannot fail it before any other is done); orders from 100 on block until
// their request is cancelled.
class lineItemNetwork final : public http::Transport {
 public:
  // Requests arrive on several threads, hence the atomics. maxInFlight is a high-water mark, and
  // answered counts the successful answers alone, which order 99 waits for.
  std::atomic<int> inFlight{0}, maxInFlight{0}, requests{0}, answered{0};
  std::chrono::milliseconds delay{15ms};

  Result<http::Response> RoundTrip(const Context& ctx, const http::Request& req) override {
    ++requests;
    int now = ++inFlight;
    // Raises the maximum without a lock. If another thread changed it first, the exchange fails
    // and loads the current value into m; the loop ends once m is at least now.
    for (int m = maxInFlight; now > m && !maxInFlight.compare_exchange_weak(m, now);) {
    }
    // 12 is the length of "salesOrders/". std::stoll stops at the first character that is not a
    // digit, so a path going on after the id does no harm.
    auto id = std::stoll(req.url.substr(req.url.find("salesOrders/") + 12));
    auto answer = [](int status, std::string body) {
      http::Response r;
      r.status = status;
      r.body = std::move(body);
      return r;
    };
    // The branches put their answer in out instead of returning, so that the decrement at the end
    // is reached on success, 404 and cancellation alike.
    Result<http::Response> out;
    if (id >= 100) {
      auto st = ctx.Sleep(10s);
      out = st ? Result<http::Response>(answer(200, "[]")) : std::unexpected(st.error());
    } else if (auto st = ctx.Sleep(delay); !st) {
      out = std::unexpected(st.error());
    } else if (id == 99) {
      // Waits for three answers, for cancellation or for 2000 sleeps of 1 ms, whichever comes
      // first. The 3 matches orders 10, 11 and 12 in the failure test.
      for (int i = 0; i < 2000 && answered < 3 && !ctx.Done(); ++i) (void)ctx.Sleep(1ms);
      out = answer(404, "not found");
    } else {
      // Order 7 gives the line ids 701 and 702. The second line names no order.
      out = answer(200, fmt::format(R"([{{"id":{0}01,"salesOrderId":{0}}},{{"id":{0}02}}])", id));
      ++answered;
    }
    --inFlight;
    return out;
  }
};

// Members are built in the order they are declared, so ft and net have to stand before client,
// whose initialiser uses them.
struct fixture {
  FakeTime ft;
  std::shared_ptr<lineItemNetwork> net = std::make_shared<lineItemNetwork>();
  Client client = testing::TestClient(testing::OnPremise("http://jtl.test/api/"), ft, net);
};

std::vector<int64_t> range(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (auto i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(GetLineItemsConcurrent, FetchesEveryOrderWithinTheLimitAndReportsProgress) {
  fixture f;
  std::mutex mu;
  std::vector<int> dones;
  LineItemsByOrder out;
  auto st = f.client.GetLineItemsConcurrentProgress(
      Context::Background(), range(1, 25), 10,
      [&](int done, int total) {
        EXPECT_EQ(total, 25);
        std::lock_guard lk(mu);
        dones.push_back(done);
      },
      out);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(out.size(), 25u);
  EXPECT_EQ(out.at(7).size(), 2u);
  EXPECT_EQ(out.at(7)[0].ID, 701);
  EXPECT_EQ(dones.size(), 25u);
  // Calls may come from several threads and reach the vector out of order, so the largest count is
  // checked, not the last.
  EXPECT_EQ(*std::ranges::max_element(dones), 25);
  EXPECT_LE(f.net->maxInFlight, 10);
  EXPECT_GT(f.net->maxInFlight, 1) << "requests overlap";
}

// The limit of 12 for -1 cannot be exceeded by twelve orders, so the extra check for more than 3
// at once is what shows that no limit applies. The longer delay makes the requests overlap more
// surely.
TEST(GetLineItemsConcurrent, ConcurrencyZeroRunsOneAtATimeAndNegativeHasNoLimit) {
  struct Case {
    int concurrency;
    int maxAllowed;
  };
  for (auto c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{-1, 12}}) {
    fixture f;
    f.net->delay = 40ms;
    LineItemsByOrder out;
    ASSERT_TRUE(f.client.GetLineItemsConcurrentProgress(Context::Background(), range(1, 12), c.concurrency, {}, out));
    EXPECT_EQ(out.size(), 12u);
    EXPECT_LE(f.net->maxInFlight, c.maxAllowed) << c.concurrency;
    if (c.concurrency < 0) {
      EXPECT_GT(f.net->maxInFlight, 3) << "no limit";
    }
  }
}

TEST(GetLineItemsConcurrent, EmptyListMakesNoRequest) {
  fixture f;
  // The map starts with an entry to show that it is emptied even when there is nothing to fetch.
  LineItemsByOrder out{{1, {}}};
  int calls = 0;
  ASSERT_TRUE(f.client.GetLineItemsConcurrentProgress(
      Context::Background(), {}, 10, [&](int, int) { ++calls; }, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(f.net->requests, 0);
  EXPECT_EQ(calls, 0);
}

// For 5, 5, 6 the total and the request count are 3, while the map has the two keys 5 and 6.
// Progress is counted in list entries, not in distinct orders.
TEST(GetLineItemsConcurrent, DuplicateIdsAreFetchedPerOccurrenceAndStoredOnce) {
  fixture f;
  LineItemsByOrder out;
  std::atomic<int> calls{0};
  ASSERT_TRUE(f.client.GetLineItemsConcurrentProgress(
      Context::Background(), {5, 5, 6}, 2,
      [&](int, int total) {
        EXPECT_EQ(total, 3);
        ++calls;
      },
      out));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(f.net->requests, 3);
  EXPECT_EQ(calls, 3);
}

TEST(GetLineItemsConcurrent, FirstFailureCancelsTheRestAndKeepsThePartialMap) {
  fixture f;
  // 10..12 succeed, 99 fails, 100.. would block for ten seconds unless cancelled.
  std::vector<int64_t> ids{10, 11, 12, 99};
  for (int64_t i = 100; i < 130; ++i) ids.push_back(i);
  LineItemsByOrder out;
  auto t0 = std::chrono::steady_clock::now();
  auto st = f.client.GetLineItemsConcurrentProgress(Context::Background(), ids, 4, {}, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "get line items for order 99: HTTP 404");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "blocked requests were cancelled";
  // Four orders start at once, and the three that succeed free their places for at most three of
  // the blocking ones: 4 + 3 = 7.
  EXPECT_LE(f.net->requests, 4 + 3) << "no new request starts after the failure";
  // How many of the three successes were stored before the failure depends on timing, so one is
  // enough. No failed or cancelled order may appear.
  for (const auto& [id, items] : out) {
    EXPECT_TRUE(id >= 10 && id <= 12) << id;
    EXPECT_EQ(items.size(), 2u);
  }
  EXPECT_GE(out.size(), 1u);
}

TEST(GetLineItemsConcurrent, CancelledCallerGetsItsErrorNotAnIncompleteSuccess) {
  fixture f;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  LineItemsByOrder out;
  auto st = f.client.GetLineItemsConcurrentProgress(ctx, range(1, 5), 2, {}, out);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled()));
  EXPECT_TRUE(out.empty());

  // Orders 100 and 101 block both places after 1 and 2 are done, so the call is still busy when
  // the cancel comes after 100 ms and order 3 is waiting.
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  // The thread keeps its own copy of the cancel function. std::jthread joins in its destructor, so
  // an early return from an ASSERT is covered too.
  std::jthread canceller([&, c = cancel2] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  auto st2 = f.client.GetLineItemsConcurrentProgress(ctx2, {1, 2, 100, 101, 3}, 2, {}, out);
  ASSERT_FALSE(st2);
  EXPECT_TRUE(Is(st2.error(), ErrCanceled())) << st2.error().Message();
}

}  // namespace
}  // namespace tandril::jtl
