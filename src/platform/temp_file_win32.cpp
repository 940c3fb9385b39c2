/*
 * Creates, discards and renames files through the wide Windows API. Each path is converted from
 * UTF-8 first, so invalid text fails before the file system is touched. Create draws names from
 * TempName until one is new, and gives up after 10000 clashes.
 */
#include <windows.h>

#include "platform/temp_file.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

Result<TempFile> TempFile::Create(const std::string& dir, std::string_view pattern) {
  TempName names(dir, pattern);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = names.Next();
    auto wide = Utf8ToUtf16(path);
    if (!wide) return Fail(wide.error());
    // CREATE_NEW fails on anything already at the name, a reparse point included.
    HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile(std::move(path), File(h));
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return Fail(WindowsError(code));
  }
  return Fail(WindowsError(ERROR_FILE_EXISTS));
}

// The order matters: Create opens the file with share mode 0, so DeleteFileW would fail while the
// handle is still open.
void TempFile::Discard() {
  (void)file_.Close();
  if (auto wide = Utf8ToUtf16(path_)) DeleteFileW(wide->c_str());
}

Status ReplaceRename(const std::string& from, const std::string& to) {
  auto f = Utf8ToUtf16(from);
  if (!f) return Fail(f.error());
  auto t = Utf8ToUtf16(to);
  if (!t) return Fail(t.error());
  // Write-through makes the call return only once the move has reached the disk. Copying is not
  // allowed by these flags, so a move to another volume fails.
  if (!MoveFileExW(f->c_str(), t->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail(LastWindowsError());
  return {};
}

}  // namespace tandril::platform
