// A JTL-Wawi article (item) as "v1/items/{id}" answers it, and the article's
// custom-field values. Keys are matched case-insensitively; a missing or null key
// leaves the zero value.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/error.h"

namespace tandril::jtl {

// Custom-field id -> rendered value (see renderCustomFieldValue).
using CustomFieldValues = std::map<int64_t, std::string>;

struct CategoryRef {
  int64_t CategoryID = 0;  // "CategoryId"
  std::string Name;        // "Name": JTL's rendering, possibly a whole " -> " path
};

struct ItemWeights {
  double ShippingWeight = 0;  // "ShippingWeight": kilograms
  double ItemWeight = 0;      // "ItemWeigth": JTL-Wawi's own spelling; "ItemWeight" is not read
};

struct ItemIdentifiers {
  std::string GTIN;  // "Gtin"
};

struct ItemComponent {
  int64_t ItemID = 0;   // "ItemId"
  double Quantity = 0;  // "Quantity"
};

struct Item {
  int64_t ID = 0;                         // "Id"
  std::string SKU;                        // "SKU"
  std::string Name;                       // "Name"
  int64_t ManufacturerID = 0;             // "ManufacturerId"
  int64_t ProductGroupID = 0;             // "ProductGroupId"
  std::vector<CategoryRef> Categories;    // "Categories"
  ItemWeights Weights;                    // "Weights"
  int64_t ParentItemID = 0;               // "ParentItemId"
  ItemIdentifiers Identifiers;            // "Identifiers"
  std::vector<ItemComponent> Components;  // "Components"
  // Never read from JSON: filled by ItemCache::Get when custom fields are wanted.
  CustomFieldValues CustomFields;
};

// One entry of "v1/items/{id}/customfields".
struct ItemCustomFieldValue {
  int64_t CustomFieldID = 0;   // "CustomFieldId"
  std::string Value = "null";  // "Value": any JSON value, kept as its JSON text
};

Status FromJSON(const nlohmann::json& j, CategoryRef& out);
Status FromJSON(const nlohmann::json& j, ItemWeights& out);
Status FromJSON(const nlohmann::json& j, ItemIdentifiers& out);
Status FromJSON(const nlohmann::json& j, ItemComponent& out);
Status FromJSON(const nlohmann::json& j, Item& out);
Status FromJSON(const nlohmann::json& j, ItemCustomFieldValue& out);

// The text of one custom-field value as it becomes a product tag: null gives the
// empty text, booleans "true"/"false", whole numbers their integer (12.0 -> "12"),
// other numbers the shortest plain decimal that reads back to the same value
// (never an exponent), strings trimmed, lists and objects their compact JSON text.
std::string renderCustomFieldValue(const nlohmann::json& value);

}  // namespace tandril::jtl
