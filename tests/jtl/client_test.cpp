/*
 * Runs the JTL client against a scripted HTTP server in the same process, which answers through a
 * lambda and records each hit for checking paths and headers. FakeTime stands in for clock and
 * sleeper, so retry and rate-limit waits are recorded instead of spent. The tests climb through
 * the layers: text helpers, request building, getRaw with its status mapping, getJSON with its
 * fallback to unversioned routes, and then retries, pacing and the time limit of whole calls. Log
 * records are captured where the fallback is at stake.
 */
#include "jtl/client.h"

#include <gtest/gtest.h>

#include "jtl/json_decode.h"
#include "logging/log.h"
#include "scripted_jtl.h"

namespace tandril::jtl {
namespace {

using namespace std::chrono_literals;
using tandril::testing::FakeTime;
using testing::Hit;
using testing::Reply;
using testing::ScriptedJtl;

TEST(NormalizeBaseURL, TrimsAndEndsWithSlash) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The slash lets a relative path be appended directly. A blank base stays empty and does not
  // become a lone "/", so a missing setting remains recognisable.
  for (auto c : {Case{"  http://127.0.0.1:5883/api/eazybusiness \t", "http://127.0.0.1:5883/api/eazybusiness/"},
                 Case{"http://127.0.0.1:5883/api/eazybusiness/", "http://127.0.0.1:5883/api/eazybusiness/"},
                 Case{"", ""}, Case{"   ", ""}})
    EXPECT_EQ(NormalizeBaseURL(c.in), c.want) << "'" << c.in << "'";
}

TEST(Snippet, OneLineAndAtMostTwoHundredBytes) {
  // Each run of white space, line breaks included, shrinks to one space, and both ends are
  // trimmed.
  EXPECT_EQ(snippet("  {\"error\":\n\t \"bad\r\n request\"}  \n"), "{\"error\": \"bad request\"}");
  std::string long250(250, 'x');
  // A cut text is 200 bytes plus three dots, 203 in all; exactly 200 bytes pass unchanged.
  EXPECT_EQ(snippet(long250), std::string(200, 'x') + "...");
  EXPECT_EQ(snippet(std::string(200, 'y')), std::string(200, 'y'));
  EXPECT_EQ(snippet(""), "");
}

TEST(HttpStatusError, MessageWithAndWithoutSnippet) {
  EXPECT_EQ(NewHttpStatusError(404, "not here").Message(), "HTTP 404: not here");
  EXPECT_EQ(NewHttpStatusError(401, "").Message(), "HTTP 401");
  auto wrapped = Wrap(NewHttpStatusError(401, ""), "payment methods");
  // Callers branch on the status after context was added, so As must find the error beneath its
  // wrapping.
  ASSERT_NE(As<HttpStatusError>(wrapped), nullptr);
  EXPECT_EQ(As<HttpStatusError>(wrapped)->status, 401);
}

TEST(Client, AuthHeadersOfBothForms) {
  struct Case {
    std::string authType;
    std::string tenant;
    std::string wantAuth;
    bool wantAppHeaders;
    std::string wantTenant;  // empty: no header
  };
  // The last two columns follow from the form: on-premise sends the app headers and drops the
  // tenant, while cloud sends a Bearer key and the tenant header only if a tenant is set.
  for (const auto& c :
       {Case{"onpremise", "t1", "Wawi the-key", true, ""}, Case{"", "", "Wawi the-key", true, ""},
        Case{"Cloud", "t1", "Wawi the-key", true, ""},  // only exactly "cloud" is the cloud form
        Case{"cloud", "t1", "Bearer the-key", false, "t1"}, Case{"cloud", "", "Bearer the-key", false, ""}}) {
    ScriptedJtl jtl([](const Hit&, httplib::Response& res) { Reply(res, 200, R"({"totalItems":3})"); });
    FakeTime ft;
    auto cfg = testing::OnPremise(jtl.BaseURL());
    cfg.AuthType = c.authType;
    cfg.TenantID = c.tenant;
    auto client = testing::TestClient(cfg, ft);
    auto n = client.CountOrders(Context::Background());
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(*n, 3);
    auto hit = jtl.Hits().at(0);
    SCOPED_TRACE(c.authType + "/" + c.tenant);
    EXPECT_EQ(hit.Header("Authorization"), c.wantAuth);
    EXPECT_EQ(hit.Has("x-appid"), c.wantAppHeaders);
    EXPECT_EQ(hit.Has("x-appversion"), c.wantAppHeaders);
    // Compares by value, where a missing header reads as empty; the Has checks tell missing from
    // empty.
    EXPECT_EQ(hit.Header("api-version"), c.wantAppHeaders ? "1.0" : "");
    EXPECT_EQ(hit.Header("x-appid"), c.wantAppHeaders ? "tandril/1" : "");
    EXPECT_EQ(hit.Has("X-Tenant-ID"), !c.wantTenant.empty());
    EXPECT_EQ(hit.Header("X-Tenant-ID"), c.wantTenant);
  }
}

TEST(Client, OnPremiseAppHeadersAreSetEvenWhenEmpty) {
  FakeTime ft;
  auto cfg = testing::OnPremise("http://127.0.0.1:5883/api/eazybusiness");
  cfg.AppID = "";
  cfg.AppVersion = "";
  auto client = testing::TestClient(cfg, ft);
  auto req = client.newRequest("GET", "v1/salesOrders");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, "http://127.0.0.1:5883/api/eazybusiness/v1/salesOrders");
  // The whole header list is compared, so an extra header fails too. The two app headers are
  // present with empty values, not left out.
  http::Headers want{{"Authorization", "Wawi the-key"}, {"x-appid", ""}, {"x-appversion", ""}, {"api-version", "1.0"}};
  EXPECT_EQ(req->headers, want);

