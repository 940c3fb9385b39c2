#include "jtl/documents.h"

#include "jtl/fetch.h"
#include "jtl/json_decode.h"

namespace tandril::jtl {

Status FromJSON(const json& j, AccountingLineItem& out) {
  out = {};
  jsonread::Reader r(j, "accounting line item");
  r.Int("ItemId", out.ItemID);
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

Result<std::vector<AccountingDocument>> Client::ListAllAccountingData(const Context& ctx) const {
  auto res = fetch(*this, ctx, "v1/accountingData", "list accounting data");
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return Fail(fmt::format("list accounting data: HTTP {}", res->status));
  PagedResponse<AccountingDocument> page;
  if (auto st = DecodeBody(res->body, page); !st) return FailWrap(st.error(), "decode accounting data");
  return std::move(page.Items);
}

}  // namespace tandril::jtl
