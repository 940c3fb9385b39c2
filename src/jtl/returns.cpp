/*
 * Reads returns and their line items from the JTL-Wawi API. ListAllReturns repeats ListReturns
 * page by page, with PageWalk deciding whether another page follows; line items are fetched
 * separately for one return id at a time. Transport failures, statuses other than 200 and
 * undecodable bodies all come back as errors.
 */
#include "jtl/returns.h"

#include "jtl/fetch.h"
#include "jtl/json_decode.h"
#include "jtl/page_walk.h"

namespace tandril::jtl {

Status FromJSON(const json& j, Return& out) {
  out = {};
  jsonread::Reader r(j, "return");
  r.Int("id", out.ID);
  r.Int("salesOrderId", out.SalesOrderID);
  r.Time("returnDate", out.ReturnDate);
  return r.Done();
}

Status FromJSON(const json& j, ReturnLineItem& out) {
  // Also empties Source, which no key below fills.
  out = {};
  jsonread::Reader r(j, "return line item");
  r.Int("id", out.ID);
  r.Int("salesOrderLineItemId", out.SalesOrderLineItemID);
  r.Int("salesOrderId", out.SalesOrderID);
  r.Int("itemId", out.ItemID);
  r.Str("name", out.Name);
  r.Str("sKU", out.SKU);
  r.Float("quantity", out.Quantity);
  r.Bool("credit", out.Credit);
  r.Int("returnReasonId", out.ReturnReasonID);
  r.Str("returnReasonComment", out.ReturnReasonComment);
  r.Int("conditionId", out.ConditionID);
  r.Str("conditionComment", out.ConditionComment);
  return r.Done();
}

Result<PagedResponse<Return>> Client::ListReturns(const Context& ctx, const std::optional<Time>& createdSince, int page,
                                                  int pageSize) const {
  auto res = fetch(*this, ctx, "v1/returns?" + pagedQuery(createdSince, page, pageSize), "list returns");
  if (!res) return std::unexpected(res.error());
  // A 402 gets no special error here, so callers see it as a general "HTTP 402" failure.
  if (res->status != 200) return Fail(fmt::format("list returns: HTTP {}", res->status));
  PagedResponse<Return> out;
  if (auto st = DecodeBody(res->body, out); !st) return FailWrap(st.error(), "decode returns");
  return out;
}

// When a later page fails, out still holds the items of the pages read before it, so the content
// is complete only if the returned status is good.
Status Client::ListAllReturns(const Context& ctx, const std::optional<Time>& createdSince, int pageSize,
                              std::vector<Return>& out) const {
  out.clear();
  PageWalk walk("list returns", PageRule::followNext, pageSize);
  for (;;) {
    auto resp = ListReturns(ctx, createdSince, static_cast<int>(walk.Page()), pageSize);
    if (!resp) return std::unexpected(resp.error());
    // Taken before the items are moved out, while the response is still whole.
    const PageLinks links = LinksOf(*resp);
    std::ranges::move(resp->Items, std::back_inserter(out));
    auto more = walk.Next(links);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

// A 404 is an error here, not an empty list. GetReturnLineItemsConcurrent calls this from several
// workers at once, so the result is built in locals and no member is changed.
Result<std::vector<ReturnLineItem>> Client::GetReturnLineItems(const Context& ctx, int64_t returnID) const {
  auto res = fetch(*this, ctx, fmt::format("v1/returns/{}/lineitems", returnID),
                   fmt::format("get return line items {}", returnID));
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return Fail(fmt::format("get return line items {}: HTTP {}", returnID, res->status));
  std::vector<ReturnLineItem> out;
  if (auto st = DecodeBody(res->body, out); !st)
    return FailWrap(st.error(), fmt::format("decode return line items {}", returnID));
  return out;
}

}  // namespace tandril::jtl
