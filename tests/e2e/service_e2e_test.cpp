// The built tandril service against the built tandril-sim, as an operator runs
// them: config.yaml with protected secrets, signals, restarts, command files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "service_fixture.h"

namespace tandril::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Splits at '&' and then at the first '=': "pageNumber=3&pageSize=50" gives two entries. A part
// without '=' is dropped, a repeated name keeps its last value, and percent escapes stay as they
// are.
std::map<std::string, std::string> queryParams(const std::string& query) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  // With <= an empty query or a trailing '&' still gets one pass, on an empty part that adds
  // nothing; the break after the last part ends the loop.
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    std::string part = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (auto eq = part.find('='); eq != std::string::npos) out[part.substr(0, eq)] = part.substr(eq + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return out;
}

TEST_F(ServiceE2E, FirstStartImportsRecentOrdersThenTheHistoryAndARestartSendsNothing) {
  startSim(300, "now-150d", "now-1h");
  writeConfig({{"shop", ""}});
  startService();
  ASSERT_TRUE(waitForOrders(300)) << veltraOrders();
  ASSERT_TRUE(WaitFor([&] { return status("shop").value("importPhase", "") == "complete"; }, 60s))
      << status("shop").dump();

  auto text = logText();
  auto recent = text.find("\"msg\":\"import pass complete\",\"phase\":\"recent\"");
  auto backfill = text.find("\"msg\":\"import pass complete\",\"phase\":\"backfill\"");
  ASSERT_NE(recent, std::string::npos) << "the recent pass runs first";
  ASSERT_NE(backfill, std::string::npos);
  EXPECT_LT(recent, backfill);
  EXPECT_EQ(logCount("import audit found fewer orders than JTL reported"), 0u);
  EXPECT_EQ(status("shop").value("sentToVeltra", int64_t(0)), 300);
  EXPECT_EQ(stopService(), 0);

  const auto accepted = veltraAccepted();
  // Counted after the stop, so only a cycle of the restarted service can raise it.
  const auto cycles = logCount("sync cycle complete");
  startService();
  ASSERT_TRUE(WaitFor([&] { return logCount("sync cycle complete") > cycles; }, 60s));
  EXPECT_EQ(veltraAccepted(), accepted) << "nothing changed, nothing is sent again";
  EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceE2E, KilledDuringTheBackfillResumesAtTheNextPage) {
  // Most orders are older than the recent window, so the backfill has many pages.
  startSim(1500, "now-400d", "now-1h");
  // Slower answers stretch the import, 30 pages of 50 orders, so that the kill lands inside the
  // backfill.
  HttpSend("POST", jtlControl + "switches", R"({"latencyMs":4})");
  writeConfig({{"shop", ""}});
  startService();
  ASSERT_TRUE(WaitFor(
      [&] {
        auto st = status("shop");
        auto progress = st.value("progress", json::object());
        return st.value("importPhase", "") == "backfill" && progress.value("done", int64_t(0)) >= 300;
      },
      120s))
      << status("shop").dump();
  // SIGKILL cannot be handled, so the restart has only what was already stored. The wait comes
  // before the count, which a live process could still raise.
  service->Signal(SIGKILL);
  service->Wait(10s);
  const auto before = veltraOrders();
  ASSERT_LT(before, 1500);

  // Emptied between the two runs, so that the request list read below holds only what the
  // restarted service asked for.
  HttpSend("DELETE", jtlControl + "requests");
  HttpSend("POST", jtlControl + "switches", R"({"latencyMs":0})");
  startService();
  ASSERT_TRUE(waitForOrders(1500)) << veltraOrders();
  ASSERT_TRUE(WaitFor([&] { return status("shop").value("importPhase", "") == "complete"; }, 60s));
  EXPECT_EQ(logCount("import audit found fewer orders than JTL reported"), 0u);

  // The first page of 50 orders read after the restart is a later page, not page 1
  // (smaller pages are the start-up probes).
  auto list = json::parse(HttpGet(jtlControl + "requests?route=v1/salesOrders&limit=2000"));
  // Stays empty when no request had a page size of 50, which fails the assertion below instead of
  // passing for page 0.
  std::optional<int> firstPage;
  for (const auto& r : list) {
    auto q = queryParams(r.value("query", ""));
    if (q["pageSize"] == "50") {
      firstPage = std::stoi(q["pageNumber"]);
      break;
    }
  }
  ASSERT_TRUE(firstPage) << list.dump();
  EXPECT_GT(*firstPage, 1);
  EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceE2E, StopDuringACycleEndsWithinTheGraceAndLosesNothing) {
  startSim(800, "now-30d", "now-1h");
  HttpSend("POST", jtlControl + "switches", R"({"latencyMs":5})");
  writeConfig({{"shop", ""}});
  startService();
  ASSERT_TRUE(WaitFor([&] { return veltraOrders() > 0; }, 120s));
  // With all 800 orders already in, the stop would interrupt nothing and the rest of the test
  // would prove nothing.
  ASSERT_LT(veltraOrders(), 800) << "the stop must come while the cycle runs";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(stopService(), 0);
  // stopService itself waits up to 60 s, so the tighter limit has to be measured here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 35s);
  EXPECT_GE(logCount("service stopping"), 1u);

  HttpSend("POST", jtlControl + "switches", R"({"latencyMs":0})");
  startService();
  EXPECT_TRUE(waitForOrders(800)) << veltraOrders();
  EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceE2E, TwoTenantsWithPrefixesShareOneVeltra) {
  startSim(120, "now-20d", "now-1h");
  writeConfig({{"north", "n-"}, {"south", "s-"}});
  startService();
  // Both tenants read the same 120 orders of one simulator, so the full count is 2 x 120, told
  // apart by prefix alone.
  ASSERT_TRUE(waitForOrders(240)) << veltraOrders();
  size_t north = 0, south = 0;
  for (const auto& id : veltraIds()) {
    auto s = id.get<std::string>();
    // rfind from position 0 can match only at the start, so an "n-" further inside an id is not
    // counted; the comparison adds 0 or 1.
    north += s.rfind("n-", 0) == 0;
    south += s.rfind("s-", 0) == 0;
  }
  EXPECT_EQ(north, 120u);
  EXPECT_EQ(south, 120u);
  EXPECT_TRUE(fs::exists(tenantDir("north") / "sync.db"));
  EXPECT_TRUE(fs::exists(tenantDir("south") / "sync.db"));
  EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceE2E, CommandFileReexportsTheStoredOrders) {
  startSim(60, "now-20d", "now-1h");
  // The poll of an hour keeps the next scheduled cycle out of the test's time, so that new
  // deliveries come from the command file.
  writeConfig({{"shop", ""}}, 50, "1h");
  startService();
  ASSERT_TRUE(waitForOrders(60));
  ASSERT_TRUE(WaitFor([&] { return logCount("sync cycle complete") >= 1; }, 60s));
  // Taken once a cycle is complete, so that deliveries of the first import are not mistaken for
  // the re-export.
  const auto accepted = veltraAccepted();
  std::ofstream(tenantDir("shop") / "command-1.json") << R"({"type":"reexport_all_local"})";
  // This counts deliveries, not distinct orders: after 60 accepted ones it waits for 120, while
  // the number of stored orders need not change.
  ASSERT_TRUE(WaitFor([&] { return veltraAccepted() >= accepted + 60; }, 60s)) << veltraAccepted();
  EXPECT_FALSE(fs::exists(tenantDir("shop") / "command-1.json"));
  EXPECT_EQ(stopService(), 0);
}

}  // namespace
}  // namespace tandril::e2e
