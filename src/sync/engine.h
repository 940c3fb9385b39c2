// One tenant's sync engine: the cycle on start, on a fixed period and on request,
// the retry poller, and the building blocks the import, re-check and re-export
// share (order batches, batched push, the earliest-order floor).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/clock.h"
#include "core/context.h"
#include "datadir/commands.h"
#include "datadir/status.h"
#include "datadir/status_writer.h"
#include "jtl/client.h"
#include "jtl/orders.h"
#include "store/database.h"
#include "store/watermark.h"
#include "sync/cycle_refunds.h"
#include "sync/order_state.h"
#include "sync/progress_tracker.h"
#include "sync/retry_queue.h"
#include "sync/startup_reporter.h"
#include "sync/validation_errors.h"
#include "transform/lookups.h"
#include "transform/return_with_items.h"
#include "veltra/client.h"
#include "veltra/order.h"

namespace tandril::sync {

using datadir::Command;
using datadir::cycleRequested;
using datadir::readAndClearCommand;
using datadir::reloadPending;
using datadir::reloadTriggerName;
using datadir::statusFileName;
using datadir::StatusWriter;
using datadir::syncNowTriggerName;
using datadir::TriggerChecker;
namespace commandtype = datadir::commandtype;

// A fresh effective configuration of the tenant (credentials in the clear).
using ReloadFunc = std::function<Result<config::Config>()>;

inline constexpr int maxOrdersPerPush = 1000;
inline constexpr const char* ordersSource = "orders";

// The verdict of the cheap change gate per order.
enum tier1Decision { skippedUnchanged = 0, decisionNew = 1, neverChecked = 2, changed = 3, swept = 4 };
using tier1Counts = std::map<tier1Decision, int64_t>;

struct batchResult {
  int64_t pushed = 0;
  int64_t fetched = 0;  // orders whose line items were read
  Status err;
};

struct pushResult {
  int64_t accepted = 0;
  Status err;
};

struct gateResult {
  std::vector<jtl::SalesOrder> fetch;
  tier1Counts counts;
  Status err;
};

// The initial import's single row (import_state).
namespace importphase {
inline constexpr const char* NotStarted = "not_started";
inline constexpr const char* Recent = "recent";
inline constexpr const char* Backfill = "backfill";
inline constexpr const char* Complete = "complete";
}  // namespace importphase

struct ImportState {
  std::string Phase;
  std::optional<Time> Horizon;  // absent: no lower bound
  int64_t TotalItems = 0;
  int64_t PassPage = 0;  // last page stored and pushed in the current pass
  Time StartedAt;        // zero: unset
};

using ImportProgressFunc = std::function<void(const std::string& label, int64_t done, int64_t total)>;

// Marks a cycle error that came from sending to Veltra (not from JTL-Wawi).
struct veltraPushFailure {};

class Engine : public ProgressHost {
 public:
  struct Periods {
    Duration triggerPoll = std::chrono::seconds(5);
    Duration retryPoll = std::chrono::seconds(10);
    // The wait before the next pass of an initial import that is still open: the
    // history follows the recent orders at once, not a poll interval later.
    Duration importFollowUp = std::chrono::seconds(5);
  };

  Engine(config::Config cfg, std::shared_ptr<jtl::Client> jtlClient, std::shared_ptr<veltra::Client> veltraClient,
         std::shared_ptr<transform::Lookups> lookups, std::shared_ptr<store::Database> db, std::string dataDir);
  ~Engine() override;

  void SetReloadFunc(ReloadFunc f) { reloadFn_ = std::move(f); }
  void SetPeriods(Periods p) { periods_ = p; }
  void SetClock(const Clock& c) { clock_ = &c; }
  // The reachability the start-up checks found.
  void SetReachability(const Reachability& r);

  // Runs until ctx is cancelled; returns its error.
  Status Run(const Context& ctx);

  // One cycle, and one tick of the retry poller (also used by tests).
  void runCycle(const Context& ctx);
  void retryTick(const Context& ctx);

