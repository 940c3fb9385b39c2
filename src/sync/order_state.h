// Per-order state in order_hashes: the full fingerprint and last payload of
// every order sent, its JTL statuses, and the tier-1 state of change detection.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/time.h"
#include "store/database.h"

namespace tandril::sync {

// One stored row as the tier-1 gate sees it.
struct storedTier1 {
  std::string tier1;
  Time lastFullAt;
  bool hasLastFull = false;
  bool rowExists = false;
};

// The statuses stored beside an order's fingerprint.
struct orderFacts {
  int64_t paymentStatus = 0;   // 0 unpaid, 1 partly paid, 2 paid
  int64_t deliveryStatus = 0;  // 0 open, 1 complete, 2 partly delivered
  bool cancelled = false;
  Time createdAt;  // written in the offset it was decoded with
};

class OrderState {
 public:
  explicit OrderState(std::shared_ptr<store::Database> db) : db_(std::move(db)) {}

  // The rows of the given ids only, so the work follows the listed orders and not
  // the size of the table. No ids: no query.
  Result<std::map<std::string, storedTier1>> loadTier1State(const Context& ctx,
                                                            const std::vector<std::string>& ids) const;

  // The stored full fingerprint; store::ErrNoRows() when the order has no row.
  Result<std::string> getOrderHash(const Context& ctx, const std::string& id) const;

  Status storeOrderHash(const Context& ctx, const std::string& id, const std::string& hash, const orderFacts& f,
                        const std::string& payloadJSON) const;
  // As storeOrderHash, but a new row gets an empty payload and an update keeps it.
  Status storeOrderState(const Context& ctx, const std::string& id, const std::string& hash, const orderFacts& f) const;
  // Sets the tier-1 fingerprint and the time of the full check; a missing row is not created.
  Status recordFullCheck(const Context& ctx, const std::string& id, const std::string& tier1,
                         const Time& checkedAt) const;

  // Ids of stored orders created since windowStart that may still change: not
  // cancelled, and not both paid and completely delivered.
  Result<std::vector<std::string>> getRecheckCandidates(const Context& ctx, const Time& windowStart) const;

  // Ids of every stored order created since windowStart, finished or not: the
  // suspects of deletion detection are taken from these.
  Result<std::vector<std::string>> storedSince(const Context& ctx, const Time& windowStart) const;
  // The last payload sent for the order; empty for rows written without one.
  Result<std::string> lastPayload(const Context& ctx, const std::string& id) const;
  Status remove(const Context& ctx, const std::string& id) const;

  Result<int64_t> Count(const Context& ctx) const;

 private:
  std::shared_ptr<store::Database> db_;
};

// "YYYY-MM-DD HH:MM:SS" of the wall clock in the time's own offset.
std::string sqliteLocalText(const Time& t);

}  // namespace tandril::sync
