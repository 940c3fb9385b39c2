/*
 * Drives CurlTransport, and Client on top of it, over real loopback connections and checks both
 * ends: what the server received and what the caller got back. Handlers copy what a check needs
 * into locals, which are read once RoundTrip has returned, since it blocks until the transfer is
 * over. The port is known only after the server has started, so URLs are built after Start. Any
 * HTTP status counts as a result, while a refused redirect, a callback error, a cancellation, a
 * deadline or a failed connection comes back as an error.
 */
#include "http/curl_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "http/client.h"
#include "raw_capture.h"
#include "support/test_server.h"

namespace tandril::http {
namespace {

using namespace std::chrono_literals;
using tandril::testing::TestServer;

// The server sends X-Answer and the test looks up x-answer, so Header must ignore case. The empty
// x-appid is sent here but not asserted; the next test looks for it in the raw bytes.
TEST(CurlTransport, SendsHeadersIncludingEmptyOnesAndReadsTheAnswer) {
  TestServer s;
  httplib::Headers seen;
  s.srv.Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    res.set_header("X-Answer", "42");
    res.set_content("hi there", "text/plain");
  });
  s.Start();
  CurlTransport t;
  Request req;
  req.url = s.URL("/hello");
  req.headers = {{"Authorization", "Wawi key"}, {"x-appid", ""}, {"api-version", "1.0"}};
  auto res = t.RoundTrip(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hi there");
  EXPECT_EQ(res->Header("x-answer"), "42");
  EXPECT_FALSE(res->truncated);
  EXPECT_EQ(res->effectiveUrl, req.url);
  EXPECT_EQ(seen.find("Authorization")->second, "Wawi key");
  EXPECT_EQ(seen.find("api-version")->second, "1.0");
}

// libcurl reads a custom header line with nothing after the colon as an order to leave that header
// out, so an empty value needs its own form. The searched text starts with CRLF to match only at
// the start of a header line. Head joins the capture thread, so it has to be called after the
// request has been made.
TEST(CurlTransport, AnEmptyHeaderIsSentNotDropped) {
  testing::RawCapture raw;
  CurlTransport t;
  Request req;
  req.url = raw.URL("/x");
  req.headers = {{"x-appid", ""}, {"x-appversion", "1.0"}};
  auto res = t.RoundTrip(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  auto head = raw.Head();
  EXPECT_NE(head.find("\r\nx-appid:"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nx-appversion: 1.0\r\n"), std::string::npos) << head;
}

// A 422 must arrive as a response with its body intact, not as an error; judging statuses is left
// to the layers above. The request body is given as a function, which lets a caller that repeats
// the request produce it again.
TEST(CurlTransport, PostsTheBodyAndPassesStatusesThrough) {
  TestServer s;
  std::string body, type;
  s.srv.Post("/in", [&](const httplib::Request& req, httplib::Response& res) {
    body = req.body;
    type = req.get_header_value("Content-Type");
    res.status = 422;
    res.set_content(R"({"error":"bad"})", "application/json");
  });
  s.Start();
  CurlTransport t;
  Request req;
  req.method = "POST";
  req.url = s.URL("/in");
  req.headers = {{"Content-Type", "application/json"}};
  req.body = [] { return std::string(R"({"a":1})"); };
  auto res = t.RoundTrip(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(res->body, R"({"error":"bad"})");
  EXPECT_EQ(body, R"({"a":1})");
  EXPECT_EQ(type, "application/json");
}

TEST(CurlTransport, MaxBodyBytesReadsNoMoreThanTheCap) {
  TestServer s;
  s.srv.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(300'000, 'b'), "text/plain");
  });
  s.Start();
  CurlTransport t;
  struct Case {
    int64_t cap;
    size_t want;
    bool truncated;
  };
  // A negative cap means no limit, while 0 is a real cap that yields an empty body. With 300,000
  // bytes on offer, a cap of exactly 300,000 is not a truncation, because nothing was left out; a
  // cap of 1000 keeps 1000 bytes and sets the flag.
  for (auto c : {Case{-1, 300'000, false}, Case{300'000, 300'000, false}, Case{1000, 1000, true}, Case{0, 0, true}}) {
    Request req;
    req.url = s.URL("/big");
    req.maxBodyBytes = c.cap;
    auto res = t.RoundTrip(Context::Background(), req);
    ASSERT_TRUE(res) << c.cap << ": " << res.error().Message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), c.want) << c.cap;
    EXPECT_EQ(res->truncated, c.truncated) << c.cap;
  }
}

TEST(CurlTransport, StreamsTheBodyAndStopsOnACallbackError) {
  TestServer s;
  s.srv.Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(200'000, 'f'), "application/octet-stream");
  });
  s.Start();
  CurlTransport t;
  Request req;
  req.url = s.URL("/file");
  size_t streamed = 0;
  // Chunk sizes are up to the transfer, so only their sum is checked. With onBody set the bytes go
  // to the callback alone and the response's own body stays empty.
  req.onBody = [&](std::string_view chunk) -> Status {
    streamed += chunk.size();
    return {};
  };
  auto res = t.RoundTrip(Context::Background(), req);
  ASSERT_TRUE(res);
  EXPECT_EQ(streamed, 200'000u);
  EXPECT_TRUE(res->body.empty());

  static const Error diskFull("disk full");
  // The first chunk is refused, which must end the transfer. The caller has to find its own error
  // in the result, not just a general write failure from curl.
  req.onBody = [](std::string_view) -> Status { return std::unexpected(diskFull); };
  auto failed = t.RoundTrip(Context::Background(), req);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), diskFull));
}

TEST(CurlTransport, RedirectsAreFollowedOnlyWhenCheckedAndEachHopIsChecked) {
  TestServer s;
  // Starts with a value no request sends, so that an empty string later proves the handler ran and
  // saw no Authorization header.
  std::string authAtTarget = "unset";
  std::string methodAtTarget;
  s.srv.Get("/a", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b", 302); });
  s.srv.Get("/b", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(s.port) + "/c", 307);
  });
  s.srv.Get("/c", [&](const httplib::Request& req, httplib::Response& res) {
    authAtTarget = req.get_header_value("Authorization");
    methodAtTarget = req.method;
    res.set_content("landed", "text/plain");
  });
  s.srv.Post("/form", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/c", 303); });
  s.Start();
  CurlTransport t;

  Request plain;
  plain.url = s.URL("/a");
  auto r0 = t.RoundTrip(Context::Background(), plain);
  ASSERT_TRUE(r0);
  EXPECT_EQ(r0->status, 302) << "without a check the redirect is the answer";

  Request req = plain;
  req.headers = {{"Authorization", "Bearer secret"}};
  std::vector<std::pair<std::string, int>> hops;
  // Records each target before it is fetched. The relative "/b" must arrive here as an absolute
  // URL, and the count starts at 1, so the two hops are numbered 1 and 2.
  req.checkRedirect = [&](const std::string& url, int n) -> Status {
    hops.emplace_back(url, n);
    return {};
  };
  auto r1 = t.RoundTrip(Context::Background(), req);
  ASSERT_TRUE(r1) << r1.error().Message();
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "landed");
  EXPECT_EQ(r1->effectiveUrl, "http://localhost:" + std::to_string(s.port) + "/c");
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0], std::make_pair(s.URL("/b"), 1));
  EXPECT_EQ(hops[1].second, 2);
  EXPECT_EQ(authAtTarget, "") << "credentials do not follow a redirect to another host";

  static const Error refused("redirect refused");
  // Lets the hop to /b pass and refuses the one to /c. The refusal fails the whole request instead
  // of handing back the last redirect as an answer.
  req.checkRedirect = [](const std::string& url, int) -> Status {
    if (url.find("/c") != std::string::npos) return std::unexpected(refused);
    return {};
  };
  auto r2 = t.RoundTrip(Context::Background(), req);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(Is(r2.error(), refused));

  Request post;
  post.method = "POST";
  post.url = s.URL("/form");
  post.body = [] { return std::string("x=1"); };
  // Allows every hop. Since /c is registered for GET alone, a POST repeated there could not end in
  // the 200 expected below.
  post.checkRedirect = [](const std::string&, int) -> Status { return {}; };
  auto r3 = t.RoundTrip(Context::Background(), post);
  ASSERT_TRUE(r3) << r3.error().Message();
  EXPECT_EQ(r3->status, 200);
  EXPECT_EQ(methodAtTarget, "GET") << "303 turns a POST into a GET";
}

