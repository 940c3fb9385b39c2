// Paths are UTF-8 text throughout the system; std::filesystem wants to be told so,
// or Windows reads them in the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tandril::platform {

inline std::filesystem::path Utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string PathText(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

}  // namespace tandril::platform
