/*
 * Fills a map of customers page by page and answers lookups from it, asking JTL-Wawi for what is
 * not there. Prime and Get share customers_ under mu_ but release it before each request, so two
 * tasks missing the same id may both ask and the later Put wins. Get works whether or not Prime
 * has run.
 */
#include "jtl/customer_cache.h"

#include <fmt/format.h>

#include <mutex>

#include "jtl/json_decode.h"
#include "jtl/master_data.h"
#include "jtl/page_walk.h"
#include "logging/log.h"

namespace tandril::jtl {

std::shared_ptr<CustomerCache> NewCustomerCache(const Client& client) {
  return std::make_shared<CustomerCache>(client);
}

Status CustomerCache::Prime(const Context& ctx, int pageSize,
                            const std::function<void(int64_t loaded, int64_t total)>& onPage) {
  const int size = NormalizePageSize(pageSize);
  int64_t loaded = 0;
  PageWalk walk("prime customers", PageRule::countOn, size);
  for (;;) {
    if (auto err = ctx.Err()) return Fail(*err);
    const int64_t page = walk.Page();
    PagedResponse<Customer> resp;
    if (auto st = client_.getJSON(ctx, fmt::format("v1/customers?pageNumber={}&pageSize={}", page, size), resp); !st) {
      return FailWrap(st.error(), fmt::format("prime customers page {}", page));
    }
    {
      std::lock_guard lk(mu_);
      for (const auto& c : resp.Items) customers_.Put(c.ID, c);
    }
    loaded += static_cast<int64_t>(resp.Items.size());
    // With a limit of 2500 and full pages of 1000, the walk ends after page 3 with 3000 loaded.
    if (onPage) onPage(loaded, resp.TotalItems);
    // More pages would only push out the first ones; the rest are asked for one by one.
    if (loaded >= static_cast<int64_t>(limit_)) break;
    auto more = walk.Next(LinksOf(resp));
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  {
    std::lock_guard lk(mu_);
    // Reached at the end of the list or at the limit, so it does not promise that every customer
    // is cached. A failed run leaves the flag as it was.
    primed_ = true;
  }
  log::Info("customer cache primed", {{"customers", loaded}});
  return {};
}

Result<std::optional<Customer>> CustomerCache::Get(const Context& ctx, int64_t id) {
  if (id == 0) return std::optional<Customer>();
  {
    std::lock_guard lk(mu_);
    // Find may move the entry between generations, so even a lookup needs the lock. The customer
    // is copied out while it is held, since a later Put could invalidate the pointer.
    if (const auto* c = customers_.Find(id)) return *c;
  }
  auto got = GetCustomer(ctx, client_, id);
  if (!got) return got;
  std::lock_guard lk(mu_);
  customers_.Put(id, *got);
  return got;
}

bool CustomerCache::Primed() const {
  std::lock_guard lk(mu_);
  return primed_;
}

}  // namespace tandril::jtl
