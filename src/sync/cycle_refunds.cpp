#include "sync/cycle_refunds.h"

#include <algorithm>

#include "logging/log.h"
#include "transform/credit_notes.h"
#include "transform/return_orders.h"

namespace tandril::sync {

CycleRefunds::CycleRefunds(transform::RefundMap known) : map_(std::move(known)) {}

CycleRefunds::CycleRefunds(std::shared_ptr<const jtl::Client> jtl, std::vector<jtl::Return> returns,
                           std::optional<transform::RefundMap> creditNotes, int concurrency)
    : jtl_(std::move(jtl)), concurrency_(concurrency), credits_(std::move(creditNotes)) {
  for (size_t i = 0; i < returns.size(); ++i) {
    auto& r = returns[i];
    if (r.SalesOrderID == 0)
      spanning_.push_back({i, std::move(r)});
    else
      unread_[r.SalesOrderID].push_back({i, std::move(r)});
  }
}

Result<std::vector<std::optional<std::vector<jtl::ReturnLineItem>>>> readReturnLines(
    const Context& ctx, const jtl::Client& jtl, const std::vector<const jtl::Return*>& returns, int concurrency) {
  std::vector<int64_t> ids;
  ids.reserve(returns.size());
  for (const auto* r : returns) ids.push_back(r->ID);
  auto lines = jtl.GetReturnLineItemsConcurrent(ctx, ids, concurrency);
  // A shutdown is no failed return: the caller stops without these refunds.
  if (auto err = ctx.Err()) return std::unexpected(*err);
  std::vector<std::optional<std::vector<jtl::ReturnLineItem>>> out(returns.size());
  for (size_t i = 0; i < returns.size(); ++i) {
    if (!lines[i]) {
      log::Warn("failed to fetch return line items \xE2\x80\x94 skipping return",
                {{"return_id", returns[i]->ID}, {"err", lines[i].error()}});
      continue;
    }
    out[i] = std::move(*lines[i]);
  }
  return out;
}

Status CycleRefunds::need(const Context& ctx, const std::vector<int64_t>& orderIDs) {
  std::vector<int64_t> orders;
  std::vector<const jtl::Return*> toRead;
  for (int64_t id : orderIDs) {
    if (!resolved_.insert(id).second) continue;
    orders.push_back(id);
    if (auto it = unread_.find(id); it != unread_.end())
      for (const auto& r : it->second) toRead.push_back(&r.ret);
  }
  if (orders.empty()) return {};
  // A return without an order id may refund any of these orders: its lines are
  // read with the first orders' returns, after them.
  const size_t ownCount = toRead.size();
  if (!spanningRead_)
    for (const auto& r : spanning_) toRead.push_back(&r.ret);

  std::vector<std::optional<std::vector<jtl::ReturnLineItem>>> lines;
  if (!toRead.empty()) {
    auto read = readReturnLines(ctx, *jtl_, toRead, concurrency_);
    if (!read) {
      for (int64_t id : orders) resolved_.erase(id);
      return std::unexpected(read.error());
    }
    lines = std::move(*read);
  }
  if (!spanningRead_) {
    // Each line goes under the order it names, as when every return is read.
    for (size_t k = 0; k < spanning_.size(); ++k) {
      auto& items = lines[ownCount + k];
      if (!items) continue;
      transform::RefundMap filed;
      transform::AddReturn(filed, spanning_[k].ret, std::move(*items));
      for (auto& [order, entries] : filed)
        for (auto& e : entries) spanningParts_[order].push_back({spanning_[k].at, std::move(e)});
    }
    spanning_.clear();
    spanningRead_ = true;
  }

  // Each order's returns keep their list order, whether the return names the
  // order or only its lines do; a credit note borrows the reasons of its order's
  // returns.
  size_t next = 0;
  for (int64_t id : orders) {
    std::vector<part> found;
    if (auto it = unread_.find(id); it != unread_.end()) {
      for (auto& r : it->second) {
        auto& items = lines[next++];
        if (items) found.push_back({r.at, transform::ReturnWithItems{std::move(r.ret), std::move(*items)}});
      }
      unread_.erase(it);
    }
    if (auto it = spanningParts_.find(id); it != spanningParts_.end()) {
      for (auto& p : it->second) found.push_back(std::move(p));
      spanningParts_.erase(it);
      std::stable_sort(found.begin(), found.end(), [](const part& a, const part& b) { return a.at < b.at; });
    }
    std::vector<transform::ReturnWithItems> entries;
    entries.reserve(found.size());
    for (auto& p : found) entries.push_back(std::move(p.entry));
    if (credits_) {
      if (auto c = credits_->find(id); c != credits_->end()) {
        map_[id] = transform::enrichWithReturnReasons(c->second, entries);
        continue;
      }
    }
    if (!entries.empty()) map_[id] = std::move(entries);
  }
  return {};
}

}  // namespace tandril::sync