  auto v2 = client.newRequestAPIVersion("GET", "paymentMethods", "2.0");
  ASSERT_TRUE(v2);
  EXPECT_EQ(http::GetHeader(v2->headers, "api-version"), "2.0");
  // GetHeader gives the first match, so it would not notice a second api-version further on. The
  // count proves that 2.0 replaced the default 1.0 instead of joining it.
  EXPECT_EQ(std::ranges::count_if(v2->headers, [](const auto& h) { return h.first == "api-version"; }), 1);

  cfg.AuthType = "cloud";
  auto cloud = testing::TestClient(cfg, ft);
  auto cv2 = cloud.newRequestAPIVersion("GET", "paymentMethods", "2.0");
  ASSERT_TRUE(cv2);
  EXPECT_EQ(http::GetHeader(cv2->headers, "api-version"), "") << "the cloud form never sends api-version";
}

TEST(Client, RequestWithoutUsableBaseURLFails) {
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(""), ft);
  EXPECT_FALSE(client.newRequest("GET", "v1/salesOrders"));
  auto n = client.CountOrders(Context::Background());
  ASSERT_FALSE(n);
  // A request that cannot be built fails like one that was sent, with the operation's name in
  // front. Counting reports itself as "list orders".
  EXPECT_TRUE(n.error().Message().starts_with("list orders: ")) << n.error().Message();
}

TEST(GetRaw, StatusMapping) {
  // Each path stands for one outcome, so a single server covers all the mappings.
  ScriptedJtl jtl([](const Hit& h, httplib::Response& res) {
    if (h.path == "ok") Reply(res, 200, "[1,2]");
    if (h.path == "unlicensed") Reply(res, 402, "licence missing");
    if (h.path == "denied") Reply(res, 401, "{\n  \"message\": \"bad key\"\n}");
    if (h.path == "empty") Reply(res, 403, "");
  });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  auto ok = client.getRaw(Context::Background(), "ok", "1.0");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "[1,2]");

  auto unlicensed = client.getRaw(Context::Background(), "unlicensed", "1.0");
  ASSERT_FALSE(unlicensed);
  EXPECT_TRUE(Is(unlicensed.error(), ErrJTLLicenseRequired()));
  // The licence error has a fixed text; the reply's body is not quoted in it.
  EXPECT_EQ(unlicensed.error().Message(), "JTL-Wawi API license required (HTTP 402)");

  auto denied = client.getRaw(Context::Background(), "denied", "1.0");
  ASSERT_FALSE(denied);
  ASSERT_NE(As<HttpStatusError>(denied.error()), nullptr);
  EXPECT_EQ(As<HttpStatusError>(denied.error())->status, 401);
  // The body is quoted as a snippet, so its line breaks became single spaces.
  EXPECT_EQ(denied.error().Message(), "HTTP 401: { \"message\": \"bad key\" }");

  auto empty = client.getRaw(Context::Background(), "empty", "1.0");
  ASSERT_FALSE(empty);
  // An empty body leaves no trailing colon.
  EXPECT_EQ(empty.error().Message(), "HTTP 403");
}

