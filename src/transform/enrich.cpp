/*
 * Adds customer and article metadata to orders that are already mapped, changing them in place.
 * EnrichOrders walks the mapped orders and their JTL sources in parallel, reads each customer and
 * article through the caches in Lookups, and passes what it finds to ApplyCustomerMeta and
 * ApplyItemMeta. A failed read costs just that customer's or line's metadata, unless the context
 * has ended, in which case the error goes back to the caller. Orders handled before such a stop
 * keep their additions.
 */
#include "transform/enrich.h"

#include <cmath>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "jtl/customer_cache.h"
#include "jtl/item_cache.h"
#include "logging/log.h"
#include "transform/category_tree.h"

namespace tandril::transform {
namespace {

// A cancelled or expired context is the one failure that ends the enrichment;
// any other read failure degrades a single order or line.
std::optional<Error> abortOn(const Context& ctx) { return ctx.Err(); }

// The outcome travels through abort: it is set when the context has ended, and the caller must
// check it after the call. Read failures of single articles are logged here and do not reach the
// caller.
void enrichLines(const Context& ctx, veltra::OrderV2& target, const std::vector<jtl::SalesOrderLineItem>* jtlLines,
                 const Lookups& lookups, std::optional<Error>& abort) {
  if (!jtlLines || !target.LineItems) return;
  // Keyed like the mapper's line ids, so shipping and discount lines find nothing.
  std::unordered_map<std::string, const jtl::SalesOrderLineItem*> byLineID;
  for (const auto& l : *jtlLines) byLineID[lookups.IDPrefix + std::to_string(l.ID)] = &l;
  for (auto& line : *target.LineItems) {
    auto it = byLineID.find(line.ID);
    // An item id of 0 means there is no article to look up.
    if (it == byLineID.end() || it->second->ItemID == 0) continue;
    const int64_t itemID = it->second->ItemID;
    auto item = lookups.Items->Get(ctx, itemID);
    if (!item) {
      // The context is checked before the warning, so a shutdown ends the loop instead of logging
      // one failed read for every remaining line.
      if ((abort = abortOn(ctx))) return;
      log::Warn("could not read item metadata, mapping without it", {{"item_id", itemID}, {"err", item.error()}});
      continue;
    }
    // A successful read can still come back empty; the line then keeps its mapped values.
    if (*item) ApplyItemMeta(line, &**item, lookups);
  }
}

}  // namespace

Status EnrichOrders(const Context& ctx, std::vector<veltra::OrderV2>& orders,
                    const std::vector<jtl::SalesOrder>& jtlOrders, const jtl::LineItemsByOrder& lineItems,
                    const Lookups* lookups) {
  // With neither cache present there is nothing to look up, and that counts as success.
  if (!lookups || (!lookups->Items && !lookups->Customers)) return {};
  // Orders are paired by position, so with different counts metadata could land on the wrong
  // order. The mismatch is logged and reported as success, which lets the orders go on without
  // enrichment.
  if (orders.size() != jtlOrders.size()) {
    log::Error("cannot enrich: order counts do not match",
               {{"veltra_orders", orders.size()}, {"jtl_orders", jtlOrders.size()}});
    return {};
  }
  for (size_t i = 0; i < orders.size(); ++i) {
    const auto& order = jtlOrders[i];
    auto& target = orders[i];
    if (lookups->Customers) {
      auto customer = lookups->Customers->Get(ctx, order.CustomerID);
      if (!customer) {
        if (auto err = abortOn(ctx)) return Fail(*err);
        log::Warn("could not read customer segmentation, mapping without it",
                  {{"customer_id", order.CustomerID}, {"err", customer.error()}});
      } else if (*customer) {
        ApplyCustomerMeta(target, &**customer, *lookups);
      }
    }
    if (lookups->Items) {
      auto it = lineItems.find(order.ID);
      std::optional<Error> abort;
      // An order without an entry in lineItems passes null, which enrichLines treats as nothing to
      // do.
      enrichLines(ctx, target, it == lineItems.end() ? nullptr : &it->second, *lookups, abort);
      if (abort) return Fail(*abort);
    }
  }
  return {};
}

void ApplyCustomerMeta(veltra::OrderV2& order, const jtl::Customer* customer, const Lookups& lookups) {
  if (!customer) return;
  // Starting from the tags already on the order keeps them; the set also removes duplicates and
  // sorts the result by byte value.
  std::set<std::string> tags(order.Customer.Tags.begin(), order.Customer.Tags.end());
  auto add = [&tags](const jtl::IDNameMap& names, int64_t id) {
    // An id missing from the map, or one with an empty name, adds no tag.
    if (auto it = names.find(id); it != names.end() && !it->second.empty()) tags.insert(it->second);
  };
  add(lookups.CustomerGroups, customer->CustomerGroupID);
  add(lookups.CustomerCategories, customer->CustomerCategoryID);
  if (!tags.empty()) order.Customer.Tags.assign(tags.begin(), tags.end());
}

void ApplyItemMeta(veltra::LineItemV2& line, const jtl::Item* item, const Lookups& lookups) {
  if (!item) return;
  if (lookups.Categories) {
    // As with the other fields below, an empty result leaves the line's present value alone
    // instead of clearing it.
    if (auto path = lookups.Categories->CollectionPath(item->Categories); !path.empty())
      line.ProductCollection = std::move(path);
  }
  if (auto tags = productTags(*item, lookups); !tags.empty()) line.ProductTags = std::move(tags);
  if (auto it = lookups.Manufacturers.find(item->ManufacturerID);
      it != lookups.Manufacturers.end() && !it->second.empty())
    line.ProductBrand = it->second;
  // Kilograms become whole grams: 0.25 gives 250. Zero and negative weights leave the field unset.
  if (const double kg = item->Weights.ShippingWeight; kg > 0) {
    // std::round rounds halves away from zero; below 0.5 g nothing is sent.
    if (const double grams = std::round(kg * 1000); grams > 0) line.ProductShippingWeightInGrams = grams;
  }
}

std::vector<std::string> productTags(const jtl::Item& item, const Lookups& lookups) {
  std::vector<std::string> tags;
  if (lookups.Categories) tags = lookups.Categories->Tags(item.Categories);

  std::string group;
  if (auto it = lookups.ProductGroups.find(item.ProductGroupID); it != lookups.ProductGroups.end())
    group = std::string(TrimSpace(it->second));
  // Custom fields can contribute only when some are configured and the article has some. If there
  // is no group either, the category tags are returned without building a set.
  const bool noFields = !lookups.CustomFieldTags || lookups.CustomFieldTags->empty() || item.CustomFields.empty();
  if (group.empty() && noFields) return tags;

  std::set<std::string> all(tags.begin(), tags.end());
  if (!group.empty()) all.insert(group);
  if (lookups.CustomFieldTags) {
    // The loop runs over the configured fields, so other custom fields of the article never become
    // tags. The tag is the field's trimmed value, not its configured name.
    for (const auto& [fieldID, name] : *lookups.CustomFieldTags) {
      auto value = item.CustomFields.find(fieldID);
      if (value == item.CustomFields.end()) continue;
      if (auto v = TrimSpace(value->second); !v.empty()) all.emplace(v);
    }
  }
  // Tags returns a sorted list without duplicates, so an equal size means that the group and field
  // values were all present already. With category tags A and B and group B the set still has 2
  // entries, and the list is returned as it was.
  if (all.size() <= tags.size()) return tags;
  return {all.begin(), all.end()};
}

}  // namespace tandril::transform
