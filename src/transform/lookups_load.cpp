// The eleven master-data steps of a tenant start. Each may fail on its own; the
// tenant starts anyway with the affected names left numeric or empty.
#include "transform/lookups_load.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"
#include "jtl/customer_cache.h"
#include "jtl/item_cache.h"
#include "jtl/master_data.h"
#include "jtl/method_caches.h"
#include "logging/log.h"
#include "transform/category_tree.h"
#include "transform/fold_case.h"

namespace tandril::transform {
namespace {

// Index of a list by id. When an id occurs twice, the later entry's name replaces the earlier one.
template <typename T>
jtl::IDNameMap namesByID(const std::vector<T>& list) {
  jtl::IDNameMap m;
  m.reserve(list.size());
  for (const auto& e : list) m[e.ID] = e.Name;
  return m;
}

// Surrounding blanks and upper case don't matter when configured names are matched, so " Farbe "
// finds "farbe". Spellings stay distinct: "GRÖSSE" becomes "grösse" and does not match "größe".
std::string normalizeFieldName(std::string_view name) { return lowerText(TrimSpace(name)); }

// Runs the steps and collects their failures in call order. It holds references to the arguments
// of LoadLookups and must not outlive that call. Each step writes its own fields of the Lookups
// and leaves a usable or absent value behind when it fails, so later steps can go on.
class Loader {
 public:
  Loader(const Context& ctx, const jtl::Client& client, const LookupProgress& progress,
         const LoadLookupsOptions& options)
      : ctx_(ctx), client_(client), progress_(progress), options_(options) {}

  template <typename Call>
  auto step(std::string_view activity, Call&& call) {
    // Adapts calls that take a context and a client to runLookupStep, which gives each one its own
    // time limit. A slow step therefore doesn't use up the time of the next.
    return runLookupStep(ctx_, progress_, activity, options_.stepTimeout,
                         [&](const Context& c) { return call(c, client_); });
  }

  // Records the failure only; logging and the replacement value are up to the step itself.
  void fail(std::string step, std::string consequence, const Error& err) {
    failures_.Failures.push_back({std::move(step), std::move(consequence), err});
  }

  // Both cache pointers are set on every path, so code reading them needs no null check after
  // loading.
  void methods(Lookups& lk) {
    // Two things must hold: the call succeeded and it delivered a cache. A success with a null
    // pointer goes to the failure branch.
    if (auto r = step("Loading payment methods", jtl::GetPaymentMethods); r && *r) {
      lk.PaymentMethods = *r;
      if (size_t n = lk.PaymentMethods->Len(); n > 0) {
        log::Info("payment methods loaded", {{"methods", n}});
        sayCount(progress_, "Loading payment methods", int64_t(n));
      } else {
        // An empty list is not recorded as a failure. The tenant keeps this cache, and
        // RefreshEmptyMethodCaches is there to reload it while it stays empty.
        log::Warn("payment method lookup is empty; every order will carry the numeric id instead");
      }
    } else {
      // A successful result holds no error to read, so the null-pointer case needs one made here.
      const Error err = r ? Error("no payment-method cache") : r.error();
      log::Warn("failed to load payment methods; every order will carry the numeric id instead", {{"err", err}});
      fail("payment methods", "payment method names", err);
      // An empty cache takes the place of the missing one, which lets the later refresh treat it
      // like an empty list.
      lk.PaymentMethods = std::make_shared<jtl::PaymentMethodCache>();
    }

    if (auto r = step("Loading shipping methods", jtl::GetShippingMethods); r && *r) {
      lk.ShippingMethods = *r;
      if (size_t n = lk.ShippingMethods->Len(); n > 0) {
        log::Info("shipping methods loaded", {{"methods", n}});
        sayCount(progress_, "Loading shipping methods", int64_t(n));
      } else {
        log::Warn("shipping method lookup is empty; every order will carry the numeric id instead");
      }
    } else {
      const Error err = r ? Error("no shipping-method cache") : r.error();
      log::Warn("failed to load shipping methods; every order will carry the numeric id instead", {{"err", err}});
      fail("shipping methods", "shipping method names", err);
      lk.ShippingMethods = std::make_shared<jtl::ShippingMethodCache>();
    }
  }

