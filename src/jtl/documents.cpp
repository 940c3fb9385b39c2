/*
 * Decodes accounting documents with their lines and collects them over all pages of the list.
 * ListAllAccountingData fetches a page, decodes it, moves the wanted documents to the result and
 * lets PageWalk decide whether and where to go on. The FromJSON functions map keys to fields
 * through a Reader, whose Done gives the outcome.
 */
#include "jtl/documents.h"

#include <algorithm>
#include <iterator>

#include "jtl/fetch.h"
#include "jtl/json_decode.h"
#include "jtl/page_walk.h"

namespace tandril::jtl {

Status FromJSON(const json& j, AccountingLineItem& out) {
  // Clears what an earlier use of `out` left behind, so a key that is absent cannot keep an old
  // value.
  out = {};
  jsonread::Reader r(j, "accounting line item");
  r.Int("ItemId", out.ItemID);
  if (out.ItemID == 0) out.ItemID.reset();  // servers with non-nullable ids send 0 for "no article"
  r.Int("Type", out.Type);
  r.Str("Name", out.Name);
  r.Float("Quantity", out.Quantity);
  r.Float("VatRate", out.VatRate);
  r.Float("VatAmount", out.VatAmount);
  r.Float("TotalDiscountGrossAmount", out.TotalDiscountGrossAmount);
  r.Float("TotalDiscountNetAmount", out.TotalDiscountNetAmount);
  r.Float("TotalGrossAmount", out.TotalGrossAmount);
  r.Float("TotalNetAmount", out.TotalNetAmount);
  r.Int("SortOrder", out.SortOrder);
  return r.Done();
}

Status FromJSON(const json& j, AccountingDocument& out) {
  out = {};
  jsonread::Reader r(j, "accounting document");
  r.Str("DocumentNumber", out.DocumentNumber);
  r.Int("DocumentId", out.DocumentID);
  r.Time("DocumentDate", out.DocumentDate);
  r.Int("Type", out.Type);
  r.Int("SalesOrderId", out.SalesOrderID);
  if (out.SalesOrderID == 0) out.SalesOrderID.reset();  // 0 from servers with non-nullable ids: no order
  r.Str("SalesOrderNumber", out.SalesOrderNum);
  r.Str("ExternalSalesOrderNumber", out.ExternalOrder);
  r.Str("CurrencyIso", out.CurrencyIso);
  r.Bool("IsCancelled", out.IsCancelled);
  // Without an array here LineItems stays empty. A line that cannot be decoded fails the whole
  // document: its error is recorded in the reader under the key's name.
  if (const json* lines = r.Array("AccountDataLineItems")) {
    if (auto st = FromJSON(*lines, out.LineItems); !st)
      r.Failf(fmt::format("field AccountDataLineItems: {}", st.error().Message()));
  }
  return r.Done();
}

Result<std::vector<AccountingDocument>> Client::ListAllAccountingData(
    const Context& ctx, int pageSize, const std::function<bool(const AccountingDocument&)>& keep) const {
  std::vector<AccountingDocument> out;
  // Invoices come before the credit notes that refund them, so stopping at the
  // first page would lose exactly the refunds; "there is more" without saying
  // where counts on while pages hold documents.
  PageWalk walk("list accounting data", PageRule::countOnWhileItems, pageSize);
  for (;;) {
    // From page 2 on, a cancelled or expired context ends the walk before another request is
    // built, and its error is returned without further wrapping.
    if (walk.Page() > 1) {
      if (auto err = ctx.Err()) return std::unexpected(*err);
    }
    auto res =
        fetch(*this, ctx, "v1/accountingData?" + pagedQuery(std::nullopt, static_cast<int>(walk.Page()), pageSize),
              "list accounting data");
    if (!res) return std::unexpected(res.error());
    // Any status but 200 fails the call, and the documents of earlier pages are dropped with
    // `out`, so a caller never takes a partial list for the whole.
    if (res->status != 200) return Fail(fmt::format("list accounting data: HTTP {}", res->status));
    PagedResponse<AccountingDocument> resp;
    if (auto st = DecodeBody(res->body, resp); !st) return FailWrap(st.error(), "decode accounting data");
    // Taken from the answer as decoded, before the loop moves documents out of it. What `keep`
    // rejects has no influence on paging, so a page with nothing kept does not end the walk.
    const PageLinks links = LinksOf(resp);
    for (auto& doc : resp.Items)
      if (!keep || keep(doc)) out.push_back(std::move(doc));
    auto more = walk.Next(links);
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
  }
}

}  // namespace tandril::jtl
