/*
 * Reads whole files, creates folder chains and replaces files on Windows, taking UTF-8 paths and
 * reporting failures with the system's own message text. Replacing writes a temporary file next to
 * the target, flushes it, closes it and then renames it over the target. That order matters: a
 * failure before the rename leaves the old content in place.
 */
#include <windows.h>

#include <atomic>
#include <random>

#include <fmt/format.h>

#include "config/file_io.h"

namespace tandril::config {

namespace {

// Called twice: first to measure, then to convert. Passing the length means the view needs no
// terminator, and the early return is needed because the API rejects a length of zero.
std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The system allocates the text, so it is released with LocalFree. "Access is denied.\r\n" for
// a.yml becomes "open a.yml: Access is denied"; a code without a text gives "Windows error N".
Error osError(std::string_view op, std::string_view path, DWORD code) {
  char* buf = nullptr;
  DWORD len =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string text = len && buf ? std::string(buf, len) : fmt::format("Windows error {}", code);
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return NewOsError(fmt::format("{} {}: {}", op, path, text), static_cast<int>(code));
}

bool isDir(const std::wstring& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // A missing file gives an empty optional, which callers can tell from an existing file with no
    // content.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return Fail(osError("open", path, code));
  }
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      // Saved before CloseHandle, which may overwrite the last error.
      DWORD code = ::GetLastError();
      ::CloseHandle(h);
      return Fail(osError("read", path, code));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  ::CloseHandle(h);
  return std::optional<std::string>(std::move(out));
}

// "C:\data\a.yml" gives "C:\data", "C:\x" gives "C:\", and a bare "a.yml" gives an empty string.
std::string ParentDir(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return "";
  // Keep the root of "C:\x" and "\x".
  if (pos == 0 || (pos == 2 && path[1] == ':')) return path.substr(0, pos + 1);
  return path.substr(0, pos);
}

Status MakeDirs(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && isSeparator(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  if (p.empty()) return {};
  std::wstring w = wide(p);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail(osError("mkdir", p, ERROR_DIRECTORY));
  }
  std::string parent = ParentDir(p);
  // ParentDir returns a root such as "C:\" unchanged, so the comparison ends the recursion there.
  if (!parent.empty() && parent != p) {
    if (auto st = MakeDirs(parent); !st) return st;
  }
  // The folder inherits the permissions of its parent (the data directory's ACL).
  if (!::CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD code = ::GetLastError();
    // Another process may have created the folder since the check above; that counts as success.
    if (code == ERROR_ALREADY_EXISTS && isDir(w)) return {};
    return Fail(osError("mkdir", p, code));
  }
  return {};
}

Status ReplaceFile(const std::string& path, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::wstring target = wide(path);
  std::wstring tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    // CREATE_NEW refuses a name that is already taken, so each retry draws a new counter value and
    // random number.
    tmp = wide(fmt::format("{}.tmp-{}-{}-{:08x}", path, ::GetCurrentProcessId(), counter.fetch_add(1), rng()));
    h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
      return Fail(osError("open", path, ::GetLastError()));
  }
  if (h == INVALID_HANDLE_VALUE) return Fail(osError("open", path, ERROR_FILE_EXISTS));

  // Callers build the error, and so read GetLastError, before this runs its own system calls.
  auto abandon = [&](Error err) {
    ::CloseHandle(h);
    ::DeleteFileW(tmp.c_str());
    return Fail(std::move(err));
  };
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so data goes out in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three writes.
    DWORD chunk = static_cast<DWORD>(data.size() > (1u << 30) ? (1u << 30) : data.size());
    DWORD n = 0;
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return abandon(osError("write", path, ::GetLastError()));
    data.remove_prefix(n);
  }
  if (!::FlushFileBuffers(h)) return abandon(osError("sync", path, ::GetLastError()));
  ::CloseHandle(h);
  // The handle was opened without sharing, so it has to be closed before this rename can succeed.
  if (!::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    return Fail(osError("rename", path, code));
  }
  return {};
}

}  // namespace tandril::config
