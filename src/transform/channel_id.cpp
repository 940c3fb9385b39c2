/*
 * Splits a sales-channel id at its dashes into numbers, maps the first two to a platform family
 * and builds a readable name from the family and the remaining keys. Parsing is all or nothing:
 * one bad part makes the whole id unparsed, and fallbackText then returns the id text unchanged.
 */
#include "transform/channel_id.h"

#include <charconv>

namespace tandril::transform {
namespace {

// A decimal integer with an optional sign, nothing else; overflow is no number.
std::optional<int64_t> parseDecimal(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed by hand.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<channelID> parseChannelID(std::string_view text) {
  std::vector<int64_t> parts;
  size_t start = 0;
  while (true) {
    size_t dash = text.find('-', start);
    auto part =
        parseDecimal(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    // Since every dash separates, a doubled, leading or trailing dash produces an empty part and
    // rejects the id; no part can be negative.
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // The first two parts are mandatory, the keys are not: "8-140-3" gives typ 8, plattform 140 and
  // one key, 3.
  if (parts.size() < 2) return std::nullopt;
  channelID id;
  id.typ = parts[0];
  id.plattform = parts[1];
  id.keys.assign(parts.begin() + 2, parts.end());
  return id;
}

std::string platformOf(const channelID& id) {
  switch (id.typ) {
    case 1:
      return "JTL-Wawi";
    case 2:
      return "Online-Shop";
    // For typ 3 and typ 8 the family also depends on plattform; the other types ignore it.
    case 3:
      if (id.plattform == 5) return "XML-Import";
      if (id.plattform == 9) return "REST-API";
      return {};
    case 4:
      return "JTL-Fulfillment-Network";
    case 5:
      return "eBay";
    case 6:
    case 7:
      return "Amazon";
    case 8:
      return id.plattform == 140 ? "Unicorn" : "";
    case 9:
      return "JTL-POS";
    case 11:
      return "SCX";
    default:
      return {};
  }
}

std::string fallbackText(std::string_view id, bool& withKeys) {
  // Reset first, so that the early returns below report no keys whatever the caller passed in.
  withKeys = false;
  auto parsed = parseChannelID(id);
  if (!parsed) return std::string(id);
  std::string family = platformOf(*parsed);
  if (family.empty()) return std::string(id);
  std::string keys;
  for (int64_t k : parsed->keys) {
    // Zero keys are left out of the name: "5-1-0-12" becomes "eBay 12", and "5-1-0" just "eBay".
    if (k <= 0) continue;
    if (!keys.empty()) keys += '-';
    keys += std::to_string(k);
  }
  if (keys.empty()) return family;
  withKeys = true;
  return family + " " + keys;
}

}  // namespace tandril::transform
