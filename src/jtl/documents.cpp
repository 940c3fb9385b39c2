#include "jtl/documents.h"

#include <algorithm>
#include <iterator>

#include "jtl/fetch.h"
#include "jtl/json_decode.h"

namespace tandril::jtl {

Status FromJSON(const json& j, AccountingLineItem& out) {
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
  if (const json* lines = r.Array("AccountDataLineItems")) {
    if (auto st = FromJSON(*lines, out.LineItems); !st)
      r.Failf(fmt::format("field AccountDataLineItems: {}", st.error().Message()));
  }
  return r.Done();
}

Result<std::vector<AccountingDocument>> Client::ListAllAccountingData(const Context& ctx, int pageSize) const {
  std::vector<AccountingDocument> out;
  int page = 1;
  for (;;) {
    if (page > 1) {
      if (auto err = ctx.Err()) return std::unexpected(*err);
    }
    auto res =
        fetch(*this, ctx, "v1/accountingData?" + pagedQuery(std::nullopt, page, pageSize), "list accounting data");
    if (!res) return std::unexpected(res.error());
    if (res->status != 200) return Fail(fmt::format("list accounting data: HTTP {}", res->status));
    PagedResponse<AccountingDocument> resp;
    if (auto st = DecodeBody(res->body, resp); !st) return FailWrap(st.error(), "decode accounting data");
    const bool empty = resp.Items.empty();
    std::ranges::move(resp.Items, std::back_inserter(out));
    // Invoices come before the credit notes that refund them, so stopping at
    // the first page would lose exactly the refunds.
    if (!resp.HasNextPage) return out;
    int next;
    if (resp.NextPageNumber) {
      next = static_cast<int>(*resp.NextPageNumber);
    } else if (!empty) {
      next = page + 1;  // "there is more" without saying where: count on
    } else {
      return out;
    }
    if (next <= page)
      return Fail(fmt::format("list accounting data: page {} names page {} as the next one", page, next));
    page = next;
  }
}

}  // namespace tandril::jtl
