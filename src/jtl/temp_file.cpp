/*
 * Creates a uniquely named file, fills it, flushes it to disk and moves it over a target. The
 * calls go in that order: Create opens the descriptor, WriteSyncClose uses it up, and RenameTo
 * works on the path alone. Thin wrappers hide the difference between the Windows and POSIX calls,
 * and failures carry the system's error number. The destructor closes the descriptor but leaves
 * the file on disk, so a caller that gives up has to call Remove.
 */
#include "jtl/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace tandril::jtl {

namespace {

#ifdef _WIN32
// _O_EXCL makes the open fail when the name is taken, which Create relies on; _O_BINARY keeps line
// feeds from becoming CR LF.
constexpr int kCreateFlags = _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY;
int openNew(const std::string& path) {
  return ::_wopen(std::filesystem::path(std::u8string(path.begin(), path.end())).c_str(), kCreateFlags,
                  _S_IREAD | _S_IWRITE);
}
int syncFile(int fd) { return ::_commit(fd); }
int writeSome(int fd, const char* p, size_t n) { return ::_write(fd, p, static_cast<unsigned>(n)); }
int closeFile(int fd) { return ::_close(fd); }
#else
int openNew(const std::string& path) { return ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600); }
int syncFile(int fd) { return ::fsync(fd); }
ssize_t writeSome(int fd, const char* p, size_t n) { return ::write(fd, p, n); }
int closeFile(int fd) { return ::close(fd); }
#endif

// Paths are UTF-8 text on every system.
std::filesystem::path fsPath(std::string_view s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }
std::string textOf(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// The system's text for an error number, starting lower case ("no such file or directory").
Error osError(int code) {
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return NewOsError(std::move(text), code);
}

// Joins a process-wide counter modulo 1000 with ten random digits: counter 7 and random 42 give
// "70000000042". The generator is per thread and needs no lock. The name is only likely to be new;
// the exclusive open settles it.
std::string uniquePart() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}{:010}", counter.fetch_add(1) % 1000, rng() % 10000000000ULL);
}

}  // namespace

Result<TempFile> TempFile::Create(const std::string& dir, std::string_view pattern) {
  // "order-*.xml" splits into "order-" and ".xml"; without a star the unique part goes at the end.
  const size_t star = pattern.rfind('*');
  const std::string_view head = star == std::string_view::npos ? pattern : pattern.substr(0, star);
  const std::string_view tail = star == std::string_view::npos ? "" : pattern.substr(star + 1);
  int code = 0;
  for (int tries = 0; tries < 100; ++tries) {
    std::string path = textOf(fsPath(dir) / fsPath(fmt::format("{}{}{}", head, uniquePart(), tail)));
    const int fd = openNew(path);
    if (fd >= 0) return TempFile(std::move(path), fd);
    code = errno;
    // Only a taken name is worth another try.
    if (code != EEXIST) break;
  }
  return Fail(osError(code));
}

TempFile::~TempFile() {
  if (fd_ >= 0) closeFile(fd_);
}

Status TempFile::WriteSyncClose(std::string_view data) {
  while (!data.empty()) {
    const auto n = writeSome(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(osError(errno));
    }
    // A write may take fewer bytes than asked, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (syncFile(fd_) != 0) return Fail(osError(errno));
  const int fd = fd_;
  // Given up before the close, so that the destructor does not close the same number again after a
  // failure; it may by then belong to another file.
  fd_ = -1;
  if (closeFile(fd) != 0) return Fail(osError(errno));
  return {};
}

Status TempFile::RenameTo(const std::string& target) const {
  std::error_code ec;
  std::filesystem::rename(fsPath(path_), fsPath(target), ec);
  if (ec) {
    std::string text = ec.message();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return Fail(NewOsError(std::move(text), ec.value()));
  }
  return {};
}

void TempFile::Remove() const {
  std::error_code ec;
  std::filesystem::remove(fsPath(path_), ec);
}

}  // namespace tandril::jtl
