// A tenant engine against JtlSim and VeltraSim over real HTTP, with a real SQLite
// file in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "logging/log.h"
#include "sim/jtl_sim.h"
#include "sim/veltra_sim.h"
#include "store/connection.h"
#include "store/payload_codec.h"
#include "store/schema.h"
#include "store/watermark.h"
#include "support/fake_time.h"
#include "support/temp_dir.h"
#include "sync/engine.h"
#include "sync/tenant_clients.h"
#include "transform/lookups_load.h"

namespace tandril::sync::fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline sim::VeltraFault pushFailsWith(int status) {
  sim::VeltraFault f;
  f.endpoint = "push";
  f.status = status;
  f.count = -1;
  return f;
}

inline std::string ReadAll(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class EngineFixture : public ::testing::Test {
 protected:
  // A shop of `orders` orders created between from and to; the import counts as
  // finished unless `importDone` is false, so a first cycle lists all history.
  tandril::testing::TempDir tmp_;
  void start(int64_t orders, int batchSize = 1000, std::string prefix = "", bool importDone = true) {
    dir = tmp_.Path();
    sim::JtlSimOptions jo;
    jo.orders = orders;
    jo.seed = 11;
    jo.apiKey = "k";
    jo.from = shopFrom;
    jo.to = shopTo;
    jo.shapes = shapes;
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
    if (tweak) tweak(cfg);

    auto db = store::Open((dir / "sync.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::Migrate(**db));
    handle = *db;
    if (importDone) setImportPhase("complete");
    // Both clients retry as in production, without waiting out the back-off.
    jtl::Client::Options jo2;
    jo2.sleeper = &sleeper;
    jo2.requestTimeout = jtlRequestTimeout;
    veltra::Client::Options vo2;
    vo2.sleeper = &sleeper;
    vo2.base = veltraBase;
    TenantClients clients{std::make_shared<jtl::Client>(cfg.JTL, 0, 10, jo2),
                          std::make_shared<veltra::Client>(cfg.Veltra, 0, 10, vo2)};
    auto loaded = transform::LoadLookups(ctx, *clients.jtl, {});
    loaded.lookups->IDPrefix = prefix;
    engine = NewEngine(cfg, clients.jtl, clients.veltra, loaded.lookups, handle, dir.string());
  }
  // As a service start after a stop: a new engine with new clients on the database
  // file as it is now; veltraBase is not used again.
  void restart(const std::string& prefix = "") {
    engine.reset();
    if (handle) (void)handle->Close();
    auto db = store::Open((dir / "sync.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::Migrate(**db));
    handle = *db;
    jtl::Client::Options jo2;
    jo2.sleeper = &sleeper;
    veltra::Client::Options vo2;
    vo2.sleeper = &sleeper;
    TenantClients clients{std::make_shared<jtl::Client>(cfg.JTL, 0, 10, jo2),
                          std::make_shared<veltra::Client>(cfg.Veltra, 0, 10, vo2)};
    auto loaded = transform::LoadLookups(ctx, *clients.jtl, {});
    loaded.lookups->IDPrefix = prefix;
    engine = NewEngine(cfg, clients.jtl, clients.veltra, loaded.lookups, handle, dir.string());
  }
  void TearDown() override {
    engine.reset();
    if (handle) (void)handle->Close();
    if (jtlSim) jtlSim->Stop();
    if (veltraSim) veltraSim->Stop();
  }
  std::string watermark() { return *store::WatermarkManager(handle).Get(ctx, "orders"); }
  int64_t queued() {
    return *handle->With(ctx, [](store::Conn& c) -> Result<int64_t> {
      auto r = c.QueryRow("SELECT COUNT(*) FROM retry_queue");
      if (!r) return std::unexpected(r.error());
      return r->Int(0);
    });
  }
  void exec(const std::string& sql) {
    ASSERT_TRUE(handle->With(ctx, [&](store::Conn& c) -> Status {
      auto r = c.Exec(sql);
      if (!r) return std::unexpected(r.error());
      return {};
    })) << sql;
  }
  void setImportPhase(const std::string& phase) {
    exec("INSERT INTO import_state (id, phase) VALUES (1, '" + phase +
         "') ON CONFLICT(id) DO UPDATE SET phase = excluded.phase");
  }
  void makeRetriesDue() {
    ASSERT_TRUE(handle->With(ctx, [](store::Conn& c) -> Status {
      auto r = c.Exec("UPDATE retry_queue SET next_retry_at = '2000-01-01 00:00:00'");
      if (!r) return std::unexpected(r.error());
      return {};
    }));
  }

  // Under the Veltra client's retry and rate limit; empty: the network.
  std::shared_ptr<http::Transport> veltraBase;
  // Applied to the settings before the engine is built.
  std::function<void(config::Config&)> tweak;
  Time shopFrom = *ParseRFC3339("2024-01-01T00:00:00Z");
  Time shopTo = *ParseRFC3339("2024-03-01T00:00:00Z");
  sim::Shapes shapes = sim::Shapes::kDefault;  // the answer shapes the shop's JTL-Wawi speaks
  tandril::testing::InstantSleeper sleeper;    // back-off waits of the HTTP retries pass at once
  std::chrono::nanoseconds jtlRequestTimeout = std::chrono::seconds(60);
  Context ctx = Context::Background();
  fs::path dir;
  config::Config cfg;
  std::unique_ptr<sim::JtlSim> jtlSim;
  std::unique_ptr<sim::VeltraSim> veltraSim;
  std::shared_ptr<store::Database> handle;
  std::unique_ptr<Engine> engine;
};

}  // namespace tandril::sync::fixture
