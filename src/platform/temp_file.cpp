/*
 * Makes candidate names for temporary files and deletes files by path. The constructor splits the
 * pattern once, and each Next call puts a new random number between the two halves. Nothing here
 * checks that a name is free, so the caller must create the file exclusively and draw again on a
 * clash.
 */
#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/errno_error.h"
#include "platform/temp_file.h"
#include "platform/utf8_path.h"

namespace tandril::platform {

namespace {
#ifdef _WIN32
constexpr char separator = '\\';
#else
constexpr char separator = '/';
#endif
}  // namespace

TempName::TempName(const std::string& dir, std::string_view pattern)
    : base_(dir.empty() ? std::string(".") : dir), prefix_(pattern) {
  // "a*b*.txt" gives prefix "a*b" and suffix ".txt". Without a star the prefix stays the whole
  // pattern and the suffix empty, which puts the number at the end.
  if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix_ = std::string(pattern.substr(0, star));
    suffix_ = std::string(pattern.substr(star + 1));
  }
}

std::string TempName::Next() const {
  // One generator per thread, seeded on first use, so concurrent calls share no state and need no
  // lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  return fmt::format("{}{}{}{}{}", base_, separator, prefix_, rng(), suffix_);
}

Status RemoveIfExists(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(Utf8Path(path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return FailWrap(NewOsError(ec.message(), ec.value()), fmt::format("remove {}", path));
  return {};
}

}  // namespace tandril::platform
