/*
 * Checks what the user typed into a field and returns an empty Status when it passes, or Fail with
 * a short message for the first rule it breaks. The URL and day checks trim the text first; the
 * tenant check takes it as it stands, so a surrounding space fails there.
 */
#include "ui/widgets/validators.h"

#include <fmt/format.h>

#include "ui/widgets/text_parse.h"

namespace tandril::ui {

namespace {

constexpr size_t maxTenantIDBytes = 64;

}  // namespace

Status ValidateJTLBaseURL(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return Fail("required");
  if (!text.starts_with("http://") && !text.starts_with("https://")) return Fail("must start with http:// or https://");
  // Only a warning: the windows add the slash when they save.
  if (!text.ends_with("/")) return Fail("should end with / (added automatically on save)");
  return {};
}

Status ValidateVeltraBaseURL(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return Fail("required");
  if (!text.starts_with("https://")) return Fail("must start with https://");
  return {};
}

Status ValidatePositiveDays(std::string_view text) {
  text = TrimSpace(text);
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool negative = i == 1 && text[0] == '-';
  long long v = 0;
  size_t start = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Tested after each digit, so v cannot overflow however many digits follow. 1000000000 itself
    // still passes.
    if (v > 1'000'000'000) return Fail("whole number of days");
  }
  // i == start means that no digit was read, as with "+" alone.
  if (i == start || negative || v <= 0) return Fail("whole number of days");
  return {};
}

Status ValidateTenantID(std::string_view text) {
  if (text.empty()) return Fail("required");
  // size() counts bytes, and so does the limit.
  if (text.size() > maxTenantIDBytes) return Fail(fmt::format("at most {} characters", maxTenantIDBytes));
  if (text == "." || text == "..") return Fail("not a usable name");
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return Fail("only letters, digits, - and _");
  }
  return {};
}

}  // namespace tandril::ui
