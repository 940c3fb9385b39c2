#include "jtl/master_records.h"

#include "jtl/json_decode.h"

namespace tandril::jtl {

Status FromJSON(const json& j, PaymentMethod& out) {
  out = {};
  jsonread::Reader r(j, "payment method");
  r.Int("id", out.ID);
  r.Str("name", out.Name);
  r.Bool("isStandard", out.IsStandard);
  r.Bool("isActive", out.IsActive);
  return r.Done();
}

Status FromJSON(const json& j, ShippingMethod& out) {
  out = {};
  jsonread::Reader r(j, "shipping method");
  r.Int("id", out.ID);
  r.Str("name", out.Name);
  return r.Done();
}

Status FromJSON(const json& j, ReturnReason& out) {
  out = {};
  jsonread::Reader r(j, "return reason");
  r.Int("id", out.ID);
  r.Str("name", out.Name);
  return r.Done();
}

Status FromJSON(const json& j, Customer& out) {
  out = {};
  jsonread::Reader r(j, "customer");
  r.Int("Id", out.ID);
  r.Str("Number", out.Number);
  r.Int("CustomerGroupId", out.CustomerGroupID);
  r.Int("CustomerCategoryId", out.CustomerCategoryID);
  return r.Done();
}

Status FromJSON(const json& j, CustomerGroup& out) {
  out = {};
  jsonread::Reader r(j, "customer group");
  r.Int("Id", out.ID);
  r.Str("Name", out.Name);
  r.Bool("IsDefault", out.IsDefault);
  return r.Done();
}

Status FromJSON(const json& j, CustomerCategory& out) {
  out = {};
  jsonread::Reader r(j, "customer category");
  r.Int("Id", out.ID);
  r.Str("Name", out.Name);
  return r.Done();
}

Status FromJSON(const json& j, Category& out) {
  out = {};
  jsonread::Reader r(j, "category");
  r.Int("Id", out.ID);
  r.Str("Name", out.Name);
  r.Int("ParentCategoryId", out.ParentCategoryID);
  r.Int("Level", out.Level);
  r.Int("SortNumber", out.SortNumber);
  return r.Done();
}

Status FromJSON(const json& j, Manufacturer& out) {
  out = {};
  jsonread::Reader r(j, "manufacturer");
  r.Int("Id", out.ID);
  r.Str("Name", out.Name);
  return r.Done();
}

Status FromJSON(const json& j, ProductGroup& out) {
  out = {};
  jsonread::Reader r(j, "product group");
  r.Int("Id", out.ID);
  r.Str("Name", out.Name);
  return r.Done();
}

Status FromJSON(const json& j, SalesChannel& out) {
  out = {};
  jsonread::Reader r(j, "sales channel");
  r.Str("Id", out.ID);
  r.Int("Type", out.Type);
  r.Str("Name", out.Name);
  return r.Done();
}

Status FromJSON(const json& j, ItemCustomFieldDefinition& out) {
  out = {};
  jsonread::Reader r(j, "item custom field definition");
  r.Int("CustomFieldId", out.CustomFieldID);
  r.Str("Name", out.Name);
  r.Str("GroupName", out.GroupName);
  return r.Done();
}

}  // namespace tandril::jtl
