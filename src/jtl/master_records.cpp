/*
 * Decodes the master-data records from JSON, one FromJSON overload for each type. They share one
 * shape: reset the record, read its keys through a Reader that is given the record's kind, and
 * return Done. The list and page templates call these overloads for their entries, so one bad
 * entry fails the whole list. Only the return reason does more, as its name may have to be picked
 * from translations.
 */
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

namespace {

// Compares the whole code after lowering ASCII letters, independent of the locale: "DE" and "Ger"
// match, while a code with a region such as "de-DE" does not.
bool isGermanLanguage(std::string_view iso) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  std::string code;
  for (char c : iso) code += lower(c);
  return code == "de" || code == "ger" || code == "deu";
}

// The name of a reason that carries only translations: the German one, else the
// first that has a name at all.
Status nameFromTranslations(const json& list, std::string& name) {
  // All translations are decoded before one is picked, so a malformed entry fails the reason even
  // when a good German name stands before it.
  std::vector<ReturnReasonTranslation> translations;
  if (auto st = FromJSON(list, translations); !st) return st;
  for (const auto& t : translations) {
    if (!t.Name.empty() && isGermanLanguage(t.LanguageIso)) {
      name = t.Name;
      return {};
    }
  }
  // Runs only when no German entry has a name, so list order decides among the other languages.
  for (const auto& t : translations) {
    if (!t.Name.empty()) {
      name = t.Name;
      return {};
    }
  }
  // No name at all is not an error: the reason keeps its id and an empty name.
  return {};
}

}  // namespace

Status FromJSON(const json& j, ReturnReasonTranslation& out) {
  out = {};
  jsonread::Reader r(j, "return reason translation");
  r.Str("LanguageIso", out.LanguageIso);
  r.Str("Name", out.Name);
  return r.Done();
}

Status FromJSON(const json& j, ReturnReason& out) {
  out = {};
  jsonread::Reader r(j, "return reason");
  // The flat name has to be read before the translations are considered, since they are decoded
  // only when it is empty and nothing has failed so far. With "en" "Broken" followed by "DE"
  // "Defekt" and no flat name, the result is "Defekt"; without the second entry it is "Broken".
  r.Int("id", out.ID);
  r.Str("name", out.Name);
  // Some servers give the reason no flat name, only its translations.
  if (const json* translations = r.Array("Translations"); translations && out.Name.empty() && r.Ok()) {
    if (auto st = nameFromTranslations(*translations, out.Name); !st)
      r.Failf(fmt::format("field Translations: {}", st.error().Message()));
  }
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
  // A missing or null key leaves the 0 from the reset, which is also the mark of a top-level
  // category.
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
  // Read as text, unlike the other ids here: "5-30-0" is not one integer, so sales channels cannot
  // go into an IDNameMap.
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
