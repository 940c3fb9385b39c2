#include "jtl_render.h"

#include <chrono>

#include "core/time.h"

namespace tandril::sim {

int BerlinOffsetSeconds(Millis t) {
  using namespace std::chrono;
  const sys_seconds at{seconds(t >= 0 ? t / 1000 : (t - 999) / 1000)};
  const year y = year_month_day{floor<days>(at)}.year();
  // Summer time runs from 01:00 UTC on the last Sunday of March to 01:00 UTC on the
  // last Sunday of October.
  const sys_seconds begin = sys_days{y / March / Sunday[last]} + hours(1);
  const sys_seconds end = sys_days{y / October / Sunday[last]} + hours(1);
  return at >= begin && at < end ? 7200 : 3600;
}

std::string TimeText(Millis t, bool utc) {
  int64_t secs = t >= 0 ? t / 1000 : (t - 999) / 1000;
  int64_t ms = t - secs * 1000;
  Time tm = FromUnix(secs, ms * 1000000).In(utc ? 0 : BerlinOffsetSeconds(t));
  return ms != 0 ? FormatRFC3339Milli(tm) : FormatRFC3339(tm);
}

namespace {

Json OptionalTime(const std::optional<Millis>& t, bool utc) { return t ? Json(TimeText(*t, utc)) : Json(nullptr); }

Json AddressJson(const Address& a) {
  return Json{{"id", a.id},
              {"company", a.company},
              {"firstName", a.firstName},
              {"lastName", a.lastName},
              {"street", a.street},
              {"postalCode", a.postalCode},
              {"city", a.city},
              {"state", a.state},
              {"countryIso", a.countryIso},
              {"countryName", a.countryName},
              {"emailAddress", a.emailAddress},
              {"phoneNumber", a.phoneNumber}};
}

template <typename T, typename F>
Json ListOf(const T& items, F f) {
  Json out = Json::array();
  for (const auto& it : items) out.push_back(f(it));
  return out;
}

}  // namespace

Json OrderJson(const Order& o, bool utc) {
  return Json{
      {"id", o.id},
      {"number", o.number},
      {"externalNumber", o.externalNumber},
      {"billingNumber", o.billingNumber},
      {"companyId", o.companyId},
      {"customerId", o.customerId},
      {"customerVatID", o.customerVatId},
      {"merchantVatID", o.merchantVatId},
      {"billingAddress", AddressJson(o.billing)},
      {"shipmentaddress", AddressJson(o.shipment)},
      {"salesOrderDate", TimeText(o.created, utc)},
      {"salesOrderPaymentDetails",
       {{"paymentMethodId", o.paymentMethodId},
        {"paymentStatus", o.paymentStatus},
        {"totalGrossAmount", o.totalGrossAmount},
        {"currencyIso", o.currencyIso},
        {"currencyFactor", o.currencyFactor},
        {"dateOfPayment", OptionalTime(o.dateOfPayment, utc)},
        {"stillToPay", o.stillToPay}}},
      {"salesOrderShippingDetail",
       {{"shippingMethodId", o.shippingMethodId},
        {"deliveryCompleteStatus", o.deliveryCompleteStatus},
        {"shippingDate", OptionalTime(o.shippingDate, utc)},
        {"estimatedDeliveryDate", OptionalTime(o.estimatedDeliveryDate, utc)},
        {"deliveredDate", OptionalTime(o.deliveredDate, utc)}}},
      {"isCancelled", o.isCancelled},
      {"languageIso", o.languageIso},
      {"salesChannelId", o.salesChannelId},
      {"transactionStatusId", o.transactionStatusId},
  };
}

Json LineItemJson(const LineItem& l) {
  return Json{{"id", l.id},
              {"salesOrderId", l.salesOrderId},
              {"itemId", l.itemId},
              {"name", l.name},
              {"sKU", l.sku},
              {"type", l.type},
              {"quantity", l.quantity},
              {"quantityDelivered", l.quantityDelivered},
              {"quantityReturned", l.quantityReturned},
              {"salesUnit", l.salesUnit},
              {"salesPriceNet", l.salesPriceNet},
              {"salesPriceGross", l.salesPriceGross},
              {"discount", l.discount},
              {"purchasePriceNet", l.purchasePriceNet},
              {"taxRate", l.taxRate},
              {"notice", l.notice}};
}

Json ReturnJson(const Return& r, bool utc) {
  return Json{{"id", r.id}, {"number", r.number}, {"salesOrderId", r.salesOrderId},
              {"returnDate", TimeText(r.returnDate, utc)}};
}

Json ReturnLineJson(const ReturnLine& l) {
  return Json{{"id", l.id},
              {"salesOrderLineItemId", l.salesOrderLineItemId},
              {"itemId", l.itemId},
              {"name", l.name},
              {"sKU", l.sku},
              {"quantity", l.quantity},
              {"credit", l.credit},
              {"returnReasonId", l.returnReasonId},
              {"returnReasonComment", l.returnReasonComment},
              {"conditionId", l.conditionId},
              {"conditionComment", l.conditionComment}};
}

Json DocumentJson(const AccountingDocument& d, bool utc) {
  Json lines = ListOf(d.lines, [](const AccountingLine& l) {
    return Json{{"ItemId", l.itemId ? Json(*l.itemId) : Json(nullptr)},
                {"Type", l.type},
                {"Name", l.name},
                {"Quantity", l.quantity},
                {"VatRate", l.vatRate},
                {"VatAmount", l.vatAmount},
                {"TotalDiscountGrossAmount", l.totalDiscountGrossAmount},
                {"TotalDiscountNetAmount", l.totalDiscountNetAmount},
                {"TotalGrossAmount", l.totalGrossAmount},
                {"TotalNetAmount", l.totalNetAmount},
                {"SortOrder", l.sortOrder}};
  });
  return Json{{"DocumentNumber", d.documentNumber},
              {"DocumentId", d.documentId},
              {"DocumentDate", TimeText(d.documentDate, utc)},
              {"Type", d.type},
              {"SalesOrderId", d.salesOrderId ? Json(*d.salesOrderId) : Json(nullptr)},
              {"SalesOrderNumber", d.salesOrderNumber},
              {"ExternalSalesOrderNumber", d.externalSalesOrderNumber},
              {"CurrencyIso", d.currencyIso},
              {"IsCancelled", d.isCancelled},
              {"AccountDataLineItems", std::move(lines)}};
}

Json CustomerJson(const Customer& c) {
  return Json{{"Id", c.id}, {"Number", c.number}, {"CustomerGroupId", c.groupId}, {"CustomerCategoryId", c.categoryId}};
}

Json CategoryJson(const Category& c) {
  return Json{{"Id", c.id}, {"Name", c.name}, {"ParentCategoryId", c.parentId}, {"Level", c.level},
              {"SortNumber", c.sortNumber}};
}

Json ArticleJson(const Article& a) {
  return Json{
      {"Id", a.id},
      {"SKU", a.sku},
      {"Name", a.name},
      {"ManufacturerId", a.manufacturerId},
      {"ProductGroupId", a.productGroupId},
      {"Categories",
       ListOf(a.categories, [](const CategoryRef& c) { return Json{{"CategoryId", c.id}, {"Name", c.name}}; })},
      {"Weights", {{"ShippingWeight", a.shippingWeight}, {"ItemWeigth", a.itemWeight}}},
      {"ParentItemId", a.parentItemId},
      {"Identifiers", {{"Gtin", a.gtin}}},
      {"Components", ListOf(a.components,
                            [](const Component& c) { return Json{{"ItemId", c.itemId}, {"Quantity", c.quantity}}; })},
  };
}

Json ArticleCustomFieldsJson(const Article& a) {
  return ListOf(a.customFields, [](const CustomFieldValue& v) {
    return Json{{"CustomFieldId", v.id}, {"Value", Json::parse(v.json)}};
  });
}

Json PaymentMethodsJson(const Shop& s) {
  return ListOf(s.PaymentMethods(), [](const PaymentMethod& m) {
    return Json{{"id", m.id}, {"name", m.name}, {"isStandard", m.isStandard}, {"isActive", m.isActive}};
  });
}
Json ShippingMethodsJson(const Shop& s) {
  return ListOf(s.ShippingMethods(), [](const NamedId& m) { return Json{{"id", m.id}, {"name", m.name}}; });
}
Json ReturnReasonsJson(const Shop& s) {
  return ListOf(s.ReturnReasons(), [](const NamedId& m) { return Json{{"id", m.id}, {"name", m.name}}; });
}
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
  return ListOf(s.SalesChannels(),
                [](const SalesChannel& c) { return Json{{"Id", c.id}, {"Type", c.type}, {"Name", c.name}}; });
}
Json CustomFieldDefinitionsJson(const Shop& s) {
  return ListOf(s.CustomFieldDefinitions(), [](const CustomFieldDefinition& d) {
    return Json{{"CustomFieldId", d.id}, {"Name", d.name}, {"GroupName", d.groupName}};
  });
}

Json PageJson(Json items, int64_t totalItems, int64_t page, int64_t pageSize, NextPageMode mode) {
  const int64_t totalPages = pageSize > 0 ? (totalItems + pageSize - 1) / pageSize : 0;
  const bool hasNext = page < totalPages;
  Json out{{"totalItems", totalItems},
           {"pageNumber", page},
           {"pageSize", pageSize},
           {"totalPages", totalPages},
           {"hasPreviousPage", page > 1},
           {"hasNextPage", hasNext}};
  if (mode == NextPageMode::kNumber) out["nextPageNumber"] = hasNext ? Json(page + 1) : Json(nullptr);
  if (mode == NextPageMode::kNull) out["nextPageNumber"] = nullptr;
  out["items"] = std::move(items);
  return out;
}

}  // namespace tandril::sim
