// One tenant's sync engine: a cycle at start, every poll interval and on request
// (trigger and command files), the retry poller beside it, and the operations a
// cycle runs (the initial import, the re-check, the operator commands). What it
// did is published in the tenant's status.json.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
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
#include "sync/batch_size.h"
#include "sync/cycle_parts.h"
#include "sync/cycle_refunds.h"
#include "sync/import_state.h"
#include "sync/order_state.h"
#include "sync/progress_tracker.h"
#include "sync/retry_queue.h"
#include "sync/startup_reporter.h"
#include "sync/status_board.h"
#include "sync/validation_errors.h"
#include "transform/lookups.h"
#include "transform/return_with_items.h"
#include "veltra/client.h"
#include "veltra/order.h"

namespace tandril::sync {

using datadir::Command;
using datadir::CommandType;
using datadir::cycleRequested;
using datadir::ImportPhase;
using datadir::readAndClearCommand;
using datadir::reloadPending;
using datadir::reloadTriggerName;
using datadir::statusFileName;
using datadir::syncNowTriggerName;
using datadir::SyncState;
using datadir::TriggerChecker;

// A fresh effective configuration of the tenant (credentials in the clear).
using ReloadFunc = std::function<Result<config::Config>()>;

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

  // Set before Run: how the settings are read afresh for a live reload, the
  // poll periods, the clock, and the reachability the start-up checks found.
  void SetReloadFunc(ReloadFunc f) { reloadFn_ = std::move(f); }
  void SetPeriods(Periods p) { periods_ = p; }
  void SetClock(const Clock& c) { clock_ = &c; }
  void SetReachability(const Reachability& r);
  // On: a steady-state cycle reads every return's lines up front, as the import
  // does, instead of those of its listed orders only; more requests, the same
  // payloads and fingerprints.
  void SetReadAllReturnLines(bool on) { readAllReturnLines_ = on; }

  // Runs until ctx is cancelled and returns its error: a cycle at once, then
  // every poll interval and whenever a trigger or command file asks, with the
  // retry poller beside it.
  Status Run(const Context& ctx);
  // One cycle, and one look of the retry poller, as Run starts them; either is
  // skipped while the other runs.
  void runCycle(const Context& ctx);
  void retryTick(const Context& ctx);

  // The record last published in status.json, and the orders pushed since start.
  SyncStatus LastStatus() const;
  int64_t OrdersSynced() const { return board_.OrdersSynced(); }

  // The operations a cycle runs, each within the caller's cycle: they return
  // the orders pushed, and publish their progress while they work.

  // One pass of the initial import, from the page after its checkpoint.
  Result<int64_t> runImportPass(const Context& ctx, ImportPhase phase, const ImportProgressFunc& progress);
  // The bounded re-check of recent unfinished orders, with deletion detection.
  Result<int64_t> recheckOrders(const Context& ctx, CycleRefunds& refunds);
  // The orders stored since windowStart that the list no longer has and JTL-Wawi
  // answers as not found, asked one by one.
  Result<std::vector<std::string>> detectDeletions(const Context& ctx, const std::set<std::string>& listed,
                                                   const Time& windowStart);
  // Cancellations for deleted orders: the payload last sent, cancelled, or a
  // minimal one where none was kept.
  std::vector<veltra::OrderV2> buildCancelledOrders(const Context& ctx, const std::vector<std::string>& ids);
  // The returns of the shop as refunds per sales order, every return read.
  transform::RefundMap fetchReturns(const Context& ctx);
  // The return list and credit notes of a cycle; return lines are read as its
  // orders come up (CycleRefunds::need).
  CycleRefunds listRefunds(const Context& ctx);
  // The operator commands (recovery.cpp, reexport.cpp).
  Result<int64_t> recoverRefusedOrders(const Context& ctx);
  Result<int64_t> reexportAllLocal(const Context& ctx);
  Result<int64_t> reexportRangeLocal(const Context& ctx, const std::string& from, const std::string& to);
  Result<int64_t> reexportFullJTL(const Context& ctx);
  Result<int64_t> runResyncRange(const Context& ctx, const Command& cmd);

 private:
  // ProgressHost: the trackers of long operations report here.
  std::string progressOperation() const override;
  void publishProgress(std::optional<Progress> progress) override;

  struct cycleWork {
    int64_t count = 0;
    Status err;
  };
  bool tryStart();
  void finish();
  void maybeReload(const Context& ctx);
  cycleWork syncOrders(const Context& ctx);
  cycleWork syncNewOrders(const Context& ctx, CycleRefunds& refunds);
  // The operation of an operator command (the normal cycle work for sync now).
  cycleWork runCommand(const Context& ctx, const Command& cmd);
  void advanceWatermark(const Context& ctx, const std::vector<jtl::SalesOrder>& listed);
  // Publishes the endpoint as reachable when it was not known to be.
  void markReachable(Endpoint e);
  void writeStatus(SyncState status, const std::optional<Error>& err = std::nullopt);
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
  // The orders from the floor on, each once, in batches of the configured size.
  std::vector<std::vector<veltra::OrderV2>> splitBatches(std::vector<veltra::OrderV2> orders) const;
  // A send in parts (a re-export read page by page), so that no more than a part
  // is held at a time. Each part is a batched push of its own; once a push
  // failed, the later parts are queued with its error without being sent, as the
  // batched push queues the batches after a failed one.
  struct streamedPush {
    int64_t accepted = 0;
    Status err;                            // the first failure
    std::optional<std::string> lastError;  // set once a push failed: later parts are queued
    bool stopped = false;                  // a failure other than a push: nothing more is sent
  };
  void pushStreamed(const Context& ctx, streamedPush& s, std::vector<veltra::OrderV2> orders,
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
  // import_state through imports_; saving and beginning a phase also publish it.
  Result<ImportState> loadImportState(const Context& ctx, std::optional<std::string>* unknownPhase = nullptr);
  Status saveImportState(const Context& ctx, const ImportState& st);
  Status beginImportPhase(const Context& ctx, ImportPhase phase);
  Status completeImport(const Context& ctx);
  Result<int64_t> countSentToVeltra(const Context& ctx);
  Result<int64_t> countJTLTotal(const Context& ctx);

  // Re-export and deletions.
  // One page of stored payloads in table order, after the row afterRow: the
  // payloads that decode, and the last row read (0 when none was left).
  struct storedPage {
    std::vector<veltra::OrderV2> orders;
    int64_t lastRow = 0;
  };
  Result<storedPage> loadStoredPayloads(const Context& ctx, const std::string& from, const std::string& to,
                                        int64_t afterRow, int64_t limit);
  // The local re-exports: every stored payload in the range (none: all), read
  // and sent a batch at a time.
  struct localReexport {
    int64_t read = 0;    // stored payloads that decoded
    int64_t pushed = 0;  // orders Veltra took
  };
  Result<localReexport> reexportLocal(const Context& ctx, const std::string& from, const std::string& to);
  Status forgetOrderHashes(const Context& ctx, const std::vector<jtl::SalesOrder>& orders);

  config::Config cfg_;
  std::shared_ptr<jtl::Client> jtl_;
  std::shared_ptr<veltra::Client> veltra_;
  std::shared_ptr<transform::Lookups> lookups_;
  std::shared_ptr<store::Database> db_;
  std::string dataDir_;
  std::string tenant_;  // the tenant's id: its folder's name, named in every log record
  store::WatermarkManager watermarks_;
  ImportStateStore imports_;
  RetryQueue retryQueue_;
  OrderState orders_;
  StatusBoard board_;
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