TEST(GetRaw, ReadsAtMostEightMiB) {
  // The body is 8 MiB, 8388608 bytes, plus 5000 more.
  ScriptedJtl jtl([](const Hit&, httplib::Response& res) { Reply(res, 200, std::string((8 << 20) + 5000, 'z')); });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  auto body = client.getRaw(Context::Background(), "v1/big", "1.0");
  ASSERT_TRUE(body) << body.error().Message();
  // A longer body is cut at the limit and still counts as success, so a caller gets no error that
  // tells it something is missing.
  EXPECT_EQ(body->size(), size_t(8 << 20));
}

// A small record to decode into, which keeps the getJSON tests independent of the real master-data
// types.
struct Method {
  int64_t id = 0;
  std::string name;
};
Status FromJSON(const json& j, Method& out) {
  // Reset first, so a reused object keeps no field from an earlier decode.
  out = {};
  jsonread::Reader r(j, "method");
  r.Int("id", out.id);
  r.Str("name", out.name);
  return r.Done();
}

TEST(GetJSON, UnversionedFallbackOn404And405WithItsLogRecord) {
  for (int status : {404, 405}) {
    ScriptedJtl jtl([status](const Hit& h, httplib::Response& res) {
      if (h.path == "v1/paymentMethods") return Reply(res, status, "no such route");
      if (h.path == "paymentMethods") return Reply(res, 200, R"([{"id":1,"name":"PayPal"}])");
      // A path other than the two expected ones fails the test, which pins the fallback to the
      // same name without "v1/".
      Reply(res, 500, "unexpected");
    });
    FakeTime ft;
    auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
    log::Capture cap;
    std::vector<Method> out;
    auto st = client.getJSON(Context::Background(), "v1/paymentMethods", out);
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name, "PayPal");
    auto hits = jtl.Hits();
    ASSERT_EQ(hits.size(), 2u);
    // The first try carries 1.0 and the fallback 2.0, so prefix and version change together.
    EXPECT_EQ(hits[0].Header("api-version"), "1.0");
    EXPECT_EQ(hits[1].path, "paymentMethods");
    EXPECT_EQ(hits[1].Header("api-version"), "2.0");
    auto recs = cap.Find("JTL served the unversioned master-data route; this WaWi build has no v1 form");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].level, log::Level::Info);
    EXPECT_EQ(recs[0].Text("path"), "v1/paymentMethods");
    EXPECT_EQ(recs[0].Text("used"), "paymentMethods");
  }
}

TEST(GetJSON, NoFallbackOffTheV1RoutesOrForOtherStatuses) {
  ScriptedJtl jtl([](const Hit& h, httplib::Response& res) {
    if (h.path == "v1/denied") return Reply(res, 401, "no");
    Reply(res, 404, "missing");
  });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  log::Capture cap;
  std::vector<Method> out;
  // There is no v1 prefix to drop here, so the 404 is final. The second call has the prefix, but
  // 401 says nothing about a missing route.
  auto st = client.getJSON(Context::Background(), "items/customfields", out);
  ASSERT_FALSE(st);
  ASSERT_NE(As<HttpStatusError>(st.error()), nullptr);
  EXPECT_EQ(As<HttpStatusError>(st.error())->status, 404);
  auto st2 = client.getJSON(Context::Background(), "v1/denied", out);
  ASSERT_FALSE(st2);
  EXPECT_EQ(As<HttpStatusError>(st2.error())->status, 401);
  // One hit for each call: neither was tried a second time under another path.
  EXPECT_EQ(jtl.Hits().size(), 2u);
  EXPECT_TRUE(cap.Records().empty());
}

TEST(GetJSON, FailedFallbackReturnsItsOwnFailureAndCloudSendsNoVersion) {
  ScriptedJtl jtl([](const Hit& h, httplib::Response& res) {
    if (h.path == "v1/returnReasons") return Reply(res, 404, "");
    Reply(res, 402, "");
  });
  FakeTime ft;
  auto cfg = testing::OnPremise(jtl.BaseURL());
  cfg.AuthType = "cloud";
  auto client = testing::TestClient(cfg, ft);
  log::Capture cap;
  std::vector<Method> out;
  auto st = client.getJSON(Context::Background(), "v1/returnReasons", out);
  ASSERT_FALSE(st);
  // The caller sees the fallback's 402, not the 404 that led to it.
  EXPECT_TRUE(Is(st.error(), ErrJTLLicenseRequired()));
  auto hits = jtl.Hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].path, "returnReasons");
  // Changing the route must not bring in the header that the cloud form leaves out.
  EXPECT_FALSE(hits[0].Has("api-version"));
  EXPECT_FALSE(hits[1].Has("api-version"));
  // The record tells of a route that served data, so a failed fallback leaves none.
  EXPECT_TRUE(cap.Find("JTL served the unversioned master-data route; this WaWi build has no v1 form").empty());
}

