// The master-data reads made with one plain request each.
#include <fmt/format.h>

#include "jtl/fetch.h"
#include "jtl/json_decode.h"
#include "jtl/master_data.h"
#include "jtl/page_walk.h"

namespace tandril::jtl {

namespace {
// One GET of a bare list: "<what>: HTTP n" for any status but 200 (402 included),
// "list <what>: cause" for a send failure, "decode <what>: cause" for the body.
template <typename T>
Result<std::vector<T>> bareList(const Context& ctx, const Client& c, const std::string& path, std::string_view what) {
  // op prefixes both send and status failures, so a 500 for manufacturers reads "list
  // manufacturers: HTTP 500". Only a decoding failure uses the other verb.
  const std::string op = fmt::format("list {}", what);
  auto res = fetch(c, ctx, path, op);
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return Fail(fmt::format("{}: HTTP {}", op, res->status));
  std::vector<T> out;
  // The body must be the list itself: an object with "items" fails with "expected a list, got
  // object". A JSON null passes as an empty list.
  if (auto st = DecodeBody(res->body, out); !st) return FailWrap(st.error(), fmt::format("decode {}", what));
  return out;
}
}  // namespace

Result<std::vector<Category>> ListCategories(const Context& ctx, const Client& c) {
  std::vector<Category> all;
  // The walk decides which page comes next and when to stop. It gets the same page size as the
  // query below, so the two must change together.
  PageWalk walk("list categories", PageRule::countOn, categoryPageSize);
  for (;;) {
    auto res = fetch(c, ctx, fmt::format("v1/categories?pageNumber={}&pageSize={}", walk.Page(), categoryPageSize),
                     "list categories");
    if (!res) return std::unexpected(res.error());
    // A 402 ends here as plain text too, not as the license error that ListOrders gives.
    if (res->status != 200) return Fail(fmt::format("list categories: HTTP {}", res->status));
    PagedResponse<Category> resp;
    if (auto st = DecodeBody(res->body, resp); !st) return FailWrap(st.error(), "decode categories");
    // Taken while the page is still whole, before its entries are moved into all.
    const PageLinks links = LinksOf(resp);
    std::ranges::move(resp.Items, std::back_inserter(all));
    // Three outcomes: an error drops everything gathered so far, false means the list is complete,
    // and true sends the loop on to the page walk.Page() then names.
    auto more = walk.Next(links);
    if (!more) return std::unexpected(more.error());
    if (!*more) return all;
  }
}

Result<std::vector<Manufacturer>> ListManufacturers(const Context& ctx, const Client& c) {
  return bareList<Manufacturer>(ctx, c, "v1/manufacturers", "manufacturers");
}

Result<std::vector<ProductGroup>> ListProductGroups(const Context& ctx, const Client& c) {
  return bareList<ProductGroup>(ctx, c, "v1/productGroups", "product groups");
}

Result<std::vector<SalesChannel>> ListSalesChannels(const Context& ctx, const Client& c) {
  return bareList<SalesChannel>(ctx, c, "v1/salesChannels", "sales channels");
}

Result<IDNameMap> ListItemCustomFieldDefinitions(const Context& ctx, const Client& c) {
  auto list = bareList<ItemCustomFieldDefinition>(ctx, c, "v1/items/customfields", "item custom fields");
  if (!list) return std::unexpected(list.error());
  IDNameMap out;
  for (const auto& d : *list) {
    // A later entry with the same id replaces the earlier name, but a nameless one does not erase
    // it: (7, "Color") followed by (7, "") leaves "Color".
    if (!d.Name.empty()) out[d.CustomFieldID] = d.Name;
  }
  return out;
}

}  // namespace tandril::jtl
