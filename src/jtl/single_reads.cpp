// Single customer and article reads. 404 is an answer here: the record does not
// exist, and the caches remember that.
#include <fmt/format.h>

#include "jtl/fetch.h"
#include "jtl/json_decode.h"
#include "jtl/master_data.h"

namespace tandril::jtl {

// Has three outcomes: an error, an empty optional when the customer does not exist, and the
// customer. Callers must check the Result before the optional inside it.
Result<std::optional<Customer>> GetCustomer(const Context& ctx, const Client& c, int64_t id) {
  auto res = fetch(c, ctx, fmt::format("v1/customers/{}", id), fmt::format("get customer {}", id));
  if (!res) return std::unexpected(res.error());
  // Tested ahead of the general case so that RegistrationHelp can recognise the missing licence.
  if (res->status == 402) return Fail(ErrJTLLicenseRequired());
  if (res->status == 404) return std::optional<Customer>();
  if (res->status != 200) return Fail(fmt::format("get customer {}: HTTP {}", id, res->status));
  Customer out;
  if (auto st = DecodeBody(res->body, out); !st) return FailWrap(st.error(), fmt::format("decode customer {}", id));
  return out;
}

Result<std::optional<Item>> GetItem(const Context& ctx, const Client& c, int64_t id) {
  auto res = fetch(c, ctx, fmt::format("v1/items/{}", id), fmt::format("get item {}", id));
  if (!res) return std::unexpected(res.error());
  if (res->status == 402) return Fail(ErrJTLLicenseRequired());
  // A successful result without a value, so a missing article is not mistaken for a failed read.
  if (res->status == 404) return std::optional<Item>();
  if (res->status != 200) return Fail(fmt::format("get item {}: HTTP {}", id, res->status));
  Item out;
  if (auto st = DecodeBody(res->body, out); !st) return FailWrap(st.error(), fmt::format("decode item {}", id));
  return out;
}

// Unlike the two reads above, this one has no case for 402, which ends in the general HTTP error.
Result<std::optional<CustomFieldValues>> GetItemCustomFields(const Context& ctx, const Client& c, int64_t id) {
  auto res = fetch(c, ctx, fmt::format("v1/items/{}/customfields", id), fmt::format("get item {} custom fields", id));
  if (!res) return std::unexpected(res.error());
  if (res->status == 404) return std::optional<CustomFieldValues>();
  if (res->status != 200) return Fail(fmt::format("get item {} custom fields: HTTP {}", id, res->status));
  std::vector<ItemCustomFieldValue> list;
  if (auto st = DecodeBody(res->body, list); !st) {
    return FailWrap(st.error(), fmt::format("decode item {} custom fields", id));
  }
  // Stays empty when the item has no usable values, which differs from the empty optional returned
  // for a 404.
  CustomFieldValues out;
  for (const auto& v : list) {
    // The value was valid JSON when it was read, so it parses back.
    std::string text = renderCustomFieldValue(json::parse(v.Value, nullptr, false));
    // Fields that render to nothing are left out, so a lookup finds only ids with text. If an id
    // occurs twice, the later non-empty text replaces the earlier one.
    if (!text.empty()) out[v.CustomFieldID] = std::move(text);
  }
  return out;
}

}  // namespace tandril::jtl
