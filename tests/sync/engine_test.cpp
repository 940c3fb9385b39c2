// The engine against JtlSim and VeltraSim over real HTTP, with real SQLite files.
#include "sync/engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "logging/log.h"
#include "sim/jtl_sim.h"
#include "sim/veltra_sim.h"
#include "store/connection.h"
#include "store/schema.h"
#include "sync/tenant_clients.h"
#include "transform/lookups_load.h"

namespace tandril::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

sim::VeltraFault pushFailsWith(int status) {
  sim::VeltraFault f;
  f.endpoint = "push";
  f.status = status;
  f.count = -1;
  return f;
}

class EngineTest : public ::testing::Test {
 protected:
  void start(int64_t orders, int batchSize = 1000, std::string prefix = "") {
    char tmpl[] = "/tmp/tandril-engine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    sim::JtlSimOptions jo;
    jo.orders = orders;
    jo.seed = 11;
    jo.apiKey = "k";
    jo.from = *ParseRFC3339("2024-01-01T00:00:00Z");
    jo.to = *ParseRFC3339("2024-03-01T00:00:00Z");
    auto j = sim::JtlSim::Start(jo);
    ASSERT_TRUE(j) << j.error().Message();
    jtlSim = std::move(*j);
    sim::VeltraSimOptions vo;
    vo.token = "t";
    auto v = sim::VeltraSim::Start(vo);
    ASSERT_TRUE(v) << v.error().Message();
    veltraSim = std::move(*v);

    cfg.JTL.AuthType = "onpremise";
    cfg.JTL.BaseURL = jtlSim->BaseURL();
    cfg.JTL.APIKey = "k";
    cfg.JTL.AppID = "test";
    cfg.JTL.AppVersion = "1.0";
    cfg.Veltra.BaseURL = veltraSim->BaseURL();
    cfg.Veltra.BearerToken = "t";
    cfg.Sync.PollInterval = 1h;
    cfg.Sync.BatchSize = batchSize;
    cfg.Sync.RecheckWindowDays = 90;
    cfg.Sync.FullHistoryOnFirstRun = true;
    cfg.Sync.LineItemConcurrency = 8;
    cfg.Sync.FullRecheckIntervalHours = 24;
    cfg.RateLimit = {0, 10, 0, 10};  // no limit in tests

    auto db = store::Open((dir / "sync.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::Migrate(**db));
    handle = *db;
    auto clients = NewTenantClients(cfg);
    auto loaded = transform::LoadLookups(ctx, *clients.jtl, {});
    loaded.lookups->IDPrefix = prefix;
    engine = NewEngine(cfg, clients.jtl, clients.veltra, loaded.lookups, handle, dir.string());
  }
  void TearDown() override {
    engine.reset();
    if (handle) (void)handle->Close();
    if (jtlSim) jtlSim->Stop();
    if (veltraSim) veltraSim->Stop();
    fs::remove_all(dir);
  }
  std::string watermark() {
    return *store::WatermarkManager(handle).Get(ctx, "orders");
  }
  int64_t queued() {
    return *handle->With(ctx, [](store::Conn& c) -> Result<int64_t> {
      auto r = c.QueryRow("SELECT COUNT(*) FROM retry_queue");
      if (!r) return std::unexpected(r.error());
      return r->Int(0);
    });
  }
  void makeRetriesDue() {
    ASSERT_TRUE(handle->With(ctx, [](store::Conn& c) -> Status {
      auto r = c.Exec("UPDATE retry_queue SET next_retry_at = '2000-01-01 00:00:00'");
      if (!r) return std::unexpected(r.error());
      return {};
    }));
  }

  Context ctx = Context::Background();
  fs::path dir;
  config::Config cfg;
  std::unique_ptr<sim::JtlSim> jtlSim;
  std::unique_ptr<sim::VeltraSim> veltraSim;
  std::shared_ptr<store::Database> handle;
  std::unique_ptr<Engine> engine;
};

TEST_F(EngineTest, FirstCycleSendsEveryOrder) {
  start(120);
  engine->runCycle(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 120u);
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, "idle");
  EXPECT_EQ(st.SentToVeltra, 120);
  EXPECT_EQ(st.JTLTotal, 120);
  EXPECT_EQ(st.LastSyncCount, 120);
  EXPECT_EQ(st.VeltraReachable, std::optional<bool>(true));
  EXPECT_FALSE(watermark().empty());
}

TEST_F(EngineTest, VeltraDownHoldsWatermarkQueuesAndDrainsLater) {
  start(40);
  veltraSim->AddFault(pushFailsWith(503));
  log::Capture logs;
  engine->runCycle(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 0u);
  EXPECT_TRUE(watermark().empty()) << "the watermark stays while the batch waits";
  EXPECT_EQ(queued(), 1);
  auto st = engine->LastStatus();
  EXPECT_EQ(st.Status, "error");
  EXPECT_EQ(st.VeltraReachable, std::optional<bool>(false)) << "the push failed, so Veltra is blamed";
  EXPECT_NE(st.JTLReachable, std::optional<bool>(false)) << "JTL-Wawi answered";

  veltraSim->ClearFaults();
  makeRetriesDue();
  engine->retryTick(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 40u);
  EXPECT_EQ(engine->LastStatus().Status, "idle");
  engine->runCycle(ctx);
  EXPECT_FALSE(watermark().empty()) << "nothing pending: the watermark moves";
}

TEST_F(EngineTest, FailedBatchQueuesTheLaterBatchesToo) {
  start(250, 100);
  veltraSim->AddFault(pushFailsWith(500));
  engine->runCycle(ctx);
  EXPECT_EQ(queued(), 3) << "each batch of the call is its own entry, none is lost";
  veltraSim->ClearFaults();
  makeRetriesDue();
  for (int i = 0; i < 3; ++i) engine->retryTick(ctx);
  EXPECT_EQ(veltraSim->OrderCount(), 250u);
}

TEST_F(EngineTest, UnauthorizedLogsTheOperatorAction) {
  start(5);
  veltraSim->SetToken("other");
  log::Capture logs;
  engine->runCycle(ctx);
  auto recs = logs.Find("Veltra rejected the access token, sync is blocked until it is replaced");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Text("action"), "run scripts/set-veltra-token.ps1 elevated on this machine");
  EXPECT_EQ(recs[0].Text("orders_queued"), "5");
}

