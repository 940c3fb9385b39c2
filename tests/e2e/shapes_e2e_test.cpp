// The same shop served in both dialects of JTL-Wawi's answers: the shapes the
// client was written against and those of the vendor's published API. One service
// syncs it twice, once per dialect, each into its own Veltra; both must receive
// the same orders, refunds included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/time.h"
#include "service_fixture.h"

namespace tandril::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Shop {
  std::unique_ptr<Process> proc;
  std::string jtl, control, veltra;
};

class ShapesE2E : public ServiceE2E {
 protected:
  void TearDown() override {
    service.reset();
    for (auto& s : shops) {
      if (!s.proc) continue;
      s.proc->Signal(SIGTERM);
      s.proc->Wait(std::chrono::seconds(10));
    }
    ServiceE2E::TearDown();
  }

  // The same generated shop, in one dialect; both are started with the same
  // absolute span so that their orders are the same to the second.
  void startShop(const std::string& name, const std::vector<std::string>& extra) {
    // Without a key the shop lets every request in, so the test reads its API directly.
    std::vector<std::string> args{"--orders",       "400",        "--seed",       "5",
                                  "--from",         from,         "--to",         to,
                                  "--veltra-token", "vt-" + name, "--ports-file", (root / (name + ".ports")).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Shop s;
    s.proc = std::make_unique<Process>(TANDRIL_SIM_BINARY, args, std::vector<std::string>{},
                                       (root / (name + ".out")).string(), (root / (name + ".err")).string());
    const auto ports = root / (name + ".ports");
    ASSERT_TRUE(WaitFor([&] { return !ReadAll(ports).empty(); }, 30s)) << ReadAll(root / (name + ".err"));
    auto j = json::parse(ReadAll(ports));
    s.jtl = j["jtl"]["baseUrl"];
    s.control = j["jtl"]["controlUrl"];
    s.veltra = j["veltra"]["baseUrl"];
    if (!s.veltra.ends_with("/")) s.veltra += "/";
    shops.push_back(std::move(s));
  }

  // The same control request to both shops; both must answer alike.
  json both(const std::string& method, const std::string& path, const json& body = json::object()) {
    json first;
    for (size_t i = 0; i < shops.size(); ++i) {
      auto text =
          method == "GET" ? HttpGet(shops[i].control + path) : HttpSend(method, shops[i].control + path, body.dump());
      auto j = json::parse(text, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << path << ": " << text;
      if (i == 0) first = j;
      EXPECT_EQ(j, first) << path << ": the shops differ";
    }
    return first;
  }

  void writeTwoTenants() {
    std::ofstream f(programData / "Tandril" / "config.yaml");
    f << "rateLimit:\n  jtlRequestsPerSecond: 0\n  jtlBurst: 10\n  veltraRequestsPerSecond: 0\n  veltraBurst: 10\n"
      << "logging:\n  level: debug\n  directory: " << (programData / "Tandril" / "logs").string() << "\n"
      << "update:\n  checkUrl: http://127.0.0.1:9/\n"
      << "tenants:\n";
    const std::string key = protect("jk");
    const char* ids[] = {"classic", "vendor"};
    for (size_t i = 0; i < shops.size(); ++i) {
      // Each shop has a Veltra of its own, with a token of its own: no id prefix is needed.
      const std::string token = protect(std::string("vt-") + ids[i]);
      // Pages of 20 put credit notes of recent orders beyond the first page of documents.
      f << "  - id: " << ids[i] << "\n    idPrefix: \"\"\n"
        << "    jtl:\n      authType: onpremise\n      baseUrl: " << shops[i].jtl << "\n      apiKey: " << key
        << "\n      appId: e2e\n      appVersion: \"1.0\"\n"
        << "    veltra:\n      baseUrl: " << shops[i].veltra << "\n      bearerToken: " << token
        << "\n      emailHashSalt: salt\n"
        << "    sync:\n      pollInterval: 2s\n      batchSize: 20\n      recheckWindowDays: 90\n"
        << "      lineItemConcurrency: 4\n      fullRecheckIntervalHours: 24\n";
    }
  }

  json storedIds(const Shop& s) { return json::parse(HttpGet(s.veltra + "_sim/orders"))["ids"]; }
  json stored(const Shop& s, const std::string& id) { return json::parse(HttpGet(s.veltra + "_sim/orders/" + id)); }
  int64_t storedCount(const Shop& s) {
    auto j = json::parse(HttpGet(s.veltra + "_sim/orders"), nullptr, false);
    return j.is_object() ? j.value("count", int64_t(0)) : 0;
  }
  std::vector<std::string> refundIds(const Shop& s, int64_t order) {
    std::vector<std::string> out;
    auto j = json::parse(HttpGet(s.veltra + "_sim/orders/" + std::to_string(order)), nullptr, false);
    if (j.is_object() && j["refundedLineItems"].is_array())
      for (const auto& r : j["refundedLineItems"]) out.push_back(r["id"]);
    return out;
  }

  // Every stored payload of the classic shop equals the vendor shop's, but for the
  // time each was mapped at.
  void expectSamePayloads() {
    auto ids = storedIds(shops[0]);
    ASSERT_EQ(ids.size(), 400u);
    EXPECT_EQ(storedIds(shops[1]).size(), ids.size());
    int differing = 0;
    for (const auto& id : ids) {
      json a = stored(shops[0], id), b = stored(shops[1], id);
      for (json* p : {&a, &b}) {
        p->erase("updatedAt");
        p->erase("cancelledAt");
      }
      if (a != b && ++differing <= 3) ADD_FAILURE() << "order " << id << "\nclassic: " << a << "\nvendor:  " << b;
    }
    EXPECT_EQ(differing, 0);
  }

  std::string from, to;
  std::vector<Shop> shops;
};

TEST_F(ShapesE2E, ImportAndRecheckSendTheSamePayloadsInBothDialects) {
  const auto now = NowUTC();
  from = FormatRFC3339(now.Add(-150 * 24h).In(0));
  to = FormatRFC3339(now.Add(-1h).In(0));
  startShop("classic", {});
  startShop("vendor", {"--shapes", "vendor"});
  ASSERT_EQ(shops.size(), 2u);

  // Recent open orders: the re-check looks at them again, and their refund
  // documents are the newest, so they sit on the last pages of the accounting data.
  const json recent = both("GET", "orders?limit=400&createdSince=" + FormatRFC3339(now.Add(-60 * 24h).In(0)))["ids"];
  const json open = both("GET", "orders?trait=open&limit=400")["ids"];
  std::vector<int64_t> picked;
  for (const auto& id : recent)
    if (std::find(open.begin(), open.end(), id) != open.end()) picked.push_back(id);
  ASSERT_GE(picked.size(), 10u);
  const int64_t a = picked[0], b = picked[2], c = picked[4], d = picked[6], e = picked[8];

  // A parcel spanning orders a and b, a credit note of order c.
  const json first = both("POST", "orders/" + std::to_string(a) + "/returns");
  both("POST", "orders/" + std::to_string(b) + "/returns", {{"parcelOf", first["id"]}});
  const int64_t creditNote = both("POST", "orders/" + std::to_string(c) + "/creditnotes")["id"];
  // It lies beyond the first page of documents the service reads (pages of 20).
  const json docs = json::parse(HttpGet(shops[0].jtl + "v1/accountingData"))["items"];
  size_t at = 0;
  while (at < docs.size() && docs[at]["DocumentId"] != creditNote) ++at;
  ASSERT_LT(at, docs.size());
  EXPECT_GE(at, 20u);

  writeTwoTenants();
  startService();
  for (const auto& s : shops)
    ASSERT_TRUE(WaitFor([&] { return storedCount(s) >= 400 || !service->Running(); }, 180s) && service->Running())
        << storedCount(s);
  for (const char* t : {"classic", "vendor"})
    ASSERT_TRUE(WaitFor([&] { return status(t).value("importPhase", "") == "complete"; }, 60s)) << status(t).dump();
  // The parcel's orders each carry their own returned lines, the credit note its lines.
  for (const auto& s : shops) {
    EXPECT_FALSE(refundIds(s, a).empty()) << "order " << a;
    EXPECT_FALSE(refundIds(s, b).empty()) << "order " << b;
    auto credited = refundIds(s, c);
    ASSERT_FALSE(credited.empty()) << "order " << c;
    EXPECT_TRUE(credited[0].starts_with("gs-")) << credited[0];
  }
  expectSamePayloads();

  // The re-check: another parcel spanning orders, another credit note, in both shops.
  const json second = both("POST", "orders/" + std::to_string(d) + "/returns");
  both("POST", "orders/" + std::to_string(e) + "/returns", {{"parcelOf", second["id"]}});
  both("POST", "orders/" + std::to_string(a) + "/creditnotes");
  for (const auto& s : shops) {
    ASSERT_TRUE(WaitFor(
        [&] {
          auto credits = refundIds(s, a);
          return !refundIds(s, d).empty() && !refundIds(s, e).empty() && !credits.empty() &&
                 credits[0].starts_with("gs-");
        },
        120s))
        << s.veltra;
  }
  expectSamePayloads();
  EXPECT_EQ(logCount("failed to fetch accounting data \xE2\x80\x94 proceeding without credit notes"), 0u);
  EXPECT_EQ(logCount("return lines without an order skipped"), 0u);
  EXPECT_EQ(stopService(), 0);
}

}  // namespace
}  // namespace tandril::e2e
