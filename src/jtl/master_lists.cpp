// The unpaged master-data lists read through the master-data path.
#include "jtl/json_decode.h"
#include "jtl/master_data.h"

namespace tandril::jtl {

namespace {
template <typename T>
Result<std::vector<T>> readList(const Context& ctx, const Client& c, std::string_view path, std::string_view prefix) {
  // getJSON decodes into a fresh list, so a failure part of the way through leaves nothing behind
  // for the caller; only the prefixed error goes back.
  std::vector<T> out;
  if (auto st = c.getJSON(ctx, path, out); !st) return FailWrap(st.error(), prefix);
  return out;
}

template <typename T>
IDNameMap names(const std::vector<T>& list) {
  IDNameMap m;
  m.reserve(list.size());
  // An entry with an empty name is stored as well. Lookup then finds it and gives the empty text,
  // not the id in decimal.
  for (const auto& e : list) m[e.ID] = e.Name;
  return m;
}
}  // namespace

// Each call builds a new cache and leaves existing ones alone. To refresh one that others already
// hold, pass the new cache's Snapshot to its Replace.
Result<std::shared_ptr<PaymentMethodCache>> GetPaymentMethods(const Context& ctx, const Client& c) {
  auto list = readList<PaymentMethod>(ctx, c, "v1/paymentMethods", "get payment methods");
  if (!list) return std::unexpected(list.error());
  return std::make_shared<PaymentMethodCache>(names(*list));
}

Result<std::shared_ptr<ShippingMethodCache>> GetShippingMethods(const Context& ctx, const Client& c) {
  auto list = readList<ShippingMethod>(ctx, c, "v1/shippingMethods", "get shipping methods");
  if (!list) return std::unexpected(list.error());
  return std::make_shared<ShippingMethodCache>(names(*list));
}

Result<std::shared_ptr<ReturnReasonCache>> GetReturnReasons(const Context& ctx, const Client& c) {
  auto list = readList<ReturnReason>(ctx, c, "v1/returnReasons", "get return reasons");
  if (!list) return std::unexpected(list.error());
  // The names may stem from translations, which the ReturnReason decoder has settled by now. This
  // cache has no Replace, so newer reasons need a new cache object.
  return std::make_shared<ReturnReasonCache>(names(*list));
}

// Gives whole records instead of a name map, so IsDefault stays available to the caller.
Result<std::vector<CustomerGroup>> ListCustomerGroups(const Context& ctx, const Client& c) {
  return readList<CustomerGroup>(ctx, c, "v1/customerGroups", "list customer groups");
}

Result<std::vector<CustomerCategory>> ListCustomerCategories(const Context& ctx, const Client& c) {
  return readList<CustomerCategory>(ctx, c, "v1/customerCategories", "list customer categories");
}

}  // namespace tandril::jtl
