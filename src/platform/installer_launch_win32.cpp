// windows.h first: shellapi.h needs its types.
#include <windows.h>

#include <shellapi.h>

#include <filesystem>

#include "platform/installer_launch.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

Status LaunchInstaller(const std::string& path) {
  auto file = Utf8ToUtf16(path);
  if (!file) return FailWrap(file.error(), "installer path");
  const std::wstring dir = std::filesystem::path(*file).parent_path().wstring();
  // "runas" asks for elevation even when the installer's manifest does not; a
  // declined prompt ends here with ERROR_CANCELLED (1223).
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", file->c_str(), nullptr, dir.empty() ? nullptr : dir.c_str(), SW_SHOWNORMAL));
  if (result > 32) return {};
  DWORD code = GetLastError();
  // Older shells leave the last error unset and only return their own code.
  if (code == ERROR_SUCCESS) code = static_cast<DWORD>(result);
  return Fail(WindowsError(code));
}

}  // namespace tandril::platform
