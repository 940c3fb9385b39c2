// The refunds one cycle hands to mapping and fingerprints. The shop's return list
// and its credit notes are read once; the lines of a return (one request each) only
// when its order is among those the cycle handles, or when it names no order and
// only its lines can tell, so a cycle's cost follows its orders rather than every
// return the shop ever had.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "jtl/client.h"
#include "jtl/returns.h"
#include "transform/return_with_items.h"

namespace tandril::sync {

class CycleRefunds {
 public:
  // Refunds known in full: need() reads nothing.
  explicit CycleRefunds(transform::RefundMap known = {});
  // The listed returns (in list order) and credit notes (none when not read);
  // their lines are read by need() with at most `concurrency` requests at once.
  CycleRefunds(std::shared_ptr<const jtl::Client> jtl, std::vector<jtl::Return> returns,
               std::optional<transform::RefundMap> creditNotes, int concurrency);

  // Makes map() hold the refunds of these orders, reading the lines of their
  // returns not read before, and the first time also those of every return that
  // names no order. A return whose lines cannot be read is logged and left out.
  // Fails only when ctx ends, and then map() may lack entries.
  Status need(const Context& ctx, const std::vector<int64_t>& orderIDs);
  // JTL order id -> its refunds, for the orders passed to need().
  const transform::RefundMap& map() const { return map_; }
  transform::RefundMap take() && { return std::move(map_); }

 private:
  // A return with its place in the shop's list, which orders an order's refunds.
  struct listed {
    size_t at = 0;
    jtl::Return ret;
  };
  struct part {
    size_t at = 0;
    transform::ReturnWithItems entry;
  };

  std::shared_ptr<const jtl::Client> jtl_;
  int concurrency_ = 1;
  // Returns whose lines are not read yet, per order, in list order.
  std::unordered_map<int64_t, std::vector<listed>> unread_;
  // Returns that name no order (one parcel for several orders): only their lines
  // say which orders they refund, so all of them are read at the first need().
  std::vector<listed> spanning_;
  bool spanningRead_ = false;
  // What those returns refund, per order, in list order.
  std::unordered_map<int64_t, std::vector<part>> spanningParts_;
  std::optional<transform::RefundMap> credits_;
  std::unordered_set<int64_t> resolved_;
  transform::RefundMap map_;
};

// The lines of the returns, read with at most `concurrency` requests at once:
// result[i] belongs to returns[i], empty where the lines could not be read (each
// such return is logged). Fails only when ctx ends.
Result<std::vector<std::optional<std::vector<jtl::ReturnLineItem>>>> readReturnLines(
    const Context& ctx, const jtl::Client& jtl, const std::vector<const jtl::Return*>& returns, int concurrency);

}  // namespace tandril::sync
