// Batches Veltra did not take, kept in the tenant's retry_queue table for
// another attempt. A batch that failed on the way has no attempt limit; one
// whose orders Veltra's schema refused gets three attempts and is then set
// aside for the operator. Entries below five failed attempts are pending and
// hold the order watermark.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "store/database.h"
#include "veltra/order.h"

namespace tandril::sync {

// Attempt limit of an entry of refused orders (failure_kind "validation").
inline constexpr int64_t validationMaxAttempts = 3;
// An entry is pending (and holds the watermark) only below this many failed attempts.
inline constexpr int64_t watermarkHoldAttempts = 5;
inline constexpr Duration defaultBaseBackoff = std::chrono::seconds(30);
inline constexpr Duration defaultMaxBackoff = std::chrono::seconds(3600);

// One due row.
struct RetryEntry {
  int64_t ID = 0;
  std::string DataType;
  std::string Payload;  // the stored JSON array of order payloads
  int64_t Attempts = 0;
  int64_t MaxAttempts = 0;
  Time NextRetryAt;  // zero when the stored text does not parse
  std::string LastError;
  Time CreatedAt;
};

// One row set aside: exhausted, or five failed attempts without limit.
struct GivenUpEntry {
  int64_t ID = 0;
  std::vector<int64_t> JTLOrderIDs;  // empty when the row has none
  std::string LastError;
  std::string AppVersion;
  std::string Payload;
};

// A uniform random number in [0, 1), the jitter's source.
using RandomSource = std::function<double()>;

// baseBackoff doubled per earlier failure, never more than maxBackoff.
Duration BackoffDelay(int64_t attempts, Duration baseBackoff, Duration maxBackoff);
// The delay moved by a random share between -20 % and +20 % (u in [0, 1)).
Duration JitterDelay(Duration delay, double u);

class RetryQueue {
 public:
  explicit RetryQueue(std::shared_ptr<store::Database> db, Duration baseBackoff = defaultBaseBackoff,
                      Duration maxBackoff = defaultMaxBackoff);

  // Seams for tests: the clock that schedules next attempts, and the jitter's source.
  void SetClock(const Clock& clock) { clock_ = &clock; }
  void SetRandom(RandomSource random) { random_ = std::move(random); }

  // A batch that failed on the way; maxAttempts 0 means no limit. Due after baseBackoff.
  Status Enqueue(const Context& ctx, std::string_view dataType, std::string_view payloadJSON, int64_t maxAttempts);
  Status Enqueue(const Context& ctx, std::string_view dataType, const std::vector<veltra::OrderV2>& payload,
                 int64_t maxAttempts);
  // Orders Veltra refused: three attempts, with the build's version and their JTL ids.
  // setAside: the entry starts with its attempts used up, waiting for the operator.
  Status EnqueueRefused(const Context& ctx, std::string_view dataType, std::string_view payloadJSON,
                        std::string_view appVersion, const std::vector<int64_t>& jtlOrderIDs, bool setAside = false);
  Status EnqueueRefused(const Context& ctx, std::string_view dataType, const std::vector<veltra::OrderV2>& payload,
                        std::string_view appVersion, const std::vector<int64_t>& jtlOrderIDs, bool setAside = false);

  // A newer payload of these orders is about to be sent: they leave every queued
  // entry, so that no older payload of an order can land after the newer one (nor
  // a live one after a cancellation). Entries left without orders are deleted.
  // Runs in the transaction that queues the newer send. Returns how many orders
  // left the queue.
  Result<int64_t> Supersede(const Context& ctx, std::string_view dataType, const std::set<std::string>& veltraIDs,
                            const std::set<int64_t>& jtlOrderIDs);

  // A batch about to be sent, written in the same transaction as the order state
  // that marks its orders as sent: a stop before Veltra answers leaves it queued
  // (due at once, without attempt limit) instead of lost. Returns the entry's id.
  Result<int64_t> EnqueueInFlight(const Context& ctx, std::string_view dataType,
                                  const std::vector<veltra::OrderV2>& payload);
  // The in-flight batch failed on the way: an ordinary entry from now on, due
  // after baseBackoff like a freshly queued one.
  Status MarkInFlightFailed(const Context& ctx, int64_t id, std::string_view lastError);
  // Veltra refused some orders of an entry (in flight, or queued after a failure
  // on the way): it becomes the validation entry of just those orders, with their
  // attempt limit, in one step. setAside: with its attempts used up at once.
  Status MarkRefused(const Context& ctx, std::string_view dataType, int64_t id,
                     const std::vector<veltra::OrderV2>& refused, std::string_view appVersion,
                     const std::vector<int64_t>& jtlOrderIDs, bool setAside = false);

  // The due entry with the earliest next_retry_at; store::ErrNoRows (unwrapped) when none is due.
  Result<RetryEntry> DequeueNext(const Context& ctx, std::string_view dataType);
  Status MarkSuccess(const Context& ctx, int64_t id);
  // Reschedules with back-off, or leaves the entry exhausted at its limit.
  Status MarkFailed(const Context& ctx, int64_t id, std::string_view lastError);
  // Narrows the entry to the orders still refused, then MarkFailed.
  Status MarkPartialFailure(const Context& ctx, int64_t id, std::string_view remainingJSON, std::string_view lastError);
  Status MarkPartialFailure(const Context& ctx, int64_t id, const std::vector<veltra::OrderV2>& remaining,
                            std::string_view lastError);

  // At least one entry below its limit and below five attempts, due or not.
  Result<bool> HasPending(const Context& ctx, std::string_view dataType);
  // Entries below their limit, without the bound of five.
  Result<int64_t> CountPending(const Context& ctx, std::string_view dataType);
  Result<std::vector<GivenUpEntry>> GivenUp(const Context& ctx, std::string_view dataType);
  // Orders in the given-up entries; every entry counts at least one. Read from
  // the counts kept with the entries, never from their payloads.
  Result<int64_t> CountGivenUp(const Context& ctx, std::string_view dataType);
  Status Drop(const Context& ctx, int64_t id);

  Duration BaseBackoff() const { return baseBackoff_; }
  Duration MaxBackoff() const { return maxBackoff_; }

 private:
  std::string dueText(Duration delay) const;
  // payload, when given, is what payloadJSON holds, so it is not decoded again.
  Status insertRefused(const Context& ctx, std::string_view dataType, std::string_view payloadJSON,
                       const std::vector<veltra::OrderV2>* payload, std::string_view appVersion,
                       const std::vector<int64_t>& jtlOrderIDs, bool setAside);
  Status narrow(const Context& ctx, int64_t id, std::string_view remainingJSON,
                const std::vector<veltra::OrderV2>* remaining, std::string_view lastError);
  double nextRandom();

  std::shared_ptr<store::Database> db_;
  Duration baseBackoff_;
  Duration maxBackoff_;
  const Clock* clock_;
  RandomSource random_;
  std::mutex randomMu_;
  std::mt19937_64 rng_;
};

}  // namespace tandril::sync
