/*
 * Reads sales orders and their line items, one GET per call or page. ListOrders is the base of the
 * page readers: listing everything and iterating both loop over it with a PageWalk that names the
 * next page, while discovering and counting take just the totals of the first page. Bodies of
 * order pages go through DecodeOrderPage, single orders and line items through the general JSON
 * decoder. The whole list is gathered in memory, whereas iterating hands over a page at a time.
 */
#include <algorithm>

#include "jtl/fetch.h"
#include "jtl/json_decode.h"
#include "jtl/order_page_reader.h"
#include "jtl/page_walk.h"

namespace tandril::jtl {

Result<PagedResponse<SalesOrder>> Client::ListOrders(const Context& ctx, const std::optional<Time>& createdSince,
                                                     int page, int pageSize) const {
  auto res = fetch(*this, ctx, "v1/salesOrders?" + pagedQuery(createdSince, page, pageSize), "list orders");
  if (!res) return std::unexpected(res.error());
  // Split off before the general status check so that callers can tell a missing license from
  // other failures.
  if (res->status == 402) return Fail(ErrJTLLicenseRequired());
  if (res->status != 200) return Fail(fmt::format("list orders: HTTP {}", res->status));
  auto decoded = DecodeOrderPage(res->body);
  if (!decoded) return FailWrap(decoded.error(), "decode orders response");
  return decoded;
}

Result<PagedResponse<SalesOrder>> DecodeOrderPage(std::string_view body) {
  // The plain reader gets the first try. A body it does not take is decoded in full by the JSON
  // reader, which also supplies the error for a malformed one.
  if (auto plain = readPlainOrderPage(body)) return std::move(*plain);
  PagedResponse<SalesOrder> out;
  if (auto st = DecodeBody(body, out); !st) return std::unexpected(st.error());
  return out;
}

namespace {
// The server's total only sizes the first allocation, and only up to here: a
// figure from outside must not commit memory (a million orders would be over 1 GB).
constexpr int64_t maxReservedOrders = 10'000;
}  // namespace

Status Client::ListAllOrders(const Context& ctx, const std::optional<Time>& createdSince, int pageSize,
                             std::vector<SalesOrder>& out) const {
  out.clear();
  PageWalk walk("list orders", PageRule::followNext, pageSize);
  for (;;) {
    auto resp = ListOrders(ctx, createdSince, static_cast<int>(walk.Page()), pageSize);
    if (!resp) return std::unexpected(resp.error());
    // Reserves once, from the first page: a total of 250 reserves 250, a total of 1,000,000 only
    // 10,000, and the vector grows from there. The test for a positive total also keeps a negative
    // one from becoming a huge size_t.
    if (walk.Page() == 1 && resp->TotalItems > 0)
      out.reserve(static_cast<size_t>(std::min(resp->TotalItems, maxReservedOrders)));
    const PageLinks links = LinksOf(*resp);
    std::ranges::move(resp->Items, std::back_inserter(out));
    auto more = walk.Next(links);
    // On a failure out still holds the pages read before, so it is complete only when the status
    // is good.
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

Status Client::IterateOrderPages(const Context& ctx, const std::optional<Time>& createdSince, int pageSize,
                                 int startPage, const std::function<Status(const OrderPage&)>& callback) const {
  PageWalk walk("list orders", PageRule::countOn, pageSize, startPage);
  for (;;) {
    // Checked before each page, so a context that ended while the callback was working stops the
    // walk before another request.
    if (auto err = ctx.Err()) return std::unexpected(*err);
    const int page = static_cast<int>(walk.Page());
    auto resp = ListOrders(ctx, createdSince, page, pageSize);
    if (!resp) return FailWrap(resp.error(), fmt::format("list orders page {}", page));
    // Must come before the block below, which moves Items out of resp.
    const PageLinks links = LinksOf(*resp);
    // An empty page is not passed to the callback, yet the walk is still asked whether to go on.
    if (!resp->Items.empty()) {
      OrderPage p{page, std::move(resp->Items), resp->TotalItems, resp->TotalPages};
      // The callback's error ends the walk and goes back unchanged. The next page is requested
      // only after the callback has accepted this one.
      if (auto st = callback(p); !st) return st;
    }
    auto more = walk.Next(links);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

Result<ShopSize> Client::DiscoverOrders(const Context& ctx, const std::optional<Time>& createdSince) const {
  auto resp = ListOrders(ctx, createdSince, 1, discoverPageSize);
  if (!resp) return FailWrap(resp.error(), "discover order count");
  // TotalPages belongs to pages of discoverPageSize; it does not carry over to a walk with another
  // page size.
  return ShopSize{resp->TotalItems, resp->TotalPages};
}

Result<int64_t> Client::CountOrders(const Context& ctx) const {
  // One order is enough, as the total comes with the page itself.
  auto resp = ListOrders(ctx, std::nullopt, 1, 1);
  if (!resp) return std::unexpected(resp.error());
  return resp->TotalItems;
}

Result<SalesOrder> Client::GetOrder(const Context& ctx, int64_t orderID) const {
  auto res = fetch(*this, ctx, fmt::format("v1/salesOrders/{}", orderID), fmt::format("get order {}", orderID));
  if (!res) return std::unexpected(res.error());
  if (res->status == 402) return Fail(ErrJTLLicenseRequired());
  // An unknown order is an error here, unlike the single master-data reads, which give an absent
  // value.
  if (res->status == 404) return Fail(ErrOrderNotFound());
  if (res->status != 200) return Fail(fmt::format("get order {}: HTTP {}", orderID, res->status));
  SalesOrder out;
  if (auto st = DecodeBody(res->body, out); !st) return FailWrap(st.error(), fmt::format("decode order {}", orderID));
  return out;
}

// Uses only locals, which matters because GetLineItemsConcurrentProgress calls it from several
// workers at once.
Result<std::vector<SalesOrderLineItem>> Client::GetLineItems(const Context& ctx, int64_t orderID) const {
  auto res = fetch(*this, ctx, fmt::format("v1/salesOrders/{}/lineitems", orderID),
                   fmt::format("get line items for order {}", orderID));
  if (!res) return std::unexpected(res.error());
  // 402 and 404 are not told apart here: both come back as text, such as "get line items for order
  // 7: HTTP 404".
  if (res->status != 200) return Fail(fmt::format("get line items for order {}: HTTP {}", orderID, res->status));
  std::vector<SalesOrderLineItem> out;
  if (auto st = DecodeBody(res->body, out); !st)
    return FailWrap(st.error(), fmt::format("decode line items for order {}", orderID));
  return out;
}

}  // namespace tandril::jtl
