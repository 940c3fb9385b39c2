/*
 * Shows a toast by running PowerShell on a script file. ShowToast creates, writes and closes the
 * file, then starts the process, and tags a failure with the step it happened in. After a
 * successful start, a detached thread holds the process handle and deletes the file once the
 * process ends.
 */
#include <windows.h>

#include <filesystem>
#include <thread>

#include "platform/temp_file.h"
#include "platform/toast.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

namespace {

// Keeps the cause's message as the visible text and adds the step as a detail, so callers can tell
// the steps apart.
std::unexpected<Error> failed(ToastStep step, const Error& cause) {
  return Fail(Error::WithDetail(cause.Message(), ToastFailure{step}, cause));
}

std::string userTempDir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  if (ec) return ".";
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

bool NativeToasts() { return true; }

Status ShowToast(std::string_view title, std::string_view message, const std::string& tempDir) {
  auto file = TempFile::Create(tempDir.empty() ? userTempDir() : tempDir, toastScriptPattern);
  if (!file) return failed(ToastStep::CreateScript, file.error());
  Status st = file->Write(ToastScript(title, message));
  // The file must be closed before PowerShell starts, as it was opened without sharing and could
  // not be read otherwise. A failed close counts as a failed write.
  if (st) st = file->Close();
  if (!st) {
    file->Discard();
    return failed(ToastStep::WriteScript, st.error());
  }
  const std::string path = file->Path();
  // Captures its own copy of the path, because the detached thread runs it after ShowToast has
  // returned.
  auto remove = [path] {
    if (auto wide = Utf8ToUtf16(path)) DeleteFileW(wide->c_str());
  };

  auto wpath = Utf8ToUtf16(path);
  if (!wpath) {
    remove();
    return failed(ToastStep::Start, wpath.error());
  }
  // The path is ours (the temporary folder and digits); quoted for the command line.
  std::wstring cmd = L"powershell.exe -NoProfile -ExecutionPolicy Bypass -File \"" + *wpath + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    Error err = LastWindowsError();
    remove();
    return failed(ToastStep::Start, err);
  }
  // Only the process handle is needed for the wait; an open thread handle would leak.
  CloseHandle(pi.hThread);
  // PowerShell reads the script after it started: the file goes when it ends.
  std::thread([process = pi.hProcess, remove] {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    remove();
  }).detach();
  return {};
}

}  // namespace tandril::platform
