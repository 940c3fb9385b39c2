#include "update/json_time.h"

namespace tandril::update {

namespace {

// 0001-01-01T00:00:00 with optional zero fraction and a zero offset: the zero
// time, which lies outside the range of Time.
bool isUnset(std::string_view s) {
  constexpr std::string_view head = "0001-01-01T00:00:00";
  if (!s.starts_with(head)) return false;
  s.remove_prefix(head.size());
  if (s.starts_with('.')) {
    s.remove_prefix(1);
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    while (!s.empty() && s[0] == '0') s.remove_prefix(1);
  }
  return s == "Z" || s == "z" || s == "+00:00" || s == "-00:00";
}

}  // namespace

std::string FormatJSONTime(const std::optional<Time>& t) {
  if (!t) return std::string(UnsetTimeText);
  return FormatRFC3339Nano(*t);
}

Result<std::optional<Time>> ParseJSONTime(std::string_view text) {
  if (isUnset(text)) return std::optional<Time>();
  auto t = ParseRFC3339(text);
  if (!t) return std::unexpected(t.error());
  return std::optional<Time>(*t);
}

}  // namespace tandril::update
