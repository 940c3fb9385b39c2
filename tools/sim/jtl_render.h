// JSON forms of the shop's records, with the keys and key order the JTL-Wawi API
// uses. Internal to the simulator library.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "sim/jtl_shop.h"
#include "sim/jtl_sim.h"

namespace tandril::sim {

using Json = nlohmann::ordered_json;

// RFC 3339 in the shop's local offset (Europe/Berlin) or in UTC; milliseconds only
// when the time has some.
std::string TimeText(Millis t, bool utc);
// The Europe/Berlin offset in force at an instant.
int BerlinOffsetSeconds(Millis t);

Json OrderJson(const Order& o, bool utc);
Json LineItemJson(const LineItem& l);
Json ReturnJson(const Return& r, bool utc);
Json ReturnLineJson(const ReturnLine& l);
Json DocumentJson(const AccountingDocument& d, bool utc);
Json CustomerJson(const Customer& c);
Json CategoryJson(const Category& c);
Json ArticleJson(const Article& a);
Json ArticleCustomFieldsJson(const Article& a);
Json PaymentMethodsJson(const Shop& s);
Json ShippingMethodsJson(const Shop& s);
Json ReturnReasonsJson(const Shop& s);
Json CustomerGroupsJson(const Shop& s);
Json CustomerCategoriesJson(const Shop& s);
Json ManufacturersJson(const Shop& s);
Json ProductGroupsJson(const Shop& s);
Json SalesChannelsJson(const Shop& s);
Json CustomFieldDefinitionsJson(const Shop& s);

// The paged-list envelope around `items`.
Json PageJson(Json items, int64_t totalItems, int64_t page, int64_t pageSize, NextPageMode mode);

}  // namespace tandril::sim