TEST(Client, TransientFailuresAreRetriedWithTheGrowingWaits) {
  std::atomic<int> calls{0};
  ScriptedJtl jtl([&](const Hit&, httplib::Response& res) {
    if (++calls <= 3) return Reply(res, 503, "busy");
    Reply(res, 200, R"({"totalItems":12})");
  });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  auto n = client.CountOrders(Context::Background());
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 12);
  // Three 503 replies, three waits, each 1.5 times the last: 500, 750 and 1125 ms. The fourth
  // attempt succeeds.
  EXPECT_EQ(ft.Waits(), (std::vector<std::chrono::nanoseconds>{500ms, 750ms, 1125ms}));
}

TEST(Client, ExhaustedRetriesSurfaceAsASendFailure) {
  ScriptedJtl jtl([](const Hit&, httplib::Response& res) { Reply(res, 503, "busy"); });
  FakeTime ft;
  auto client = testing::TestClient(testing::OnPremise(jtl.BaseURL()), ft);
  auto page = client.ListOrders(Context::Background(), std::nullopt, 1, 10);
  ASSERT_FALSE(page);
  // When the tries run out, the failure reads like a transport error, with method and full URL,
  // and the reply's body "busy" is not quoted.
  EXPECT_EQ(page.error().Message(),
            "list orders: Get \"" + jtl.BaseURL() + "v1/salesOrders?pageNumber=1&pageSize=10\": retriable HTTP 503");
  // One first attempt and four retries.
  EXPECT_EQ(jtl.Hits().size(), 5u);
}

TEST(Client, RateLimitPacesRequestsOfAllTasks) {
  ScriptedJtl jtl([](const Hit&, httplib::Response& res) { Reply(res, 200, R"({"totalItems":1})"); });
  FakeTime ft;
  Client::Options o;
  o.base = std::make_shared<http::CurlTransport>();
  o.clock = &ft;
  o.sleeper = &ft;
  Client client(testing::OnPremise(jtl.BaseURL()), 2, 1, o);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.CountOrders(Context::Background()));
  // Rate 2 with burst 1: the first request goes at once, the next two wait 1/2 s each.
  EXPECT_EQ(ft.Waits(), (std::vector<std::chrono::nanoseconds>{500ms, 500ms}));
  Client copy = client;  // copies share the bucket
  ASSERT_TRUE(copy.CountOrders(Context::Background()));
  // A copy with a bucket of its own would start full and send at once; the third wait shows that
  // it draws on the same tokens.
  EXPECT_EQ(ft.Waits().size(), 3u);
}

TEST(Client, RequestTimeLimitCoversTheWholeCall) {
  std::atomic<bool> release{false};
  ScriptedJtl jtl([&](const Hit&, httplib::Response& res) {
    // Holds the reply for up to 3 s, 300 steps of 10 ms, or until the test releases it.
    for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(10ms);
    Reply(res, 200, R"({"totalItems":1})");
  });
  FakeTime ft;
  Client::Options o;
  o.base = std::make_shared<http::CurlTransport>();
  o.clock = &ft;
  o.sleeper = &ft;
  // This limit runs in real time, unlike the waits, which go to FakeTime.
  o.requestTimeout = 150ms;
  Client client(testing::OnPremise(jtl.BaseURL()), 0, 1, o);
  auto t0 = std::chrono::steady_clock::now();
  auto n = client.CountOrders(Context::Background());
  // Set before the assertions, since a failing ASSERT leaves the test at once and the handler
  // would go on holding its reply.
  release = true;
  ASSERT_FALSE(n);
  EXPECT_TRUE(Is(n.error(), ErrDeadlineExceeded()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // The fake sleeper would let a retry start at once, so elapsed time alone would hardly show one;
  // the hit count does.
  EXPECT_EQ(jtl.Hits().size(), 1u) << "an expired request is not retried";
}

}  // namespace
}  // namespace tandril::jtl
