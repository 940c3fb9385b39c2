// Windows: no call follows a reparse point (symbolic link or junction) at the
// path: files are opened with FILE_FLAG_OPEN_REPARSE_POINT and refused when
// they turn out to be one; folders are checked by their attributes. The data
// directory's rights keep users from changing files others created, so there
// is no owner check here.
#include <windows.h>

#include <optional>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

// The rest of an open file, errors naming `path`.
Result<std::string> ReadToEnd(File& f, const std::string& path);

namespace {

Error osError(std::string_view op, std::string_view path, DWORD code) {
  Error cause = WindowsError(code);
  return Error::WrapWithMessage(fmt::format("{} {}: {}", op, path, cause.Message()), cause);
}

// "open /x/status.json: is a symbolic link", in the form of the system's errors.
Error unsafe(std::string_view op, std::string_view path, std::string_view why) {
  return Error::WrapWithMessage(fmt::format("{} {}: {}", op, path, why), ErrUnsafePath());
}

Status checkRegularFile(HANDLE h, const std::string& path, bool singleLink) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return Fail(osError("stat", path, GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return Fail(unsafe("open", path, "is a link (reparse point)"));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h) != FILE_TYPE_DISK)
    return Fail(unsafe("open", path, "is not a regular file"));
  if (singleLink && info.nNumberOfLinks != 1) return Fail(unsafe("open", path, "has other hard links"));
  return {};
}

Result<File> openChecked(const std::string& path, DWORD access, DWORD disposition, bool singleLink) {
  auto wide = Utf8ToUtf16(path);
  if (!wide) return Fail(wide.error());
  // Reading the attributes is what the checks below need.
  HANDLE h =
      CreateFileW(wide->c_str(), access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(osError("open", path, GetLastError()));
  File f(h);
  if (auto st = checkRegularFile(h, path, singleLink); !st) return Fail(st.error());
  return f;
}

}  // namespace

std::optional<unsigned> RegularFileMode(const std::string&) { return std::nullopt; }

void syncDir(const std::string&) {}  // MOVEFILE_WRITE_THROUGH did it

Status File::Write(std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!WriteFile(h_, data.data(), chunk, &n, nullptr)) return Fail(LastWindowsError());
    data.remove_prefix(n);
  }
  return {};
}

Status File::Sync() {
  if (!FlushFileBuffers(h_)) return Fail(LastWindowsError());
  return {};
}

Result<int64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h_, &size)) return Fail(LastWindowsError());
  return static_cast<int64_t>(size.QuadPart);
}

Result<size_t> File::Read(char* buf, size_t n) {
  const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(h_, buf, chunk, &got, nullptr)) return Fail(LastWindowsError());
  return static_cast<size_t>(got);
}

Status File::SetMode(unsigned) { return {}; }

Status File::Close() {
  if (h_ == invalid) return {};
  HANDLE h = h_;
  h_ = invalid;
  if (!CloseHandle(h)) return Fail(LastWindowsError());
  return {};
}

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  auto wide = Utf8ToUtf16(path);
  if (!wide) return Fail(wide.error());
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return Fail(osError("open", path, code));
  }
  File f(h);
  if (GetFileType(h) != FILE_TYPE_DISK) return Fail(unsafe("read", path, "is not a regular file"));
  auto content = ReadToEnd(f, path);
  if (!content) return Fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

Status MakeDirs(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && IsPathSeparator(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();
  if (p.empty()) return {};
  auto wide = Utf8ToUtf16(p);
  if (!wide) return Fail(wide.error());
  DWORD attrs = GetFileAttributesW(wide->c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail(osError("mkdir", p, ERROR_DIRECTORY));
  }
  std::string parent = ParentDir(p);
  if (!parent.empty() && parent != p) {
    if (auto st = MakeDirs(parent); !st) return st;
  }
  // The folder inherits the rights of its parent (the data directory's).
  if (!CreateDirectoryW(wide->c_str(), nullptr)) {
    const DWORD code = GetLastError();
    attrs = GetFileAttributesW(wide->c_str());
    if (code == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
      return {};
    return Fail(osError("mkdir", p, code));
  }
  return {};
}

Status makeRealDir(const std::string& path) {
  auto wide = Utf8ToUtf16(path);
  if (!wide) return Fail(wide.error());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD attrs = GetFileAttributesW(wide->c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(unsafe("mkdir", path, "is a link (reparse point)"));
      if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
      return Fail(osError("mkdir", path, ERROR_DIRECTORY));
    }
    if (CreateDirectoryW(wide->c_str(), nullptr)) return {};
    // Created by someone else in the meantime: look again at what it is.
    if (const DWORD code = GetLastError(); code != ERROR_ALREADY_EXISTS) return Fail(osError("mkdir", path, code));
  }
  return Fail(osError("mkdir", path, ERROR_ALREADY_EXISTS));
}

Result<File> OpenForAppend(const std::string& path, unsigned) {
  return openChecked(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, true);
}

Result<File> OpenForLock(const std::string& path, unsigned) {
  // WRITE_DAC: the lock closes its file to other accounts (file_lock_win32.cpp).
  return openChecked(path, GENERIC_READ | GENERIC_WRITE | WRITE_DAC, OPEN_ALWAYS, true);
}

Result<File> OpenForReadNoFollow(const std::string& path) {
  return openChecked(path, GENERIC_READ, OPEN_EXISTING, false);
}

}  // namespace tandril::platform
