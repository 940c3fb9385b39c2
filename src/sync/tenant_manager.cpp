/*
 * Brings up the configured tenants in parallel, runs their engines until they stop, and then
 * closes their databases. Each build takes a tenant from data folder and credentials through
 * database, clients and master data to an engine; a tenant whose build fails is logged and left
 * out. Engines start only after every build has returned. The reload function handed to each
 * engine reads the configuration from disk again and decrypts it the same way.
 */
#include "sync/tenant_manager.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "datadir/layout.h"
#include "jtl/errors.h"
#include "logging/log.h"
#include "platform/file_io.h"
#include "store/schema.h"
#include "sync/tenant_clients.h"
#include "transform/lookup_step_error.h"
#include "transform/lookups_load.h"

namespace tandril::sync {

namespace fs = std::filesystem;

std::string TenantDataDir(const std::string& baseDataDir, const std::string& tenantID) {
  return datadir::TenantDir(baseDataDir, tenantID);
}

namespace {

constexpr const char* unlockFailure =
    "Could not unlock saved credentials. The configuration may have been copied from another machine. Re-run setup.";

// The tenant's settings with its secrets in the clear and the global rate limits.
config::Config effectiveConfig(const config::Tenant& t, const std::string& apiKey, const std::string& token,
                               const config::RateLimitConfig& limits) {
  // Only these sections are filled; the rest of the config keeps its defaults. Each secret is set
  // after its section is copied, since the copy brings the stored, still encrypted value with it.
  config::Config c;
  c.JTL = t.JTL;
  c.JTL.APIKey = apiKey;
  c.Veltra = t.Veltra;
  c.Veltra.BearerToken = token;
  c.Sync = t.Sync;
  c.RateLimit = limits;
  return c;
}

}  // namespace

// Folder, decryption and database errors end the build. A failed connection check or incomplete
// master data does not: the runtime is returned with its engine, and the problem shows in the
// status.
Result<std::unique_ptr<TenantRuntime>> BuildTenantRuntime(const Context& ctx, const config::RateLimitConfig& limits,
                                                          const std::string& baseDataDir, const DecryptFunc& decrypt,
                                                          const config::Tenant& tenant, const ShareDirFunc& share) {
  const std::string prefix = fmt::format("tenant {}", tenant.ID);
  auto rt = std::make_unique<TenantRuntime>();
  rt->ID = tenant.ID;
  rt->DataDir = TenantDataDir(baseDataDir, tenant.ID);
  // The folders are shared with desktop users: none of them may be a link.
  if (auto made = platform::MakeDirsBelow(baseDataDir, "tenants/" + tenant.ID); !made)
    return FailWrap(made.error(), prefix + ": create data dir");
  if (share) {
    // The tray drops its command and trigger files here.
    for (const auto& dir : {fs::path(rt->DataDir).parent_path().string(), rt->DataDir})
      if (auto st = share(dir); !st)
        log::Warn("could not share the tenant folder with desktop users",
                  {{"tenant", tenant.ID}, {"dir", dir}, {"err", st.error()}});
  }

  // Needs the data folder, because the status file lives in it. Errors before this point reach the
  // caller but no status file.
  rt->Report = NewStartupReporter(rt->DataDir);
  auto& rep = *rt->Report;
  rep.Say("Starting up");
  rep.Say("Unlocking saved credentials");
  auto apiKey = decrypt(tenant.JTL.APIKey);
  if (!apiKey) {
    rep.Fail(unlockFailure, apiKey.error());
    return FailWrap(apiKey.error(), prefix + ": decrypt JTL api key");
  }
  auto token = decrypt(tenant.Veltra.BearerToken);
  if (!token) {
    rep.Fail(unlockFailure, token.error());
    return FailWrap(token.error(), prefix + ": decrypt Veltra token");
  }

  rep.Say("Opening local database");
  auto db = store::Open((fs::path(rt->DataDir) / datadir::syncDatabaseFileName).string());
  if (!db) {
    rep.Fail("Could not open the local database.", db.error());
    return FailWrap(db.error(), prefix + ": open db");
  }
  if (auto st = store::Migrate(ctx, **db); !st) {
    (void)(*db)->Close();
    rep.Fail("Could not open the local database.", st.error());
    return FailWrap(st.error(), prefix + ": migrate db");
  }
  rt->DB = *db;

  auto cfg = effectiveConfig(tenant, *apiKey, *token, limits);
  bool checkFailed = false;
  TenantPartsHooks hooks;
  // Called inside BuildTenantParts, while the locals it captures by reference are still alive.
  hooks.clientsReady = [&](const TenantClients& clients) {
    rep.Say("Connecting to JTL-Wawi");
    // The limit covers only this check; the master data read that follows uses the outer ctx.
    auto [cctx, cancel] = WithTimeout(ctx, jtlCheckTimeout);
    ScopedCancel sc(cancel);
    auto n = clients.jtl->CountOrders(cctx);
    if (n) {
      rep.MarkJTL(true);
      rep.MarkLicensed(true);
    } else if (Is(n.error(), jtl::ErrJTLLicenseRequired())) {
      // HTTP 402 is an answer, so JTL-Wawi counts as reachable and only the licence as missing.
      rep.MarkJTL(true);
      rep.MarkLicensed(false);
      rep.Fail("JTL-Wawi answered, but the API licence is missing (HTTP 402)", n.error());
      log::Warn("JTL API is not licensed", {{"tenant", tenant.ID}, {"err", n.error()}});
      checkFailed = true;
    } else {
      // The licence flag stays absent here, since without an answer nothing is known about it.
      rep.MarkJTL(false);
      rep.Fail(fmt::format("Cannot reach JTL-Wawi at {}. Is JTL-Wawi running?", tenant.JTL.BaseURL), n.error());
      log::Warn("JTL connection check failed at startup", {{"tenant", tenant.ID}, {"err", n.error()}});
      checkFailed = true;
    }
  };
  hooks.progress = [&](std::string_view activity, int64_t done, int64_t total) {
    // A step without counts reports 0 and 0 and shows as plain text; 0 of 120 already shows as
    // progress.
    if (done > 0 || total > 0)
      rep.SayProgress(activity, done, total);
    else
      rep.Say(activity);
  };
  auto [clients, loaded] = BuildTenantParts(ctx, cfg, tenant.IDPrefix, hooks);
  if (loaded.err)
    log::Warn("master data incomplete; some fields will be missing", {{"tenant", tenant.ID}, {"err", *loaded.err}});

  rep.Say("Checking Veltra connection");
  {
    auto [cctx, cancel] = WithTimeout(ctx, veltraCheckTimeout);
    ScopedCancel sc(cancel);
    if (auto st = clients.veltra->TestConnection(cctx); st) {
      rep.MarkVeltra(true);
    } else {
      rep.MarkVeltra(false);
      rep.Fail("Veltra rejected the credentials or could not be reached. Orders will be queued and retried.",
               st.error());
      log::Warn("Veltra connection check failed at startup", {{"tenant", tenant.ID}, {"err", st.error()}});
      checkFailed = true;
    }
  }

  rt->engine = NewEngine(cfg, clients.jtl, clients.veltra, loaded.lookups, rt->DB, rt->DataDir);
  // Hands over what the checks found, so that the engine does not begin with every side unknown.
  rt->engine->SetReachability(rep.Health());
  rt->engine->SetReloadFunc(
      [baseDataDir, id = tenant.ID, decrypt] { return reloadTenantConfig(baseDataDir, id, decrypt); });

  if (loaded.err) {
    std::string msg = transform::OperatorMessage(loaded.err);
    // If a connection check failed before, Say does nothing and that error stays visible; this
    // text shows only when both checks passed.
    rep.Say(msg.empty() ? "Some master data could not be loaded. Syncing anyway, some fields will be empty." : msg);
  } else if (!checkFailed) {
    rep.Say("Ready");
  }
  return rt;
}

// Returns an error, and no partial config, when the file does not load, the tenant is gone or a
// secret cannot be decrypted. The rate limits come from the newly read file too, not from the
// values the service started with.
Result<config::Config> reloadTenantConfig(const std::string& baseDataDir, const std::string& tenantID,
                                          const DecryptFunc& decrypt) {
  auto cfg = config::Load((fs::path(baseDataDir) / datadir::configFileName).string());
  if (!cfg) return std::unexpected(cfg.error());
  const config::Tenant* found = nullptr;
  for (const auto& t : cfg->Tenants) {
    if (t.ID == tenantID) {
      found = &t;  // the first: the tenant the service started with
      break;
    }
  }
  if (!found) return Fail(fmt::format("tenant {} no longer in config", tenantID));
  auto apiKey = decrypt(found->JTL.APIKey);
  if (!apiKey) return FailWrap(apiKey.error(), "decrypt JTL api key");
  auto token = decrypt(found->Veltra.BearerToken);
  if (!token) return FailWrap(token.error(), "decrypt Veltra token");
  return effectiveConfig(*found, *apiKey, *token, cfg->RateLimit);
}

// Moves the state of a single-shop layout from the base folder to tenants/default. Does nothing
// when that folder already has a database or the base folder has none, so it can run at every
// start.
Status MigrateLegacyState(const std::string& baseDataDir) {
  const fs::path base(baseDataDir);
  const fs::path target = base / datadir::tenantsDirName / "default";
  std::error_code ec;
  if (fs::exists(target / datadir::syncDatabaseFileName, ec)) return {};
  if (!fs::exists(base / datadir::syncDatabaseFileName, ec) && !ec) return {};
  if (auto made = platform::MakeDirsBelow(baseDataDir, std::string(datadir::tenantsDirName) + "/default"); !made)
    return FailWrap(made.error(), "create " + target.string());
  const std::string db = datadir::syncDatabaseFileName;
  // SQLite looks for the -wal and -shm files beside the database under its name, and the -wal file
  // can hold committed data not yet in the main file, so they move together.
  for (const std::string& name : {db, db + "-wal", db + "-shm", std::string(datadir::statusFileName)}) {
    if (!fs::exists(base / name, ec)) continue;
    fs::rename(base / name, target / name, ec);
    if (ec) return Fail(NewOsError("rename " + name + ": " + ec.message(), ec.value()));
  }
  return {};
}

// Blocks until the engines have returned. The result is an error even after an ordinary stop: the
// context's own, or ErrCanceled.
Status TenantManager::Start(const Context& ctx) {
  // Runs before any build opens a database in the tenant folders. A failure is logged and start-up
  // goes on.
  if (auto st = MigrateLegacyState(baseDataDir_); !st)
    log::Error("legacy state migration failed", {{"err", st.error()}});

  // Counts the builds still running. It is declared outside the block below, whose threads use it
  // by reference and are joined when that block ends.
  std::atomic<int64_t> outstanding{static_cast<int64_t>(cfg_.Tenants.size())};
  std::mutex mu;
  std::vector<std::unique_ptr<TenantRuntime>> runtimes;
  {
    std::vector<std::jthread> builds;
    for (const auto& t : cfg_.Tenants) {
      // The tenant is captured by copy because the loop variable ends with its iteration, while
      // the thread runs on.
      builds.emplace_back([&, t] {
        log::Scope tenant("tenant", t.ID);
        auto rt = BuildTenantRuntime(ctx, cfg_.RateLimit, baseDataDir_, decrypt_, t, share_);
        // Failed builds count down too, or the others would miscount who is last. With three
        // tenants the values seen are 3, 2 and 1: the first two to finish say they are waiting,
        // the last does not.
        int64_t before = outstanding.fetch_sub(1);
        if (!rt) {
          log::Error("tenant build failed - skipping", {{"tenant", t.ID}, {"err", rt.error()}});
          return;
        }
        if (before >= 2) (*rt)->Report->Say("Waiting for another shop to finish starting up");
        std::lock_guard lk(mu);
        // Order of completion, not of configuration.
        runtimes.push_back(std::move(*rt));
      });
    }
  }  // every build has returned

  {
    std::vector<std::jthread> engines;
    for (auto& rt : runtimes) {
      // Set before the engine's thread starts, so Run sees the periods from its beginning.
      if (periods_) rt->engine->SetPeriods(*periods_);
      engines.emplace_back([&ctx, r = rt.get()] {
        log::Scope tenant("tenant", r->ID);
        auto st = r->engine->Run(ctx);
        // Cancellation is the normal way to stop and is not logged as an error.
        if (!st && !Is(st.error(), ErrCanceled()))
          log::Error("tenant engine stopped", {{"tenant", r->ID}, {"err", st.error()}});
      });
    }
    (void)ctx.WaitUntil([] { return false; }, std::chrono::hours(1));
  }  // every engine has returned

  for (auto& rt : runtimes) {
    // The engine was built on this database, so it is destroyed before the database is closed.
    rt->engine.reset();
    if (rt->DB) (void)rt->DB->Close();
  }
  return std::unexpected(ctx.Err() ? *ctx.Err() : ErrCanceled());
}

}  // namespace tandril::sync
