#include "transform/refund_lines.h"

#include "core/text.h"
#include "jtl/method_caches.h"
#include "transform/amounts.h"
#include "transform/order_fields.h"

namespace tandril::transform {

std::string refundLineID(int64_t documentID, const jtl::ReturnLineItem& line) {
  if (line.Source.empty()) return std::to_string(line.ID);
  std::string id = line.Source;
  id.append("-").append(std::to_string(documentID)).append("-").append(std::to_string(line.ID));
  return id;
}

std::string refundReason(const jtl::ReturnLineItem& line, const jtl::ReturnReasonCache* reasons) {
  std::string name = reasons ? reasons->Lookup(line.ReturnReasonID) : std::string();
  std::string comment(TrimSpace(line.ReturnReasonComment));
  if (!name.empty() && !comment.empty() && !equalFold(name, comment)) return name + ": " + comment;
  if (!comment.empty()) return comment;
  return name;
}

std::vector<veltra::RefundLineItem> mapRefunds(const std::vector<ReturnWithItems>& returns,
                                               const jtl::ReturnReasonCache* reasons) {
  std::vector<veltra::RefundLineItem> out;
  for (const auto& r : returns) {
    for (const auto& line : r.Items) {
      if (!line.Credit) continue;
      veltra::RefundLineItem item;
      item.ID = refundLineID(r.Return.ID, line);
      item.LineItemID = line.SKU;
      item.ReasonDescriptor = refundReason(line, reasons);
      item.RefundedQuantity = integerQuantity(line.Quantity);
      item.CreatedAt = unixSeconds(r.Return.ReturnDate);
      out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace tandril::transform
