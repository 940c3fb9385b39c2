// JTL-Wawi master data that turns the ids of an order into names: payment and
// shipping methods, return reasons, customers with their groups and categories,
// the category tree, manufacturers, product groups, sales channels and article
// custom-field definitions. Keys are matched case-insensitively; a missing or
// null key leaves the zero value.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>

#include "core/error.h"

namespace tandril::jtl {

// An id -> name map of master data; a later entry with the same id wins.
using IDNameMap = std::unordered_map<int64_t, std::string>;

struct PaymentMethod {
  int64_t ID = 0;           // "id"
  std::string Name;         // "name"
  bool IsStandard = false;  // "isStandard"
  bool IsActive = false;    // "isActive"
};

struct ShippingMethod {
  int64_t ID = 0;    // "id"
  std::string Name;  // "name"
};

struct ReturnReasonTranslation {
  std::string LanguageIso;  // "LanguageIso": "de", "ger", "deu", "en", ...
  std::string Name;         // "Name"
};

struct ReturnReason {
  int64_t ID = 0;  // "id"
  // "name"; without one, the German entry of "Translations", else its first
  // entry with a name.
  std::string Name;
};

struct Customer {
  int64_t ID = 0;                  // "Id"
  std::string Number;              // "Number"
  int64_t CustomerGroupID = 0;     // "CustomerGroupId"
  int64_t CustomerCategoryID = 0;  // "CustomerCategoryId"
};

struct CustomerGroup {
  int64_t ID = 0;          // "Id"
  std::string Name;        // "Name"
  bool IsDefault = false;  // "IsDefault"
};

struct CustomerCategory {
  int64_t ID = 0;    // "Id"
  std::string Name;  // "Name"
};

struct Category {
  int64_t ID = 0;                // "Id"
  std::string Name;              // "Name"
  int64_t ParentCategoryID = 0;  // "ParentCategoryId": 0 = top level
  int64_t Level = 0;             // "Level"
  int64_t SortNumber = 0;        // "SortNumber"
};

struct Manufacturer {
  int64_t ID = 0;    // "Id"
  std::string Name;  // "Name"
};

struct ProductGroup {
  int64_t ID = 0;    // "Id"
  std::string Name;  // "Name"
};

struct SalesChannel {
  std::string ID;    // "Id": dash-separated integers such as "5-30-0"
  int64_t Type = 0;  // "Type"
  std::string Name;  // "Name"
};

struct ItemCustomFieldDefinition {
  int64_t CustomFieldID = 0;  // "CustomFieldId"
  std::string Name;           // "Name"
  std::string GroupName;      // "GroupName"
};

Status FromJSON(const nlohmann::json& j, PaymentMethod& out);
Status FromJSON(const nlohmann::json& j, ShippingMethod& out);
Status FromJSON(const nlohmann::json& j, ReturnReasonTranslation& out);
Status FromJSON(const nlohmann::json& j, ReturnReason& out);
Status FromJSON(const nlohmann::json& j, Customer& out);
Status FromJSON(const nlohmann::json& j, CustomerGroup& out);
Status FromJSON(const nlohmann::json& j, CustomerCategory& out);
Status FromJSON(const nlohmann::json& j, Category& out);
Status FromJSON(const nlohmann::json& j, Manufacturer& out);
Status FromJSON(const nlohmann::json& j, ProductGroup& out);
Status FromJSON(const nlohmann::json& j, SalesChannel& out);
Status FromJSON(const nlohmann::json& j, ItemCustomFieldDefinition& out);

}  // namespace tandril::jtl
