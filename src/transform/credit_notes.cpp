/*
 * Converts refund documents into the same entry type that returns use, then lets them take the
 * place of an order's returns. CreditNotesToRefunds builds the per-order map and counts what it
 * has to skip; MergeRefunds then overlays that map on the returns, calling enrichWithReturnReasons
 * for each order with credit notes. Orders are matched by sales order id, and lines within an
 * order by SKU.
 */
#include "transform/credit_notes.h"

#include <unordered_map>
#include <utility>

#include "logging/log.h"

namespace tandril::transform {

RefundMap CreditNotesToRefunds(const std::vector<jtl::AccountingDocument>& docs, const SKUResolver& resolveSKU) {
  RefundMap out;
  int64_t docsWithoutOrder = 0, linesWithoutArticle = 0, linesWithoutSKU = 0;
  for (const auto& doc : docs) {
    if (!doc.IsRefund()) continue;
    if (!doc.SalesOrderID || *doc.SalesOrderID == 0) {
      ++docsWithoutOrder;
      continue;
    }
    ReturnWithItems entry;
    entry.Return.ID = doc.DocumentID;
    entry.Return.SalesOrderID = *doc.SalesOrderID;
    entry.Return.ReturnDate = doc.DocumentDate;
    for (const auto& line : doc.LineItems) {
      if (!line.ItemID || *line.ItemID == 0) {
        ++linesWithoutArticle;
        continue;
      }
      // Without a resolver every line that names an article ends up counted as lacking a SKU.
      std::string sku = resolveSKU ? resolveSKU(*line.ItemID) : std::string();
      if (sku.empty()) {
        ++linesWithoutSKU;
        continue;
      }
      jtl::ReturnLineItem item;
      item.ID = line.SortOrder;
      item.ItemID = *line.ItemID;
      item.Name = line.Name;
      item.SKU = std::move(sku);
      item.Quantity = line.Quantity;
      item.Credit = true;
      // The document number serves as the reason text until enrichWithReturnReasons finds a return
      // comment to put in its place.
      item.ReturnReasonComment = doc.DocumentNumber;
      item.Source = "gs";
      entry.Items.push_back(std::move(item));
    }
    // An order gets a key only when at least one line was converted. An empty entry would matter
    // in MergeRefunds, where a key replaces the order's returns.
    if (!entry.Items.empty()) out[*doc.SalesOrderID].push_back(std::move(entry));
  }
  if (docsWithoutOrder > 0 || linesWithoutArticle > 0 || linesWithoutSKU > 0) {
    log::Info("credit-note lines skipped", {{"documents_without_order", docsWithoutOrder},
                                            {"lines_without_article", linesWithoutArticle},
                                            {"lines_without_sku", linesWithoutSKU}});
  }
  return out;
}

RefundMap MergeRefunds(RefundMap returns, const RefundMap* creditNotes) {
  if (!creditNotes || creditNotes->empty()) return returns;
  static const std::vector<ReturnWithItems> none;
  // The result starts as a copy, so returns stays intact as the source of reasons while entries of
  // the result are overwritten.
  RefundMap merged = returns;
  for (const auto& [orderID, credits] : *creditNotes) {
    auto it = returns.find(orderID);
    merged[orderID] = enrichWithReturnReasons(credits, it != returns.end() ? it->second : none);
  }
  return merged;
}

std::vector<ReturnWithItems> enrichWithReturnReasons(const std::vector<ReturnWithItems>& credits,
                                                     const std::vector<ReturnWithItems>& returns) {
  if (returns.empty()) return credits;
  struct Reason {
    int64_t id;
    const std::string* comment;
  };
  // The keys and comment pointers refer to strings inside returns, which must stay unchanged while
  // this map is in use.
  std::unordered_map<std::string_view, Reason> bySKU;
  for (const auto& r : returns) {
    for (const auto& line : r.Items) {
      if (line.SKU.empty()) continue;
      // A line without any reason is passed over, so it cannot occupy the SKU and hide a later
      // line that has one.
      if (line.ReturnReasonID == 0 && line.ReturnReasonComment.empty()) continue;
      bySKU.try_emplace(line.SKU, Reason{line.ReturnReasonID, &line.ReturnReasonComment});  // first one wins
    }
  }
  if (bySKU.empty()) return credits;

  std::vector<ReturnWithItems> out;
  out.reserve(credits.size());
  for (const auto& c : credits) {
    ReturnWithItems copy{c.Return, c.Items};
    for (auto& line : copy.Items) {
      auto it = bySKU.find(line.SKU);
      if (it == bySKU.end()) continue;
      line.ReturnReasonID = it->second.id;
      // The reason id is always taken over, but an empty comment is not: a return with id 4 and no
      // text sets the id to 4 and leaves the credit line's own comment, the document number, in
      // place.
      if (!it->second.comment->empty()) line.ReturnReasonComment = *it->second.comment;
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace tandril::transform