TEST_F(EngineTest, BrokenReloadKeepsOldSettingsAndReportsIt) {
  start(10);
  engine->SetReloadFunc([]() -> Result<config::Config> { return Fail("parse config: line 3: bad"); });
  std::ofstream(dir / "reload.trigger") << "";
  log::Capture logs;
  engine->runCycle(ctx);
  EXPECT_FALSE(fs::exists(dir / "reload.trigger"));
  ASSERT_EQ(logs.Find("config reload failed \xE2\x80\x94 keeping current config").size(), 1u);
  EXPECT_EQ(veltraSim->OrderCount(), 10u) << "the cycle goes on with the old settings";
  EXPECT_EQ(engine->LastStatus().Status, "idle");
}

TEST_F(EngineTest, TriggersAndCommandsAreConsumed) {
  start(10);
  std::ofstream(dir / "sync_now.trigger") << "1";
  std::ofstream(dir / "command-1.json") << R"({"type":"purge"})";
  fs::last_write_time(dir / "command-1.json", fs::file_time_type::clock::now() - 10s);
  log::Capture logs;
  engine->runCycle(ctx);
  EXPECT_FALSE(fs::exists(dir / "sync_now.trigger"));
  EXPECT_FALSE(fs::exists(dir / "command-1.json"));
  EXPECT_EQ(logs.Find("manual sync triggered (legacy trigger)").size(), 1u);
  EXPECT_EQ(logs.Find("ignoring unknown command type").size(), 1u);
  EXPECT_EQ(veltraSim->OrderCount(), 10u);
}

TEST_F(EngineTest, PrefixIsPutBeforeEveryId) {
  start(5, 1000, "shopA-");
  engine->runCycle(ctx);
  auto ids = veltraSim->OrderIds();
  ASSERT_EQ(ids.size(), 5u);
  for (const auto& id : ids) EXPECT_EQ(id.rfind("shopA-", 0), 0u) << id;
}

}  // namespace
}  // namespace tandril::sync
