#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/temp_file.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

namespace {

std::filesystem::path fsPath(std::string_view s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }

}  // namespace

Result<TempFile> TempFile::Create(const std::string& dir, std::string_view pattern) {
  TempName names(dir, pattern);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = names.Next();
    int fd = ::_wopen(fsPath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (errno != EEXIST) return Fail(errnoError(errno));
  }
  return Fail(errnoError(EEXIST));
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::_close(fd_);
}

Status TempFile::Write(std::string_view data) {
  while (!data.empty()) {
    const unsigned chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
    int n = ::_write(fd_, data.data(), chunk);
    if (n < 0) return Fail(errnoError(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status TempFile::Sync() {
  if (::_commit(fd_) != 0) return Fail(errnoError(errno));
  return {};
}

Status TempFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (::_close(fd) != 0) return Fail(errnoError(errno));
  return {};
}

void TempFile::Discard() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
  ::_wunlink(fsPath(path_).c_str());
}

Status ReplaceRename(const std::string& from, const std::string& to) {
  auto f = platform::Utf8ToUtf16(from);
  if (!f) return std::unexpected(f.error());
  auto t = platform::Utf8ToUtf16(to);
  if (!t) return std::unexpected(t.error());
  if (!MoveFileExW(f->c_str(), t->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail(platform::LastWindowsError());
  return {};
}

}  // namespace tandril::platform
