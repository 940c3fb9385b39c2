/*
 * Turns the simulated shop's records into the JSON that the API answers with. Orders, line items,
 * returns, documents, customers and categories are appended as text through JsonText, while
 * articles and the lookup lists are built as Json trees. JsonText places commas by means of a
 * single flag and does not check nesting, so each Append function has to balance its Begin and End
 * calls. Its vendor setting respells keys as they are written; the tree builders that support both
 * shapes take a vendor argument and spell the keys out. Timestamps pass through TimeText, in UTC
 * or in Berlin time.
 */
#include "jtl_render.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <iterator>

#include "core/time.h"

namespace tandril::sim {

int BerlinOffsetSeconds(Millis t) {
  using namespace std::chrono;
  // Rounds down for negative times as well, where plain division would round towards zero: -1 ms
  // gives second -1, and -1000 ms gives -1 too.
  const sys_seconds at{seconds(t >= 0 ? t / 1000 : (t - 999) / 1000)};
  // The UTC year is enough, since both changes of the clock lie months away from the turn of the
  // year.
  const year y = year_month_day{floor<days>(at)}.year();
  // Summer time runs from 01:00 UTC on the last Sunday of March to 01:00 UTC on the
  // last Sunday of October.
  const sys_seconds begin = sys_days{y / March / Sunday[last]} + hours(1);
  const sys_seconds end = sys_days{y / October / Sunday[last]} + hours(1);
  // The start is included and the end is not. In 2024 the span runs from 31 March 01:00 UTC, which
  // already gives 7200, to 27 October 01:00 UTC, which gives 3600 again.
  return at >= begin && at < end ? 7200 : 3600;
}

// Seconds are rounded down so that the rest is always 0 to 999: t = -1 splits into second -1 and
// 999 ms. The fraction is printed only when it is not zero, so both text forms can occur in one
// answer. The offset is looked up per timestamp, so summer and winter dates differ in it.
std::string TimeText(Millis t, bool utc) {
  int64_t secs = t >= 0 ? t / 1000 : (t - 999) / 1000;
  int64_t ms = t - secs * 1000;
  Time tm = FromUnix(secs, ms * 1000000).In(utc ? 0 : BerlinOffsetSeconds(t));
  return ms != 0 ? FormatRFC3339Milli(tm) : FormatRFC3339(tm);
}

// ---- JsonText -------------------------------------------------------------------

void JsonText::sep() {
  // Runs before each value and key. first_ is true right after an opening bracket or a colon,
  // where no comma may stand. One flag is enough for any depth, because the End methods set it to
  // false: the closed container is itself an element of its parent, and what follows it needs a
  // comma.
  if (!first_) out_ += ',';
  first_ = false;
}
JsonText& JsonText::BeginObject() {
  sep();
  out_ += '{';
  first_ = true;
  return *this;
}
JsonText& JsonText::EndObject() {
  out_ += '}';
  first_ = false;
  return *this;
}
JsonText& JsonText::BeginArray() {
  sep();
  out_ += '[';
  first_ = true;
  return *this;
}
JsonText& JsonText::EndArray() {
  out_ += ']';
  first_ = false;
  return *this;
}
// Looks for an exact match in the table first, since the general rule would turn sKU into SKU and
// not Sku. Otherwise only a lower-case ASCII first letter changes, so keys that are already
// capitalised, as in AppendDocument, come out the same.
std::string PascalKey(std::string_view key) {
  // The keys whose published spelling is more than a capital first letter.
  static constexpr std::pair<std::string_view, std::string_view> kIrregular[] = {
      {"shipmentaddress", "ShipmentAddress"},
      {"sKU", "Sku"},
      {"customerVatID", "CustomerVatId"},
      {"merchantVatID", "MerchantVatId"},
  };
  for (const auto& [from, to] : kIrregular)
    if (key == from) return std::string(to);
  std::string out(key);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
  return out;
}

// Writes the key through Str, which adds the comma before it and the escaping. first_ is then set
// again so that the value after the colon gets no comma.
JsonText& JsonText::Key(std::string_view key) {
  if (vendor_) {
    Str(PascalKey(key));
  } else {
    Str(key);
  }
  out_ += ':';
  first_ = true;
  return *this;
}
JsonText& JsonText::Str(std::string_view v) {
  sep();
  out_ += '"';
  for (char c : v) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        // The cast is needed where char is signed: the bytes of an umlaut in UTF-8 would be
        // negative there and be taken for control characters. Bytes from 0x80 up are copied
        // unchanged, so the input has to be valid UTF-8.
        if (static_cast<unsigned char>(c) < 0x20) {
          fmt::format_to(std::back_inserter(out_), "\\u{:04x}", int(c));
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
  return *this;
}
JsonText& JsonText::Int(int64_t v) {
  sep();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  return *this;
}
JsonText& JsonText::Num(double v) {
  sep();
  // JSON has no infinity or NaN, so both become null. The 1e15 bound below keeps the cast to
  // int64_t in range: 19 gives 19.0, 19.99 stays 19.99, and 1e15 takes the general format with an
  // exponent.
  if (!std::isfinite(v)) {
    out_ += "null";
  } else if (v == std::floor(v) && std::fabs(v) < 1e15) {
    // Whole numbers keep a decimal point, so that they read as decimals.
    fmt::format_to(std::back_inserter(out_), "{}.0", int64_t(v));
  } else {
    fmt::format_to(std::back_inserter(out_), "{}", v);
  }
  return *this;
}
JsonText& JsonText::Bool(bool v) {
  sep();
  out_ += v ? "true" : "false";
  return *this;
}
JsonText& JsonText::Null() {
  sep();
  out_ += "null";
  return *this;
}
// The text is not checked; it must be one complete JSON value, because only the comma before it is
// handled here.
JsonText& JsonText::Raw(std::string_view json) {
  sep();
  out_ += json;
  return *this;
}

namespace {

// The key is written even when there is no time, with null as its value.
void OptionalTime(JsonText& w, std::string_view key, const std::optional<Millis>& t, bool utc) {
  w.Key(key);
  t ? w.Str(TimeText(*t, utc)) : w.Null();
}

void AppendAddress(JsonText& w, std::string_view key, const Address& a) {
  w.Key(key)
      .BeginObject()
      .Field("id", a.id)
      .Field("company", a.company)
      .Field("firstName", a.firstName)
      .Field("lastName", a.lastName)
      .Field("street", a.street)
      .Field("postalCode", a.postalCode)
      .Field("city", a.city)
      .Field("state", a.state)
      .Field("countryIso", a.countryIso)
      .Field("countryName", a.countryName)
      .Field("emailAddress", a.emailAddress)
      .Field("phoneNumber", a.phoneNumber)
      .EndObject();
}

template <typename T, typename F>
Json ListOf(const T& items, F f) {
  // Starts as an array, because a default Json is null and an empty list would then be rendered as
  // null and not as [].
  Json out = Json::array();
  for (const auto& it : items) out.push_back(f(it));
  return out;
}

}  // namespace

// Writes one complete object. The keys have the non-vendor spelling and Key() converts them, so a
// respelt customerVatID or shipmentaddress would change the plain shape and also miss its entry in
// PascalKey.
void AppendOrder(JsonText& w, const Order& o, bool utc) {
  w.BeginObject()
      .Field("id", o.id)
      .Field("number", o.number)
      .Field("externalNumber", o.externalNumber)
      .Field("billingNumber", o.billingNumber)
      .Field("companyId", o.companyId)
      .Field("customerId", o.customerId)
      .Field("customerVatID", o.customerVatId)
      .Field("merchantVatID", o.merchantVatId);
  AppendAddress(w, "billingAddress", o.billing);
  AppendAddress(w, "shipmentaddress", o.shipment);
  w.Field("salesOrderDate", TimeText(o.created, utc));
  w.Key("salesOrderPaymentDetails")
      .BeginObject()
      .Field("paymentMethodId", o.paymentMethodId)
      .Field("paymentStatus", o.paymentStatus)
      .Field("totalGrossAmount", o.totalGrossAmount)
      .Field("currencyIso", o.currencyIso)
      .Field("currencyFactor", o.currencyFactor);
  // The payment object is still open here. The chain is broken only because OptionalTime is a free
  // function, and the EndObject in the next statement closes it; the shipping object below is
  // handled the same way.
  OptionalTime(w, "dateOfPayment", o.dateOfPayment, utc);
  w.Field("stillToPay", o.stillToPay).EndObject();
  w.Key("salesOrderShippingDetail")
      .BeginObject()
      .Field("shippingMethodId", o.shippingMethodId)
      .Field("deliveryCompleteStatus", o.deliveryCompleteStatus);
  OptionalTime(w, "shippingDate", o.shippingDate, utc);
  OptionalTime(w, "estimatedDeliveryDate", o.estimatedDeliveryDate, utc);
  OptionalTime(w, "deliveredDate", o.deliveredDate, utc);
  w.EndObject();
  w.Field("isCancelled", o.isCancelled)
      .Field("languageIso", o.languageIso)
      .Field("salesChannelId", o.salesChannelId)
      .Field("transactionStatusId", o.transactionStatusId)
      .EndObject();
}

void AppendLineItems(JsonText& w, const std::vector<LineItem>& lines) {
  w.BeginArray();
  for (const auto& l : lines) {
    w.BeginObject()
        .Field("id", l.id)
        .Field("salesOrderId", l.salesOrderId)
        .Field("itemId", l.itemId)
        .Field("name", l.name)
        .Field("sKU", l.sku)
        .Field("type", l.type)
        .Field("quantity", l.quantity)
        .Field("quantityDelivered", l.quantityDelivered)
        .Field("quantityReturned", l.quantityReturned)
        .Field("salesUnit", l.salesUnit)
        .Field("salesPriceNet", l.salesPriceNet)
        .Field("salesPriceGross", l.salesPriceGross)
        .Field("discount", l.discount)
        .Field("purchasePriceNet", l.purchasePriceNet)
        .Field("taxRate", l.taxRate)
        .Field("notice", l.notice)
        .EndObject();
  }
  w.EndArray();
}

void AppendReturn(JsonText& w, const Return& r, bool utc) {
  w.BeginObject()
      .Field("id", r.id)
      .Field("number", r.number)
      .Field("salesOrderId", r.salesOrderId)
      .Field("returnDate", TimeText(r.returnDate, utc))
      .EndObject();
}

void AppendReturnLines(JsonText& w, const std::vector<ReturnLine>& lines) {
  w.BeginArray();
  for (const auto& l : lines) {
    w.BeginObject().Field("id", l.id);
    // The published return line names its order; the older shape does not.
    if (w.Vendor()) w.Field("salesOrderId", l.salesOrderId);
    // Continues the object opened above, so its EndObject matches the BeginObject before the
    // vendor test.
    w.Field("salesOrderLineItemId", l.salesOrderLineItemId)
        .Field("itemId", l.itemId)
        .Field("name", l.name)
        .Field("sKU", l.sku)
        .Field("quantity", l.quantity)
        .Field("credit", l.credit)
        .Field("returnReasonId", l.returnReasonId)
        .Field("returnReasonComment", l.returnReasonComment)
        .Field("conditionId", l.conditionId)
        .Field("conditionComment", l.conditionComment)
        .EndObject();
  }
  w.EndArray();
}

// The keys are capitalised already, so both shapes share them; the vendor setting changes only how
// missing ids are shown.
void AppendDocument(JsonText& w, const AccountingDocument& d, bool utc) {
  w.BeginObject()
      .Field("DocumentNumber", d.documentNumber)
      .Field("DocumentId", d.documentId)
      .Field("DocumentDate", TimeText(d.documentDate, utc))
      .Field("Type", d.type);
  // The published schema has no null ids: a document without order says 0.
  w.Key("SalesOrderId");
  d.salesOrderId ? w.Int(*d.salesOrderId) : w.Vendor() ? w.Int(0) : w.Null();
  w.Field("SalesOrderNumber", d.salesOrderNumber)
      .Field("ExternalSalesOrderNumber", d.externalSalesOrderNumber)
      .Field("CurrencyIso", d.currencyIso)
      .Field("IsCancelled", d.isCancelled);
  w.Key("AccountDataLineItems").BeginArray();
  for (const auto& l : d.lines) {
    w.BeginObject().Key("ItemId");
    // Follows the rule for SalesOrderId: a line without an item has 0 in the vendor shape and null
    // otherwise.
    l.itemId ? w.Int(*l.itemId) : w.Vendor() ? w.Int(0) : w.Null();
    w.Field("Type", l.type)
        .Field("Name", l.name)
        .Field("Quantity", l.quantity)
        .Field("VatRate", l.vatRate)
        .Field("VatAmount", l.vatAmount)
        .Field("TotalDiscountGrossAmount", l.totalDiscountGrossAmount)
        .Field("TotalDiscountNetAmount", l.totalDiscountNetAmount)
        .Field("TotalGrossAmount", l.totalGrossAmount)
        .Field("TotalNetAmount", l.totalNetAmount)
        .Field("SortOrder", l.sortOrder)
        .EndObject();
  }
  w.EndArray().EndObject();
}

void AppendCustomer(JsonText& w, const Customer& c) {
  w.BeginObject()
      .Field("Id", c.id)
      .Field("Number", c.number)
      .Field("CustomerGroupId", c.groupId)
      .Field("CustomerCategoryId", c.categoryId)
      .EndObject();
}

void AppendCategory(JsonText& w, const Category& c) {
  w.BeginObject()
      .Field("Id", c.id)
      .Field("Name", c.name)
      .Field("ParentCategoryId", c.parentId)
      .Field("Level", c.level)
      .Field("SortNumber", c.sortNumber)
      .EndObject();
}

// Braces decide the shape: a list of pairs that each start with a text becomes an object. Gtin
// therefore needs its double braces, as a single pair would become an array of two elements.
Json ArticleJson(const Article& a) {
  return Json{
      {"Id", a.id},
      {"SKU", a.sku},
      {"Name", a.name},
      {"ManufacturerId", a.manufacturerId},
      {"ProductGroupId", a.productGroupId},
      {"Categories", ListOf(a.categories,
                            [](const CategoryRef& c) {
                              return Json{{"CategoryId", c.id}, {"Name", c.name}};
                            })},
      {"Weights", {{"ShippingWeight", a.shippingWeight}, {"ItemWeigth", a.itemWeight}}},
      {"ParentItemId", a.parentItemId},
      {"Identifiers", {{"Gtin", a.gtin}}},
      {"Components", ListOf(a.components,
                            [](const Component& c) {
                              return Json{{"ItemId", c.itemId}, {"Quantity", c.quantity}};
                            })},
  };
}

// v.json holds JSON text. Parsing it embeds the value with its own type, so the text 12 becomes a
// number and not a quoted string; text that is not valid JSON throws.
Json ArticleCustomFieldsJson(const Article& a) {
  return ListOf(a.customFields, [](const CustomFieldValue& v) {
    return Json{{"CustomFieldId", v.id}, {"Value", Json::parse(v.json)}};
  });
}

// Both spellings are written out, because PascalKey is applied only by JsonText::Key.
Json PaymentMethodsJson(const Shop& s, bool vendor) {
  return ListOf(s.PaymentMethods(), [vendor](const PaymentMethod& m) {
    if (vendor) return Json{{"Id", m.id}, {"Name", m.name}, {"IsStandard", m.isStandard}, {"IsActive", m.isActive}};
    return Json{{"id", m.id}, {"name", m.name}, {"isStandard", m.isStandard}, {"isActive", m.isActive}};
  });
}
Json ShippingMethodsJson(const Shop& s, bool vendor) {
  return ListOf(s.ShippingMethods(), [vendor](const NamedId& m) {
    return vendor ? Json{{"Id", m.id}, {"Name", m.name}} : Json{{"id", m.id}, {"name", m.name}};
  });
}

namespace {
// The other languages of each return reason, and the code its German name is
// filed under. The last reason has no German entry: its name is the first one
// given in any language.
struct ReasonTranslations {
  // Null means that the reason has no German entry.
  const char* germanCode;
  // Entries placed before and after the shop's own name, so that its position in the list varies.
  std::vector<std::pair<const char*, const char*>> before, after;
};
// Repeats every six reasons, so index 6 is treated like index 0. The codes de, ger, DEU and De
// make a client cope with several spellings of German, and the empty names in cases 3 and 5 make
// it skip entries without text.
ReasonTranslations TranslationsOf(size_t k) {
  switch (k % 6) {
    case 0:
      return {"de", {{"en", "Did not like it"}}, {}};
    case 1:
      return {"ger", {}, {{"en", "Defective"}}};
    case 2:
      return {"DEU", {{"en", "Wrong size"}, {"fr", "Mauvaise taille"}}, {}};
    case 3:
      return {"De", {{"fr", ""}}, {{"en", "Wrong item delivered"}}};
    case 4:
      return {"de", {{"en", "Delivered too late"}}, {}};
    default:
      return {nullptr, {{"en", ""}}, {{"pl", "Inne"}}};
  }
}
}  // namespace

// The plain shape has one name per reason, the vendor shape a list of translations. For index 5
// that list is en with an empty name, it with the shop's name, then pl, so the first name with
// text is the shop's.
Json ReturnReasonsJson(const Shop& s, bool vendor) {
  if (!vendor) return ListOf(s.ReturnReasons(), [](const NamedId& m) { return Json{{"id", m.id}, {"name", m.name}}; });
  Json out = Json::array();
  const auto reasons = s.ReturnReasons();
  // Translations are chosen by position and not by id, so reordering the shop's reasons would pair
  // them with other texts.
  for (size_t k = 0; k < reasons.size(); ++k) {
    const auto t = TranslationsOf(k);
    Json list = Json::array();
    for (const auto& [iso, name] : t.before) list.push_back(Json{{"LanguageIso", iso}, {"Name", name}});
    // Without a German entry the reason's name is the first one with text.
    list.push_back(Json{{"LanguageIso", t.germanCode ? t.germanCode : "it"}, {"Name", reasons[k].name}});
    for (const auto& [iso, name] : t.after) list.push_back(Json{{"LanguageIso", iso}, {"Name", name}});
    out.push_back(Json{{"Id", reasons[k].id}, {"Translations", std::move(list)}});
  }
  return out;
}
// This list and those below take no vendor argument: they have a single shape with capitalised
// keys.
Json CustomerGroupsJson(const Shop& s) {
  return ListOf(s.CustomerGroups(), [](const CustomerGroup& g) {
    return Json{{"Id", g.id}, {"Name", g.name}, {"IsDefault", g.isDefault}};
  });
}
Json CustomerCategoriesJson(const Shop& s) {
  return ListOf(s.CustomerCategories(), [](const NamedId& c) { return Json{{"Id", c.id}, {"Name", c.name}}; });
}
Json ManufacturersJson(const Shop& s) {
  return ListOf(s.Manufacturers(), [](const NamedId& c) { return Json{{"Id", c.id}, {"Name", c.name}}; });
}
Json ProductGroupsJson(const Shop& s) {
  return ListOf(s.ProductGroups(), [](const NamedId& c) { return Json{{"Id", c.id}, {"Name", c.name}}; });
}
Json SalesChannelsJson(const Shop& s) {
  return ListOf(s.SalesChannels(), [](const SalesChannel& c) {
    return Json{{"Id", c.id}, {"Type", c.type}, {"Name", c.name}};
  });
}
Json CustomFieldDefinitionsJson(const Shop& s) {
  return ListOf(s.CustomFieldDefinitions(), [](const CustomFieldDefinition& d) {
    return Json{{"CustomFieldId", d.id}, {"Name", d.name}, {"GroupName", d.groupName}};
  });
}

}  // namespace tandril::sim
