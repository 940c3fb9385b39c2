// JSON forms of the shop's records, with the keys and key order the JTL-Wawi API
// uses. Internal to the simulator library.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "sim/jtl_shop.h"
#include "sim/jtl_sim.h"

namespace tandril::sim {

using Json = nlohmann::ordered_json;

// RFC 3339 in the shop's local offset (Europe/Berlin) or in UTC; milliseconds only
// when the time has some.
std::string TimeText(Millis t, bool utc);
// The Europe/Berlin offset in force at an instant.
int BerlinOffsetSeconds(Millis t);

// A minimal JSON text writer for the records served in bulk: orders, lines,
// returns, documents, customers and categories. Building nlohmann values costs
// far more than the text itself (milliseconds per order in sanitizer builds).
class JsonText {
 public:
  // `vendor`: the vendor's published shapes; every key is written in PascalCase
  // ("salesOrderId" -> "SalesOrderId", "sKU" -> "Sku").
  explicit JsonText(std::string& out, bool vendor = false) : out_(out), vendor_(vendor) {}
  bool Vendor() const { return vendor_; }
  JsonText& BeginObject();
  JsonText& EndObject();
  JsonText& BeginArray();
  JsonText& EndArray();
  JsonText& Key(std::string_view key);
  JsonText& Str(std::string_view v);
  JsonText& Int(int64_t v);
  JsonText& Num(double v);
  JsonText& Bool(bool v);
  JsonText& Null();
  JsonText& Raw(std::string_view json);  // an already rendered value
  template <typename T>
  JsonText& Field(std::string_view key, const T& v) {
    Key(key);
    return value(v);
  }

 private:
  void sep();
  JsonText& value(std::string_view v) { return Str(v); }
  JsonText& value(const std::string& v) { return Str(v); }
  JsonText& value(const char* v) { return Str(v); }
  JsonText& value(bool v) { return Bool(v); }
  JsonText& value(int v) { return Int(v); }
  JsonText& value(int64_t v) { return Int(v); }
  JsonText& value(double v) { return Num(v); }
  std::string& out_;
  bool vendor_;
  bool first_ = true;
};

// A key as the vendor's published API spells it.
std::string PascalKey(std::string_view key);

void AppendOrder(JsonText& w, const Order& o, bool utc);
void AppendLineItems(JsonText& w, const std::vector<LineItem>& lines);
void AppendReturn(JsonText& w, const Return& r, bool utc);
void AppendReturnLines(JsonText& w, const std::vector<ReturnLine>& lines);
void AppendDocument(JsonText& w, const AccountingDocument& d, bool utc);
void AppendCustomer(JsonText& w, const Customer& c);
void AppendCategory(JsonText& w, const Category& c);

Json ArticleJson(const Article& a);
Json ArticleCustomFieldsJson(const Article& a);
// Master lists; `vendor` gives the published shapes (PascalCase, return reasons
// named only through their translations).
Json PaymentMethodsJson(const Shop& s, bool vendor = false);
Json ShippingMethodsJson(const Shop& s, bool vendor = false);
Json ReturnReasonsJson(const Shop& s, bool vendor = false);
Json CustomerGroupsJson(const Shop& s);
Json CustomerCategoriesJson(const Shop& s);
Json ManufacturersJson(const Shop& s);
Json ProductGroupsJson(const Shop& s);
Json SalesChannelsJson(const Shop& s);
Json CustomFieldDefinitionsJson(const Shop& s);

// The paged-list envelope; `items` is called to write the items into the open array.
// `reserve` is the expected size of the text, to spare reallocations of large pages.
// With `vendor` the keys are PascalCase, and "NextPageNumber" is always a number:
// the next page, or the last page itself (TotalPages) when there is none.
template <typename F>
std::string PageText(int64_t totalItems, int64_t page, int64_t pageSize, NextPageMode mode, F items, size_t reserve = 0,
                     bool vendor = false) {
  const int64_t totalPages = pageSize > 0 ? (totalItems + pageSize - 1) / pageSize : 0;
  const bool hasNext = page < totalPages;
  std::string out;
  out.reserve(reserve + 256);
  JsonText w(out, vendor);
  w.BeginObject()
      .Field("totalItems", totalItems)
      .Field("pageNumber", page)
      .Field("pageSize", pageSize)
      .Field("totalPages", totalPages)
      .Field("hasPreviousPage", page > 1)
      .Field("hasNextPage", hasNext);
  if (vendor) {
    w.Field("nextPageNumber", hasNext ? page + 1 : totalPages);
  } else if (mode == NextPageMode::kNumber) {
    w.Key("nextPageNumber");
    hasNext ? w.Int(page + 1) : w.Null();
  } else if (mode == NextPageMode::kNull) {
    w.Key("nextPageNumber").Null();
  }
  w.Key("items").BeginArray();
  items(w);
  w.EndArray().EndObject();
  return out;
}

}  // namespace tandril::sim
