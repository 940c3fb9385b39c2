// The platform family of a parsed sales-channel id, shared by the cache's
// platform rule and its fallback names.
#pragma once

#include <string>
#include <string_view>

#include "transform/lookups.h"

namespace tandril::transform {

// "eBay" for typ 5, "REST-API" for 3-9, ...; the empty text outside the table.
std::string platformOf(const channelID& id);

// The name of a channel the list does not resolve: its family, followed by its
// positive keys ("eBay 12", "SCX 4-7"); the id itself when it has no family.
// `withKeys` tells whether keys were written, i.e. the channel's own name is lost.
std::string fallbackText(std::string_view id, bool& withKeys);

}  // namespace tandril::transform
