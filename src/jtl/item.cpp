/*
 * Turns JSON into article records and turns custom-field values into tag text. Each decoder first
 * resets its record, so a reused one carries nothing over, then names the keys to a Reader and
 * takes the outcome from Done at the end. The article decoder hands its inner lists and records to
 * nested, which picks their own decoder by type.
 */
#include "jtl/item.h"

#include <charconv>
#include <cmath>

#include "core/text.h"
#include "jtl/json_decode.h"

namespace tandril::jtl {

namespace {
// A nested record or list: absent or null leaves it empty; a failure names the key.
template <typename T>
void nested(jsonread::Reader& r, std::string_view key, T& out, const json* v) {
  if (!v) return;
  // The failure is put into r instead of being returned, so the caller goes on and hands it out
  // through its closing Done. A bad entry in the list reads "field Categories: ..." there.
  if (auto st = FromJSON(*v, out); !st) r.Failf(fmt::format("field {}: {}", key, st.error().Message()));
}

std::string renderNumber(double v) {
  if (v == 0) return "0";  // also -0
  // Fixed notation can get long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 places after it. 512 characters hold both.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, end);
}
}  // namespace

Status FromJSON(const json& j, CategoryRef& out) {
  out = {};
  jsonread::Reader r(j, "category reference");
  r.Int("CategoryId", out.CategoryID);
  r.Str("Name", out.Name);
  return r.Done();
}

Status FromJSON(const json& j, ItemWeights& out) {
  out = {};
  jsonread::Reader r(j, "item weights");
  r.Float("ShippingWeight", out.ShippingWeight);
  // With the usual spelling the key would not be found, and the weight would stay 0 without an
  // error.
  r.Float("ItemWeigth", out.ItemWeight);
  return r.Done();
}

Status FromJSON(const json& j, ItemIdentifiers& out) {
  out = {};
  jsonread::Reader r(j, "item identifiers");
  r.Str("Gtin", out.GTIN);
  return r.Done();
}

Status FromJSON(const json& j, ItemComponent& out) {
  out = {};
  jsonread::Reader r(j, "item component");
  r.Int("ItemId", out.ItemID);
  r.Float("Quantity", out.Quantity);
  return r.Done();
}

Status FromJSON(const json& j, Item& out) {
  out = {};
  jsonread::Reader r(j, "item");
  r.Int("Id", out.ID);
  r.Str("SKU", out.SKU);
  r.Str("Name", out.Name);
  r.Int("ManufacturerId", out.ManufacturerID);
  r.Int("ProductGroupId", out.ProductGroupID);
  nested(r, "Categories", out.Categories, r.Array("Categories"));
  nested(r, "Weights", out.Weights, r.Object("Weights"));
  r.Int("ParentItemId", out.ParentItemID);
  nested(r, "Identifiers", out.Identifiers, r.Object("Identifiers"));
  nested(r, "Components", out.Components, r.Array("Components"));
  return r.Done();
}

Status FromJSON(const json& j, ItemCustomFieldValue& out) {
  out = {};
  jsonread::Reader r(j, "item custom field value");
  r.Int("CustomFieldId", out.CustomFieldID);
  // dump keeps the JSON form, so a string stays in its quotes. A missing key leaves the "null" set
  // by the reset, the same text a JSON null dumps to.
  if (const json* v = r.Raw("Value")) out.Value = v->dump();
  return r.Done();
}

std::string renderCustomFieldValue(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "";
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case json::value_t::number_unsigned:
      // Kept apart from the signed case so that values above the int64_t maximum, such as
      // 18446744073709551615, keep their digits.
      return std::to_string(value.get<uint64_t>());
    case json::value_t::number_float:
      return renderNumber(value.get<double>());
    case json::value_t::string:
      return std::string(TrimSpace(value.get_ref<const std::string&>()));
    default:
      return std::string(TrimSpace(value.dump()));
  }
}

}  // namespace tandril::jtl