  // The returns of the shop as refunds per sales order, every return read.
  transform::RefundMap fetchReturns(const Context& ctx);
  // The return list and credit notes of a cycle; return lines are read as its
  // orders come up (CycleRefunds::need).
  CycleRefunds listRefunds(const Context& ctx);
  // On: a steady-state cycle reads every return's lines up front (fetchReturns),
  // as the import does, instead of those of its listed orders only. Both give the
  // same payloads and fingerprints; tests compare them.
  void SetReadAllReturnLines(bool on) { readAllReturnLines_ = on; }

  // Initial import (import.cpp).
  Result<int64_t> runImportPass(const Context& ctx, const std::string& phase, const ImportProgressFunc& progress);
  Result<ImportState> loadImportState(const Context& ctx);
  Status saveImportState(const Context& ctx, const ImportState& st);
  Status checkpointPage(const Context& ctx, int64_t page);
  Status beginImportPhase(const Context& ctx, const std::string& phase);
  Result<ImportState> initialImportState(const Context& ctx);
  Result<std::optional<Time>> passCreatedSince(const Context& ctx, const std::string& phase, const ImportState& st);
  // The import's progress callback: the pass label and its counts, status "syncing".
  void publishImportProgress(const std::string& phase, int64_t done, int64_t total);

  // Re-check and deletions (recheck.cpp).
  Result<int64_t> recheckOrders(const Context& ctx, CycleRefunds& refunds);
  Result<std::vector<std::string>> detectDeletions(const Context& ctx, const std::set<std::string>& listed,
                                                   const Time& windowStart);
  std::vector<veltra::OrderV2> buildCancelledOrders(const Context& ctx, const std::vector<std::string>& ids);

  // Operator commands (recovery.cpp, reexport.cpp).
  Result<int64_t> recoverRefusedOrders(const Context& ctx);
  Result<int64_t> reexportAllLocal(const Context& ctx);
  Result<int64_t> reexportRangeLocal(const Context& ctx, const std::string& from, const std::string& to);
  Result<int64_t> reexportFullJTL(const Context& ctx);
  Result<int64_t> runResyncRange(const Context& ctx, const Command& cmd);

  // ProgressHost
  std::string progressOperation() const override;
  void publishProgress(std::optional<Progress> progress) override;

  // What the engine last published (tests).
  SyncStatus LastStatus() const;
  int64_t OrdersSynced() const { return ordersSynced_; }

 private:
  struct cycleWork {
    int64_t count = 0;
    Status err;
  };
  bool tryStart();
  void finish();
  void maybeReload(const Context& ctx);
  cycleWork syncOrders(const Context& ctx);
  cycleWork syncNewOrders(const Context& ctx, CycleRefunds& refunds);
  cycleWork runReexport(const Context& ctx, const Command& cmd);
  void advanceWatermark(const Context& ctx, const std::vector<jtl::SalesOrder>& listed);
  void markReachable(std::optional<bool>& flag, const char* name);
  void writeStatus(const std::string& status, const std::optional<Error>& err = std::nullopt);
  void refreshCounts(const Context& ctx);
  // How long the loop waits for the next cycle.
  Duration nextCycleIn() const;
  Result<bool> processRetries(const Context& ctx);
  Status pushOne(const Context& ctx, const std::vector<veltra::OrderV2>& batch);
  void settleInFlight(int64_t id, const std::function<Status(const Context&)>& settle, const char* failure);
  Time now() const;

  // Shared building blocks.
  batchResult processOrderBatch(const Context& ctx, const std::vector<jtl::SalesOrder>& orders,
                                const transform::RefundMap& returns, const std::string& phase,
                                const std::string& progressLabel);
  // Sends the orders in batches. stage, when given, writes the order state that
  // marks them as sent; it runs in the transaction that queues every batch before
  // the first request, and each batch's entry is settled with Veltra's answer.
  pushResult pushBatched(const Context& ctx, std::vector<veltra::OrderV2> orders,
                         const std::function<Status()>& stage = {});
  // The transaction of pushBatched: stage, then one in-flight queue entry per batch.
  Result<std::vector<int64_t>> journalBatches(const Context& ctx,
                                              const std::vector<std::vector<veltra::OrderV2>>& batches,
                                              const std::function<Status()>& stage);
  // sweepDue false: orders due for the sweep are not read for it (counted unchanged).
  gateResult tier1Gate(const Context& ctx, const std::vector<jtl::SalesOrder>& orders,
                       const transform::RefundMap& refunds, bool sweepDue = true);
  void logTier1(const std::string& phase, const tier1Counts& counts, int64_t fetched) const;
  void markFullyChecked(const Context& ctx, const std::string& refundFP, const Time& checkedAt,
                        const jtl::SalesOrder& order);
  std::optional<transform::RefundMap> fetchCreditNotes(const Context& ctx);
  std::vector<jtl::SalesOrder> keepOrdersFromFloor(std::vector<jtl::SalesOrder> orders, const std::string& phase) const;

