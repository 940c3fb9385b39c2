// The manifest fetched over real HTTPS from a local server, with the URL and
// redirect rules of the update host client.
#include <gtest/gtest.h>

#include <atomic>

#include "test_server.h"
#include "update/manifest.h"

namespace tandril::update {
namespace {

using tandril::testing::TempDir;
using testing::HttpsServer;

// The release carries no sha256 and is still decoded: FetchManifest only reads the list, while
// SelectRelease judges whether a release can be used.
const char* manifestBody = R"({"releases":[{"version":"1.1.0","installer":{"url":"https://127.0.0.1/x.exe"}}]})";

TEST(FetchManifest, AppendsTheFileNameWithOneSlash) {
  TempDir dir;
  HttpsServer srv(dir);
  srv.Serve("/jtl/manifest.json", manifestBody);
  auto client = srv.Client();
  // Both spellings of the base must lead to the same path, so the one served document is hit
  // twice, which the count after the loop confirms.
  for (const std::string& base : {srv.URL("/jtl"), srv.URL("/jtl/")}) {
    auto rels = FetchManifest(Context::Background(), client, base);
    ASSERT_TRUE(rels) << base << ": " << rels.error().Message();
    ASSERT_EQ(rels->size(), 1u);
    EXPECT_EQ(rels->front().version, "1.1.0");
  }
  EXPECT_EQ(srv.Hits("/jtl/manifest.json"), 2);
}

// Each refusal is recognised by its message, so a mere connection failure on port 1 cannot pass
// for a rule that works.
TEST(FetchManifest, RefusesBadBaseURLsBeforeAnyRequest) {
  TempDir dir;
  HttpsServer srv(dir);
  auto client = srv.Client();
  auto plain = FetchManifest(Context::Background(), client, "http://127.0.0.1:1/jtl/");
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().Message().find("must use https"), std::string::npos) << plain.error().Message();

  // With https the scheme is fine and only the host can fail. The allowlist compares host names,
  // so localhost does not match 127.0.0.1. The message quotes the joined URL, so the file name is
  // appended before this check.
  auto offList = FetchManifest(Context::Background(), client, "https://localhost:1/jtl/");
  ASSERT_FALSE(offList);
  EXPECT_EQ(offList.error().Message(),
            "url \"https://localhost:1/jtl/manifest.json\" is not on the update host allowlist [127.0.0.1]");

  // The bracket of the IPv6 address is never closed, so the join itself fails. No manifest URL
  // exists to quote yet, hence the message names the base.
  auto unparsable = FetchManifest(Context::Background(), client, "https://[::1/jtl");
  ASSERT_FALSE(unparsable);
  EXPECT_TRUE(unparsable.error().Message().starts_with("build manifest url from \"https://[::1/jtl\": "))
      << unparsable.error().Message();
}

TEST(FetchManifest, ReportsStatusAndOversizedBodies) {
  TempDir dir;
  HttpsServer srv(dir);
  auto client = srv.Client();
  auto missing = FetchManifest(Context::Background(), client, srv.URL("/none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "fetch " + srv.URL("/none/manifest.json") + ": HTTP 404");

  // Valid JSON that is longer than 1 MiB: cut at the cap, it no longer decodes.
  std::string big = R"({"releases":[],"padding":")" + std::string(MaxManifestBytes, 'x') + R"("})";
  // The body is 28 bytes over the cap, 26 before the padding and 2 after it. The cut removes the
  // closing quote and brace, so the excess surfaces as a parse error and not as a size error.
  srv.Serve("/big/manifest.json", big);
  auto cut = FetchManifest(Context::Background(), client, srv.URL("/big"));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Message().starts_with("parse manifest: ")) << cut.error().Message();

  // Exactly at the cap still decodes.
  std::string exact = R"({"releases":[],"padding":")";
  // The opening text is 26 bytes and the closing quote and brace are 2, so the padding is 1048576
  // - 26 - 2 = 1048548 bytes. One byte more would lose the final brace.
  exact += std::string(static_cast<size_t>(MaxManifestBytes) - exact.size() - 2, 'x') + R"("})";
  ASSERT_EQ(static_cast<int64_t>(exact.size()), MaxManifestBytes);
  srv.Serve("/exact/manifest.json", exact);
  EXPECT_TRUE(FetchManifest(Context::Background(), client, srv.URL("/exact")));
}

TEST(FetchManifest, RedirectsMustKeepToTheRules) {
  TempDir dir;
  HttpsServer srv(dir);
  srv.Serve("/real/manifest.json", manifestBody);
  const int port = srv.Port();
  srv.Raw().Get("/to-real/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(srv.URL("/real/manifest.json"));
  });
  // Host, port and path are those of the allowed server, so the scheme alone can cause the
  // refusal.
  srv.Raw().Get("/to-http/manifest.json", [port](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/real/manifest.json");
  });
  // This name reaches the same server, so a client that followed the redirect would raise the hit
  // count checked at the end.
  srv.Raw().Get("/to-other-host/manifest.json", [port](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://localhost:" + std::to_string(port) + "/real/manifest.json");
  });
  auto client = srv.Client();

  auto ok = FetchManifest(Context::Background(), client, srv.URL("/to-real"));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->size(), 1u);

  auto http = FetchManifest(Context::Background(), client, srv.URL("/to-http"));
  ASSERT_FALSE(http);
  EXPECT_NE(http.error().Message().find("url \"http://127.0.0.1:" + std::to_string(port) +
                                        "/real/manifest.json\" must use https"),
            std::string::npos)
      << http.error().Message();

  auto other = FetchManifest(Context::Background(), client, srv.URL("/to-other-host"));
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().Message().find("is not on the update host allowlist [127.0.0.1]"), std::string::npos)
      << other.error().Message();
  // The single hit comes from /to-real; both refused redirects point at this same path.
  EXPECT_EQ(srv.Hits("/real/manifest.json"), 1) << "refused redirects are not followed";
}

TEST(FetchManifest, TheEleventhRequestOfAChainFails) {
  TempDir dir;
  HttpsServer srv(dir);
  // Atomic because the handler runs on a server thread while the test thread reads and resets the
  // count.
  std::atomic<int> requests{0};
  // /hop/N redirects to /hop/N+1; /hop/10 (the 10th request) would serve the manifest.
  srv.Raw().Get(R"(/hop/(\d+)/manifest.json)", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    int n = std::stoi(req.matches[1]);
    if (n >= 10) return res.set_content(manifestBody, "application/json");
    res.set_redirect(srv.URL("/hop/" + std::to_string(n + 1) + "/manifest.json"));
  });
  auto client = srv.Client();

  auto ten = FetchManifest(Context::Background(), client, srv.URL("/hop/1"));
  ASSERT_TRUE(ten) << "a chain of 10 requests is fine: " << ten.error().Message();
  EXPECT_EQ(requests.load(), 10);

  // Without the reset the second chain would be added to the ten requests of the first.
  requests = 0;
  // Starting one hop earlier, requests 1 to 10 fetch /hop/0 to /hop/9, and the manifest at /hop/10
  // would need an eleventh.
  auto eleven = FetchManifest(Context::Background(), client, srv.URL("/hop/0"));
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().Message().find("too many redirects"), std::string::npos) << eleven.error().Message();
  // The error names the URL the caller asked for, not the hop at which the chain was given up.
  EXPECT_TRUE(eleven.error().Message().starts_with("fetch " + srv.URL("/hop/0/manifest.json") + ": "))
      << eleven.error().Message();
  EXPECT_EQ(requests.load(), 10) << "the 11th request is never sent";
}

}  // namespace
}  // namespace tandril::update
