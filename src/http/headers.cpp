/*
 * Looks up and replaces headers by name, ignoring ASCII case, in a list that may repeat a name.
 */
#include <algorithm>

#include "http/transport.h"

namespace tandril::http {

namespace {
bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    return x == y;
  });
}
}  // namespace

std::string GetHeader(const Headers& h, std::string_view name) {
  // The first match wins; a missing header and an empty one look the same.
  for (const auto& [k, v] : h)
    if (sameName(k, name)) return v;
  return {};
}

void SetHeader(Headers& h, std::string_view name, std::string value) {
  // Removes every duplicate before the new value goes last.
  std::erase_if(h, [&](const auto& kv) { return sameName(kv.first, name); });
  h.emplace_back(std::string(name), std::move(value));
}

}  // namespace tandril::http