// A server whose answer takes far longer than the time limits under test, so a RoundTrip that
// returns early can only have been cut short.
class slowServer {
 public:
  slowServer() {
    s.srv.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // 500 steps of 10 ms hold the answer back for about 5 s at most; release ends the wait
      // within one step.
      for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    s.Start();
  }
  ~slowServer() {
    // Set before Stop, so that a handler still in its loop does not hold up the shutdown for the
    // rest of its 5 s.
    release = true;
    s.Stop();
  }
  TestServer s;
  std::atomic<bool> release{false};
};

TEST(CurlTransport, CancellationAbortsATransferInFlight) {
  slowServer slow;
  CurlTransport t;
  Request req;
  req.url = slow.s.URL("/slow");
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancels from a second thread, because RoundTrip blocks this one. The 200 ms delay gives the
  // transfer time to get under way, and the limit below allows 150 ms for the cancellation to be
  // noticed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto res = t.RoundTrip(ctx, req);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), ErrCanceled()));
  EXPECT_LT(took, 200ms + 150ms);
}

TEST(CurlTransport, ContextDeadlineLimitsTheTransfer) {
  slowServer slow;
  CurlTransport t;
  Request req;
  req.url = slow.s.URL("/slow");
  // No timeout is set on the request itself; the deadline comes from the context alone. The result
  // must be told apart from a cancellation, hence the check for ErrDeadlineExceeded.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 150ms);
  ScopedCancel done(cancel);
  auto t0 = std::chrono::steady_clock::now();
  auto res = t.RoundTrip(ctx, req);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), ErrDeadlineExceeded()));
  EXPECT_LT(took, 150ms + 150ms);
}

