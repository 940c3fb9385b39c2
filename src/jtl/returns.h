// JTL-Wawi returns and their lines.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/error.h"
#include "core/time.h"

namespace tandril::jtl {

struct Return {
  int64_t ID = 0;  // "id"
  // "salesOrderId": the order returned; 0 (or absent) when the return spans
  // several orders and only its lines name theirs.
  int64_t SalesOrderID = 0;
  Time ReturnDate;  // "returnDate"
};

struct ReturnLineItem {
  int64_t ID = 0;                    // "id"
  int64_t SalesOrderLineItemID = 0;  // "salesOrderLineItemId"
  int64_t SalesOrderID = 0;          // "salesOrderId": the line's order; 0 = not given
  int64_t ItemID = 0;                // "itemId": 0 = no article
  std::string Name;                  // "name"
  std::string SKU;                   // "sKU", in any capitalisation
  double Quantity = 0;               // "quantity"
  bool Credit = false;               // "credit": only credited lines become refunds
  int64_t ReturnReasonID = 0;        // "returnReasonId": 0 = none
  std::string ReturnReasonComment;   // "returnReasonComment"
  // Never read from JSON: empty for lines from JTL-Wawi, set for lines derived from credit notes.
  std::string Source;
  int64_t ConditionID = 0;       // "conditionId"
  std::string ConditionComment;  // "conditionComment"
};

Status FromJSON(const nlohmann::json& j, Return& out);
Status FromJSON(const nlohmann::json& j, ReturnLineItem& out);

}  // namespace tandril::jtl