  void salesChannels(Lookups& lk) {
    // Created before the call so that the cache exists even when loading fails and can be filled
    // later.
    lk.SalesChannels = std::make_shared<SalesChannelCache>();
    auto r = step("Loading sales channels", jtl::ListSalesChannels);
    if (!r) {
      // Not a failure entry: EnsureSalesChannels loads the list before orders are sent.
      log::Warn("could not load sales channels, will retry before orders are sent", {{"err", r.error()}});
      return;
    }
    // Replace takes its list by value, so this passes a copy and the result can still be logged
    // below.
    lk.SalesChannels->Replace(*r);
    logSalesChannels("sales channels loaded", *r);
    // Len counts distinct ids and can be lower than the number of channels just logged, which
    // includes duplicates.
    sayCount(progress_, "Loading sales channels", int64_t(lk.SalesChannels->Len()));
  }

  void returnReasons(Lookups& lk) {
    if (auto r = step("Loading return reasons", jtl::GetReturnReasons); r && *r) {
      lk.ReturnReasons = *r;
    } else {
      if (!r)
        log::Debug("could not load return reasons, refund reasons fall back to the comment", {{"err", r.error()}});
      // Also reached when the call succeeded without a cache. Neither case becomes a failure
      // entry, so the operator is not told about missing return reasons.
      lk.ReturnReasons = std::make_shared<jtl::ReturnReasonCache>();
    }
  }

  void categories(Lookups& lk) {
    auto r = step("Loading categories", jtl::ListCategories);
    if (!r) {
      log::Warn("could not load the category tree, product categories will be empty", {{"err", r.error()}});
      fail("categories", "product categories", r.error());
      // Leaves Categories null, which readers have to expect.
      return;
    }
    // The tree is built completely before it is stored, and the field makes it read-only from then
    // on.
    auto tree = std::make_shared<CategoryTree>(*r);
    log::Info("category tree loaded", {{"categories", tree->Len()}});
    sayCount(progress_, "Loading categories", int64_t(tree->Len()));
    lk.Categories = std::move(tree);
  }

  // Two independent steps: a failed manufacturer list doesn't keep the product groups from
  // loading.
  void brandsAndGroups(Lookups& lk) {
    if (auto r = step("Loading manufacturers", jtl::ListManufacturers)) {
      lk.Manufacturers = namesByID(*r);
    } else {
      log::Warn("could not load manufacturers, product brands will be empty", {{"err", r.error()}});
      fail("manufacturers", "product brands", r.error());
    }
    if (auto r = step("Loading product groups", jtl::ListProductGroups)) {
      lk.ProductGroups = namesByID(*r);
    } else {
      log::Warn("could not load product groups, Warengruppe tags will be empty", {{"err", r.error()}});
      fail("product groups", "Warengruppe tags", r.error());
    }
  }

  void customFields(Lookups& lk, const std::vector<std::string>& names) {
    // Without configured names there is no call and no progress text, and CustomFieldTags stays
    // absent.
    if (names.empty()) return;
    auto r = step("Loading custom fields", jtl::ListItemCustomFieldDefinitions);
    if (!r) {
      log::Warn("could not load article custom-field definitions, none will be tagged", {{"err", r.error()}});
      fail("custom fields", "product tags", r.error());
      return;
    }
    // The field is present from here on, but its map is empty when no configured name matched.
    lk.CustomFieldTags = resolveCustomFieldTags(*r, names);
  }

  void customers(Lookups& lk) {
    if (auto r = step("Loading customer groups", jtl::ListCustomerGroups)) {
      lk.CustomerGroups = namesByID(*r);
    } else {
      log::Warn("could not load customer groups, customer tags will be empty", {{"err", r.error()}});
      fail("customer groups", "customer tags", r.error());
    }
    if (auto r = step("Loading customer categories", jtl::ListCustomerCategories)) {
      lk.CustomerCategories = namesByID(*r);
    } else {
      // Logged at debug level without a failure entry, unlike the customer groups above.
      log::Debug("could not load customer categories", {{"err", r.error()}});
    }

    // Created before the early return below, so the cache exists even when it isn't primed and
    // customers are looked up one at a time.
    lk.Customers = jtl::NewCustomerCache(client_);
    // Priming only pays off when there are segments to tag customers with.
    if (lk.CustomerGroups.empty() && lk.CustomerCategories.empty()) return;
    constexpr std::string_view activity = "Loading customers";
    if (progress_) progress_(activity, 0, 0);
    // Does by hand what runLookupStep does, because priming reports progress page by page and has
    // a time limit of its own.
    auto [child, cancel] = WithTimeout(ctx_, options_.customerPrimeTimeout);
    ScopedCancel release(std::move(cancel));
    std::function<void(int64_t, int64_t)> onPage;
    // Capturing this is enough here, since the callback is handed to Prime while the loader is
    // alive. Without a progress receiver onPage stays empty.
    if (progress_) onPage = [this, activity](int64_t loaded, int64_t total) { progress_(activity, loaded, total); };
    if (auto st = lk.Customers->Prime(child, 0, onPage); !st) {
      log::Warn("could not prime the customer cache; groups will be fetched per customer instead",
                {{"err", st.error()}});
      fail("customers", "customer tags", st.error());
    }
  }