TEST(CurlTransport, ClientTimeoutNamesTheRequest) {
  slowServer slow;
  // The limit belongs to the Client here and the context has none. Do adds the method and URL to
  // the message, yet Is must still find the deadline error underneath.
  Client c(std::make_shared<CurlTransport>(), 100ms);
  Request req;
  req.url = slow.s.URL("/slow");
  auto res = c.Do(Context::Background(), req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(Is(res.error(), ErrDeadlineExceeded()));
  EXPECT_EQ(res.error().Message(), "Get \"" + req.url + "\": context deadline exceeded");
}

TEST(CurlTransport, ConnectionFailureIsAnError) {
  int port;
  {
    // Starts a server only to learn a free port, then lets the scope end so that nothing listens
    // there when the request is made.
    TestServer s;
    s.Start();
    port = s.port;
  }
  CurlTransport t;
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto res = t.RoundTrip(Context::Background(), req);
  ASSERT_FALSE(res);
  EXPECT_FALSE(res.error().Message().empty());
}

TEST(CurlTransport, ReusesConnectionsAndServesManyThreads) {
  TestServer s;
  std::mutex mu;
  std::set<int> ports;
  s.srv.Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lk(mu);
      // Each new connection from the client has its own source port, so the size of this set is
      // the number of connections opened. Handlers may run at the same time, hence the lock.
      ports.insert(req.remote_port);
    }
    res.set_content(req.get_param_value("i"), "text/plain");
  });
  s.Start();
  CurlTransport t;
  for (int i = 0; i < 5; ++i) {
    Request req;
    req.url = s.URL("/n?i=" + std::to_string(i));
    auto res = t.RoundTrip(Context::Background(), req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, std::to_string(i));
  }
  EXPECT_EQ(ports.size(), 1u) << "sequential requests share one connection";

  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> ts;
    // w * 100 + i is different for each request, for example 205 for w = 2 and i = 5, so an answer
    // delivered to the wrong thread would not be counted. The jthreads join at the end of this
    // block, before the totals are read: 6 threads times 20 requests is 120.
    for (int w = 0; w < 6; ++w)
      ts.emplace_back([&, w] {
        for (int i = 0; i < 20; ++i) {
          Request req;
          req.url = s.URL("/n?i=" + std::to_string(w * 100 + i));
          auto res = t.RoundTrip(Context::Background(), req);
          if (res && res->body == std::to_string(w * 100 + i)) ++ok;
        }
      });
  }
  EXPECT_EQ(ok, 120);
  // One connection from the sequential part plus at most one for each of the six threads makes 7.
  EXPECT_LE(ports.size(), 7u) << "each thread's handle keeps its connection";
}

}  // namespace
}  // namespace tandril::http
