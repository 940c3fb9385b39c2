#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "update/temp_file.h"

namespace tandril::update {

namespace {

Error osError(int code) {
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return NewOsError(std::move(text), code);
}

std::string randomDigits() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::to_string(rng());
}

}  // namespace

Result<TempFile> TempFile::Create(const std::string& dir, std::string_view pattern) {
  std::string prefix(pattern), suffix;
  if (auto star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
  const std::string base = dir.empty() ? std::string(".") : dir;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = fmt::format("{}/{}{}{}", base, prefix, randomDigits(), suffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (errno != EEXIST) return Fail(osError(errno));
  }
  return Fail(osError(EEXIST));
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status TempFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status TempFile::Sync() {
  if (::fsync(fd_) != 0) return Fail(osError(errno));
  return {};
}

Status TempFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(osError(errno));
  return {};
}

void TempFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
}

Status ReplaceRename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(osError(errno));
  return {};
}

}  // namespace tandril::update
