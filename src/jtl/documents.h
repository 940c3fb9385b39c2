// JTL-Wawi accounting documents: invoices, credit notes, corrections and their
// cancellations. Keys are spelled as JTL-Wawi spells them, matched case-insensitively.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace tandril::jtl {

inline constexpr int DocumentTypeInvoice = 0;
inline constexpr int DocumentTypeCredit = 1;
inline constexpr int DocumentTypeInvoiceCorrection = 2;
inline constexpr int DocumentTypeInvoiceCancellation = 3;
inline constexpr int DocumentTypeCreditCancellation = 4;
inline constexpr int DocumentTypeInvoiceCorrectionCancellation = 5;

struct AccountingLineItem {
  std::optional<int64_t> ItemID;        // "ItemId": absent for lines without an article
  int Type = 0;                         // "Type"
  std::string Name;                     // "Name"
  double Quantity = 0;                  // "Quantity"
  double VatRate = 0;                   // "VatRate"
  double VatAmount = 0;                 // "VatAmount"
  double TotalDiscountGrossAmount = 0;  // "TotalDiscountGrossAmount"
  double TotalDiscountNetAmount = 0;    // "TotalDiscountNetAmount"
  double TotalGrossAmount = 0;          // "TotalGrossAmount"
  double TotalNetAmount = 0;            // "TotalNetAmount"
  int SortOrder = 0;                    // "SortOrder": position in the document
};

struct AccountingDocument {
  std::string DocumentNumber;                 // "DocumentNumber"
  int64_t DocumentID = 0;                     // "DocumentId"
  Time DocumentDate;                          // "DocumentDate"
  int Type = 0;                               // "Type": one of the DocumentType constants
  std::optional<int64_t> SalesOrderID;        // "SalesOrderId": absent for documents without an order
  std::string SalesOrderNum;                  // "SalesOrderNumber"
  std::string ExternalOrder;                  // "ExternalSalesOrderNumber"
  std::string CurrencyIso;                    // "CurrencyIso"
  bool IsCancelled = false;                   // "IsCancelled": does not enter IsRefund
  std::vector<AccountingLineItem> LineItems;  // "AccountDataLineItems"

  // Credit notes and invoice corrections give money back.
  bool IsRefund() const { return Type == DocumentTypeCredit || Type == DocumentTypeInvoiceCorrection; }
};

Status FromJSON(const nlohmann::json& j, AccountingLineItem& out);
Status FromJSON(const nlohmann::json& j, AccountingDocument& out);

}  // namespace tandril::jtl
