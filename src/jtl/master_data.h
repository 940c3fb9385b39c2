// Reads of JTL-Wawi master data through a tenant's Client. The unpaged lists of
// methods, reasons, customer groups and categories take the master-data path
// (api-version 1.0, unversioned fallback, 8 MiB cap, bare list or "items"
// envelope); the others are one plain request each. Single reads answer a
// record JTL-Wawi does not know (404) with an absent value, not an error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "jtl/client.h"
#include "jtl/item.h"
#include "jtl/master_records.h"
#include "jtl/method_caches.h"

namespace tandril::jtl {

// Page size of the category list.
inline constexpr int categoryPageSize = 1000;

// "v1/paymentMethods": a new cache of every method's id -> name.
Result<std::shared_ptr<PaymentMethodCache>> GetPaymentMethods(const Context& ctx, const Client& c);
// "v1/shippingMethods".
Result<std::shared_ptr<ShippingMethodCache>> GetShippingMethods(const Context& ctx, const Client& c);
// "v1/returnReasons".
Result<std::shared_ptr<ReturnReasonCache>> GetReturnReasons(const Context& ctx, const Client& c);
// "v1/customerGroups".
Result<std::vector<CustomerGroup>> ListCustomerGroups(const Context& ctx, const Client& c);
// "v1/customerCategories".
Result<std::vector<CustomerCategory>> ListCustomerCategories(const Context& ctx, const Client& c);

// Every page of "v1/categories" (pages of categoryPageSize), walked until a page
// says there is no next one. A failing page discards what was read.
Result<std::vector<Category>> ListCategories(const Context& ctx, const Client& c);
// "v1/manufacturers", "v1/productGroups", "v1/salesChannels": bare lists.
Result<std::vector<Manufacturer>> ListManufacturers(const Context& ctx, const Client& c);
Result<std::vector<ProductGroup>> ListProductGroups(const Context& ctx, const Client& c);
Result<std::vector<SalesChannel>> ListSalesChannels(const Context& ctx, const Client& c);
// "v1/items/customfields": custom-field id -> name, definitions without a name left out.
Result<IDNameMap> ListItemCustomFieldDefinitions(const Context& ctx, const Client& c);

// "v1/customers/{id}"; absent on 404, ErrJTLLicenseRequired on 402.
Result<std::optional<Customer>> GetCustomer(const Context& ctx, const Client& c, int64_t id);
// "v1/items/{id}"; absent on 404, ErrJTLLicenseRequired on 402.
Result<std::optional<Item>> GetItem(const Context& ctx, const Client& c, int64_t id);
// "v1/items/{id}/customfields": custom-field id -> rendered value, only values
// that render to a non-empty text; absent on 404.
Result<std::optional<CustomFieldValues>> GetItemCustomFields(const Context& ctx, const Client& c, int64_t id);

}  // namespace tandril::jtl