  // Absent when every recorded step succeeded; otherwise one error that carries all failures.
  std::optional<Error> result() const {
    if (failures_.Failures.empty()) return std::nullopt;
    return failures_.AsError();
  }

 private:
  const Context& ctx_;
  const jtl::Client& client_;
  const LookupProgress& progress_;
  const LoadLookupsOptions& options_;
  LookupStepError failures_;
};

}  // namespace

// Loads everything in a fixed order, which is also the order in which failures are reported. The
// Lookups are returned in any case, and the error beside them only says what is incomplete.
LoadedLookups LoadLookups(const Context& ctx, const jtl::Client& client,
                          const std::vector<std::string>& customFieldNames, const LookupProgress& progress,
                          const LoadLookupsOptions& options) {
  auto lk = std::make_shared<Lookups>();
  Loader loader(ctx, client, progress, options);
  loader.methods(*lk);
  loader.salesChannels(*lk);
  loader.returnReasons(*lk);
  loader.categories(*lk);
  loader.brandsAndGroups(*lk);
  loader.customFields(*lk, customFieldNames);
  loader.customers(*lk);

  lk->Items = jtl::NewItemCache(client);
  // Has to follow the custom-field step, whose result it reads. Both an absent and an empty map
  // mean that articles are read without their custom fields.
  lk->Items->WantCustomFields(lk->CustomFieldTags && !lk->CustomFieldTags->empty());
  return {std::move(lk), loader.result()};
}

// Maps the configured names to definition ids. The result carries the name as JTL spells it, not
// as it was configured.
std::map<int64_t, std::string> resolveCustomFieldTags(const jtl::IDNameMap& definitions,
                                                      const std::vector<std::string>& configured) {
  // Definitions that normalise alike: the smallest id wins, so the choice is stable.
  std::vector<int64_t> ids;
  ids.reserve(definitions.size());
  for (const auto& [id, name] : definitions) ids.push_back(id);
  // The ids are put in ascending order so that the map's own iteration order has no influence on
  // which definition wins.
  std::sort(ids.begin(), ids.end());
  std::unordered_map<std::string, int64_t> index;
  // emplace keeps the first entry for a key. If 7 and 12 are both called "Farbe" apart from case,
  // 7 is entered first and 12 is ignored.
  for (int64_t id : ids) index.emplace(normalizeFieldName(definitions.at(id)), id);

  std::map<int64_t, std::string> result;
  std::vector<std::string> missing;
  for (const auto& name : configured) {
    std::string key = normalizeFieldName(name);
    // Blank configured names are skipped silently and don't show up as missing.
    if (key.empty()) continue;
    if (auto it = index.find(key); it != index.end()) {
      // Two configured names that normalise alike lead to the same id and so to a single entry.
      result[it->second] = definitions.at(it->second);
    } else {
      missing.push_back(name);
    }
  }
  // Unknown names are only warned about; the fields that were found are still used.
  if (!missing.empty())
    log::Warn("some configured product-tag custom fields do not exist in JTL",
              {{"missing", fmt::format("{}", fmt::join(missing, ", "))}, {"available", definitions.size()}});
  if (!result.empty()) {
    std::vector<std::string> fields;
    for (const auto& [id, name] : result) fields.push_back(fmt::format("{}: {}", id, name));
    log::Info("article custom fields will be sent as product tags",
              {{"fields", fmt::format("{}", fmt::join(fields, ", "))}});
  }
  return result;
}

// One summary record, then one record per channel in list order, duplicates included.
void logSalesChannels(std::string_view message, const std::vector<jtl::SalesChannel>& list) {
  log::Info(message, {{"channels", list.size()}});
  for (const auto& c : list) log::Info("sales channel", {{"id", c.ID}, {"type", c.Type}, {"name", c.Name}});
}

}  // namespace tandril::transform
