// Reading a tenant's master data from JTL-Wawi, once at tenant start and again on
// a live configuration reload.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "jtl/client.h"
#include "jtl/master_records.h"
#include "transform/lookup_step_error.h"
#include "transform/lookups.h"

namespace tandril::transform {

struct LoadedLookups {
  std::shared_ptr<Lookups> lookups;  // never null, also when err is set
  std::optional<Error> err;          // absent, or an error carrying a LookupStepError
};

// Time limits of the steps; tests shorten them.
struct LoadLookupsOptions {
  Context::Clock::duration stepTimeout = lookupStepTimeout;
  Context::Clock::duration customerPrimeTimeout = std::chrono::seconds(600);
};

// Reads every kind of master data in a fixed order. A failed step leaves its
// field empty or absent and is recorded; no step is skipped because an earlier
// one failed. `customFieldNames` are the article custom fields whose values
// become product tags. EmailHashSalt, IDPrefix and GATxIDSource stay empty.
LoadedLookups LoadLookups(const Context& ctx, const jtl::Client& client,
                          const std::vector<std::string>& customFieldNames, const LookupProgress& progress = nullptr,
                          const LoadLookupsOptions& options = {});

// The configured names matched to the definitions (custom-field id -> name),
// ignoring case and surrounding blanks; the result is named as JTL spells it.
std::map<int64_t, std::string> resolveCustomFieldTags(const jtl::IDNameMap& definitions,
                                                      const std::vector<std::string>& configured);

// One info record with the count, then one per channel.
void logSalesChannels(std::string_view message, const std::vector<jtl::SalesChannel>& list);

}  // namespace tandril::transform
