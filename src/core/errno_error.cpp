/*
 * Turns an errno value into an Error that reads as the system's own text and keeps the number for
 * OsErrorCode.
 */
#include "core/errno_error.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <string>

namespace tandril {
namespace {

std::string Lowered(int code) {
  std::string text = std::strerror(code);
  // tolower is undefined for negative values, so a char above 0x7F goes through unsigned char.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

Error ErrnoError(int code) { return NewOsError(Lowered(code), code); }

Error ErrnoError(std::string_view op, std::string_view what, int code) {
  return NewOsError(fmt::format("{} {}: {}", op, what, Lowered(code)), code);
}

}  // namespace tandril
