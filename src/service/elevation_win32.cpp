#include <windows.h>
// shellapi.h needs the types of windows.h
#include <shellapi.h>

#include "platform/utf16.h"
#include "platform/win_error.h"
#include "service/control.h"
#include "service/elevation.h"

namespace tandril::service {

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

// The shell asks the user; the runner is not involved on Windows.
Status RelaunchElevated(const std::vector<std::string>& args, ProcessRunner&) { return RelaunchElevated(args); }

Status RelaunchElevated(const std::vector<std::string>& args) {
  auto exe = ExecutablePath();
  if (!exe) return FailWrap(exe.error(), "get executable path");
  auto file = platform::Utf8ToUtf16(*exe);
  auto params = platform::Utf8ToUtf16(WindowsCommandLine(args));
  if (!file) return FailWrap(file.error(), "relaunch elevated");
  if (!params) return FailWrap(params.error(), "relaunch elevated");
  std::wstring dir = *file;
  if (auto pos = dir.find_last_of(L"\\/"); pos != std::wstring::npos) dir.resize(pos);
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", file->c_str(), params->c_str(), dir.c_str(), SW_SHOWNORMAL));
  if (r > 32) return {};
  DWORD code = GetLastError();
  if (code == ERROR_CANCELLED) return Fail(ErrElevationDeclined());
  return FailWrap(platform::WindowsError(code != 0 ? code : static_cast<DWORD>(r)), "relaunch elevated");
}

}  // namespace tandril::service