  // Initial import (import.cpp): at most one pass per cycle.
  struct importStep {
    int64_t pushed = 0;
    bool ran = false;
    Status err;
  };
  importStep advanceImport(const Context& ctx);
  std::string inferPhaseForExistingInstall(const Context& ctx);
  Status completeImport(const Context& ctx);
  Result<int64_t> countSentToVeltra(const Context& ctx);
  Result<int64_t> countJTLTotal(const Context& ctx);

  // Re-export and deletions.
  Result<std::vector<veltra::OrderV2>> loadStoredPayloads(const Context& ctx, const std::string& from,
                                                          const std::string& to);
  Status forgetOrderHashes(const Context& ctx, const std::vector<jtl::SalesOrder>& orders);

  config::Config cfg_;
  std::shared_ptr<jtl::Client> jtl_;
  std::shared_ptr<veltra::Client> veltra_;
  std::shared_ptr<transform::Lookups> lookups_;
  std::shared_ptr<store::Database> db_;
  std::string dataDir_;
  std::string tenant_;  // the tenant's id: its folder's name, named in every log record
  store::WatermarkManager watermarks_;
  RetryQueue retryQueue_;
  OrderState orders_;
  StatusWriter status_;
  TriggerChecker trigger_;
  ReloadFunc reloadFn_;
  Periods periods_;
  const Clock* clock_ = &SystemClock();
  bool readAllReturnLines_ = false;

  // Queue entries of batches awaiting Veltra's answer: not yet failures, so the
  // status does not count them as waiting for a retry.
  std::atomic<int64_t> inFlight_{0};
  // The poll period of the running loop; a live reload changes it, also for the wait in progress.
  std::atomic<Duration::rep> pollPeriod_{0};
  // The last cycle ran an import pass and the import goes on: the next cycle is due soon.
  std::atomic<bool> importFollowUp_{false};

  std::mutex mu_;  // guards isRunning_
  bool isRunning_ = false;

  // What the status file shows; guarded by stateMu_ because progress is
  // published from the line-item fetch tasks.
  mutable std::mutex stateMu_;
  int64_t ordersSynced_ = 0;
  int64_t lastSyncCount_ = 0;
  std::optional<Time> lastSyncAt_;
  int64_t sentToVeltra_ = 0;
  int64_t jtlTotal_ = 0;
  std::string operation_;
  std::optional<Progress> progress_;
  std::optional<bool> jtlReachable_, veltraReachable_, licensed_;
  std::string importPhase_;
  SyncStatus last_;
  ValidationErrorBuffer validationErrs_;
};

// Cancellations of deleted orders for which no payload was kept: the id under
// which each was sent, both statuses "cancelled", no lines.
std::vector<veltra::OrderV2> buildMinimalCancelledOrders(const std::vector<std::string>& ids,
                                                         const std::string& idPrefix, int64_t nowUnix);
std::vector<veltra::OrderV2> buildMinimalCancelledOrders(const std::vector<std::string>& ids,
                                                         const std::string& idPrefix);
// The order as last sent, cancelled now: same id, lines and amounts.
veltra::OrderV2 asCancelled(veltra::OrderV2 order, int64_t nowUnix);

std::unique_ptr<Engine> NewEngine(config::Config cfg, std::shared_ptr<jtl::Client> jtlClient,
                                  std::shared_ptr<veltra::Client> veltraClient,
                                  std::shared_ptr<transform::Lookups> lookups, std::shared_ptr<store::Database> db,
                                  std::string dataDir);

}  // namespace tandril::sync
