#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/temp_file.h"

namespace tandril::platform {

Result<TempFile> TempFile::Create(const std::string& dir, std::string_view pattern) {
  TempName names(dir, pattern);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = names.Next();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (errno != EEXIST) return Fail(errnoError(errno));
  }
  return Fail(errnoError(EEXIST));
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status TempFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errnoError(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status TempFile::Sync() {
  if (::fsync(fd_) != 0) return Fail(errnoError(errno));
  return {};
}

Status TempFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(errnoError(errno));
  return {};
}

void TempFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
}

Status ReplaceRename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errnoError(errno));
  return {};
}

}  // namespace tandril::platform
