#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "update/temp_file.h"

namespace tandril::update {

Status RemoveIfExists(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return FailWrap(NewOsError(ec.message(), ec.value()), fmt::format("remove {}", path));
  return {};
}

}  // namespace tandril::update
