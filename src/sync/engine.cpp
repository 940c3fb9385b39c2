#include "sync/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "jtl/errors.h"
#include "jtl/method_caches.h"
#include "logging/log.h"
#include "store/connection.h"
#include "sync/engine_status.h"
#include "sync/floor.h"
#include "sync/retry_processor.h"
#include "sync/tenant_clients.h"
#include "transform/lookups_load.h"
#include "version/version.h"

namespace tandril::sync {

namespace fs = std::filesystem;

Engine::Engine(config::Config cfg, std::shared_ptr<jtl::Client> jtlClient, std::shared_ptr<veltra::Client> veltraClient,
               std::shared_ptr<transform::Lookups> lookups, std::shared_ptr<store::Database> db, std::string dataDir)
    : cfg_(std::move(cfg)),
      jtl_(std::move(jtlClient)),
      veltra_(std::move(veltraClient)),
      lookups_(std::move(lookups)),
      db_(db),
      dataDir_(std::move(dataDir)),
      tenant_(fs::path(dataDir_).filename().string()),
      watermarks_(db),
      imports_(db),
      retryQueue_(db),
      orders_(db),
      board_((fs::path(dataDir_) / statusFileName).string()),
      trigger_((fs::path(dataDir_) / syncNowTriggerName).string()) {}

Engine::~Engine() = default;

std::unique_ptr<Engine> NewEngine(config::Config cfg, std::shared_ptr<jtl::Client> jtlClient,
                                  std::shared_ptr<veltra::Client> veltraClient,
                                  std::shared_ptr<transform::Lookups> lookups, std::shared_ptr<store::Database> db,
                                  std::string dataDir) {
  return std::make_unique<Engine>(std::move(cfg), std::move(jtlClient), std::move(veltraClient), std::move(lookups),
                                  std::move(db), std::move(dataDir));
}

void Engine::SetReachability(const Reachability& r) { board_.SetReachability(r); }

Time Engine::now() const { return FromSystem(clock_->Now()); }

bool Engine::tryStart() {
  std::lock_guard lk(mu_);
  if (isRunning_) return false;
  isRunning_ = true;
  return true;
}

void Engine::finish() {
  std::lock_guard lk(mu_);
  isRunning_ = false;
}

namespace {

// A zero period would spin; an hour is the configured default.
Duration usablePollInterval(Duration period) {
  if (period > Duration::zero()) return period;
  log::Warn("sync.pollInterval is not positive, using 1h0m0s", {{"pollInterval", FormatDuration(period)}});
  return std::chrono::hours(1);
}

}  // namespace

Status Engine::Run(const Context& ctx) {
  log::Scope tenant("tenant", tenant_);
  pollPeriod_ = usablePollInterval(cfg_.Sync.PollInterval).count();
  std::jthread retryPoller([this, ctx] {
    log::Scope tenant("tenant", tenant_);
    while (ctx.Sleep(periods_.retryPoll)) retryTick(ctx);
  });
  std::jthread triggerPoller([this, ctx] {
    log::Scope tenant("tenant", tenant_);
    while (ctx.Sleep(periods_.triggerPoll)) {
      if (cycleRequested(dataDir_)) runCycle(ctx);
    }
  });
  runCycle(ctx);
  for (;;) {
    // The period is read on every look, so a live reload that changes it
    // counts for the wait in progress, not only for the one after it.
    const auto started = std::chrono::steady_clock::now();
    auto due = [&] { return std::chrono::steady_clock::now() - started >= nextCycleIn(); };
    const Duration look = std::min(periods_.triggerPoll, nextCycleIn());
    if (!ctx.WaitUntil(due, look) || ctx.Done()) break;
    runCycle(ctx);
  }
  retryPoller.join();
  triggerPoller.join();
  return std::unexpected(*ctx.Err());
}

Duration Engine::nextCycleIn() const {
  const Duration poll(pollPeriod_.load());
  return importFollowUp_ ? std::min(poll, periods_.importFollowUp) : poll;
}

void Engine::retryTick(const Context& ctx) {
  log::Scope tenant("tenant", tenant_);
  if (!tryStart()) return;
  auto handled = processRetries(ctx);
  if (handled && *handled) {
    // A stop while the entry was on its way leaves it waiting: the queue is read
    // without the stopped context, so the status does not claim all is done.
    auto pending = retryQueue_.HasPending(ctx.Done() ? Context::Background() : ctx, ordersSource);
    if (pending) writeStatus(*pending ? SyncState::Retrying : SyncState::Idle);
  }
  finish();
}

Result<bool> Engine::processRetries(const Context& ctx) {
  RetryDeps deps{retryQueue_, validationErrs_,
                 [this](const Context& c, const std::vector<veltra::OrderV2>& batch) { return pushOne(c, batch); },
                 cfg_.Sync.EarliestOrderDate, lookups_->IDPrefix};
  return sync::processRetries(ctx, deps);
}

Status Engine::pushOne(const Context& ctx, const std::vector<veltra::OrderV2>& batch) {
  auto r = veltra_->PushOrders(ctx, batch);
  if (!r) return std::unexpected(r.error());
  markReachable(Endpoint::Veltra);
  return {};
}

void Engine::runCycle(const Context& ctx) {
  log::Scope tenant("tenant", tenant_);
  if (!tryStart()) {
    log::Debug("sync cycle skipped \xE2\x80\x94 previous cycle still running");
    return;
  }
  struct guard {
    Engine* e;
    ~guard() { e->finish(); }
  } g{this};

  maybeReload(ctx);
  lookups_->RefreshEmptyMethodCaches(ctx, jtl_.get());

  std::optional<Command> cmd = readAndClearCommand(dataDir_);
  if (cmd) log::Info("operator command received", {{"type", std::string(ToText(cmd->Type))}});
  // "Sync now" is a command file like every other request of the operator; the
  // trigger file is still taken from trays of earlier versions and from scripts.
  if (trigger_.CheckAndClear()) {
    log::Info("manual sync triggered (legacy trigger)");
    if (!cmd) cmd.emplace();  // a Command is sync now unless it says otherwise
  }
  const bool normalWork = !cmd || cmd->Type == CommandType::SyncNow;
  board_.BeginCycle(normalWork ? std::nullopt : std::optional(cmd->Type));
  writeStatus(SyncState::Syncing);

  auto handled = processRetries(ctx);
  if (!handled && (Is(handled.error(), ErrCanceled()) || ctx.Done())) {
    // A stop while the queue is read is no failure to show the operator.
    log::Info("sync cycle interrupted by shutdown", {{"err", handled.error()}});
    return;
  }
  if (!handled) {
    log::Error("retry processing failed", {{"err", handled.error()}});
    writeStatus(SyncState::Error, handled.error());
    return;
  }
  if (*handled) {
    auto pending = retryQueue_.HasPending(ctx, ordersSource);
    if (pending && *pending) {
      log::Info("retry queue still has pending entries \xE2\x80\x94 skipping new sync");
      writeStatus(SyncState::Retrying);
      return;
    }
  }

  cycleWork work;
  importFollowUp_ = false;
  if (normalWork) {
    auto step = advanceImport(ctx);
    work = {step.pushed, step.err};
    if (step.err && !step.ran) work = syncOrders(ctx);
    // One pass per cycle; while passes remain, the next cycle comes soon. A failed
    // pass waits the normal period, so a shop that is down is not hammered.
    if (step.err && step.ran) {
      const auto phase = board_.CurrentImportPhase();
      importFollowUp_ = phase && datadir::ImportOpen(*phase);
    }
  } else {
    work = runCommand(ctx, *cmd);
  }

  if (!work.err) {
    const Error& err = work.err.error();
    // Only a stop is a shutdown: a request that ran out of its own time limit is
    // a failure the operator must see.
    if (Is(err, ErrCanceled()) || ctx.Done()) {
      log::Info("sync cycle interrupted by shutdown", {{"err", err}});
      return;
    }
    if (Is(err, jtl::ErrJTLLicenseRequired())) {
      board_.MarkFailed(Endpoint::JTLLicence);
      writeStatus(SyncState::Unlicensed, err);
      log::Error("JTL-Wawi API license required (HTTP 402)", {{"err", err}});
      return;
    }
    // A failed push is Veltra's side: blaming JTL-Wawi would send the operator
    // to the wrong system.
    board_.MarkFailed(As<veltraPushFailure>(err) ? Endpoint::Veltra : Endpoint::JTL);
    log::Error("order sync failed", {{"err", err}});
    writeStatus(SyncState::Error, err);
    return;
  }

  if (ctx.Done()) {
    // Stopped while the re-check's push was on its way: the cycle did not
    // complete, and what waits in the queue is what the status must show.
    log::Info("sync cycle interrupted by shutdown");
    auto pending = retryQueue_.HasPending(Context::Background(), ordersSource);
    if (pending && *pending) writeStatus(SyncState::Retrying);
    return;
  }
  board_.CountSynced(work.count);
  refreshCounts(ctx);
  board_.MarkAllReachable();
  auto pending = retryQueue_.HasPending(ctx, ordersSource);
  writeStatus(pending && *pending ? SyncState::Retrying : SyncState::Idle);
  log::Info("sync cycle complete", {{"orders_synced", work.count}, {"total_synced", board_.OrdersSynced()}});
}

void Engine::refreshCounts(const Context& ctx) {
  auto sent = countSentToVeltra(ctx);
  auto total = countJTLTotal(ctx);
  board_.SetTotals(sent ? std::optional(*sent) : std::nullopt, total ? std::optional(*total) : std::nullopt);
}

void Engine::maybeReload(const Context& ctx) {
  if (!reloadPending(dataDir_)) return;
  std::error_code ec;
  fs::remove(fs::path(dataDir_) / reloadTriggerName, ec);
  if (!reloadFn_) {
    log::Warn("reload requested but no reload function is configured");
    return;
  }
  auto next = reloadFn_();
  if (!next) {
    log::Error("config reload failed \xE2\x80\x94 keeping current config", {{"err", next.error()}});
    writeStatus(SyncState::Error, Wrap(next.error(), "config reload failed"));
    return;
  }
  // A prefix change needs a restart: the ids already sent keep theirs.
  const std::string idPrefix = lookups_->IDPrefix;
  auto [clients, loaded] = BuildTenantParts(ctx, *next, idPrefix);
  std::shared_ptr<transform::Lookups> lookups = loaded.lookups;
  if (loaded.err) {
    log::Warn("reload: failed to load lookups \xE2\x80\x94 keeping previous lookups", {{"err", *loaded.err}});
    lookups = lookups_;
    ApplyTenantSettings(*lookups, *next, idPrefix);
  }
  cfg_ = std::move(*next);
  pollPeriod_ = usablePollInterval(cfg_.Sync.PollInterval).count();
  jtl_ = clients.jtl;
  veltra_ = clients.veltra;
  lookups_ = lookups;
  log::Info("config reloaded live");
}

Engine::cycleWork Engine::runCommand(const Context& ctx, const Command& cmd) {
  Result<int64_t> r = 0;
  switch (cmd.Type) {
    case CommandType::ResyncRangeJTL:
      r = runResyncRange(ctx, cmd);
      break;
    case CommandType::ReexportFullJTL:
      r = reexportFullJTL(ctx);
      break;
    case CommandType::ReexportAllLocal:
      r = reexportAllLocal(ctx);
      break;
    case CommandType::ReexportRangeLocal:
      r = reexportRangeLocal(ctx, cmd.From, cmd.To);
      break;
    case CommandType::RecoverRefusedOrders:
      r = recoverRefusedOrders(ctx);
      break;
    case CommandType::SyncNow:
      return syncOrders(ctx);
  }
  if (!r) return {0, std::unexpected(r.error())};
  return {*r, {}};
}

void Engine::markReachable(Endpoint e) {
  if (!board_.MarkReachable(e)) return;
  static constexpr const char* names[] = {"JTL", "JTL licence", "Veltra"};
  log::Debug("endpoint confirmed reachable", {{"endpoint", names[static_cast<int>(e)]}});
  writeStatus(SyncState::Syncing);
}

std::string Engine::progressOperation() const {
  const auto op = board_.Operation();
  return op ? std::string(ToText(*op)) : std::string();
}

void Engine::publishProgress(std::optional<Progress> progress) {
  board_.SetProgress(std::move(progress));
  writeStatus(SyncState::Syncing);
}

void Engine::writeStatus(SyncState status, const std::optional<Error>& err) {
  auto ctx = Context::Background();
  EngineStatusInputs in;
  auto pending = retryQueue_.CountPending(ctx, ordersSource);
  auto givenUp = retryQueue_.CountGivenUp(ctx, ordersSource);
  in.errorCount = pending ? std::max<int64_t>(0, *pending - inFlight_.load()) : 0;
  in.givenUpCount = givenUp ? *givenUp : 0;
  in.validationErrors = validationErrs_.snapshot();
  in.version = version::Version;
  in.historyFrom = laterOf(cfg_.Sync.HistoryFrom, cfg_.Sync.EarliestOrderDate);
  in.pollInterval =
      importFollowUp_ ? std::min(cfg_.Sync.PollInterval, periods_.importFollowUp) : cfg_.Sync.PollInterval;
  if (auto st = board_.Publish(status, err, std::move(in), now()); !st)
    log::Error("failed to write status", {{"err", st.error()}});
}

SyncStatus Engine::LastStatus() const { return board_.Last(); }

}  // namespace tandril::sync
