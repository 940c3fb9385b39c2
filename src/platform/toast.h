// Windows toast notifications: a short PowerShell script that shows the toast
// under the application id "Tandril". Other systems show their notifications
// through the desktop's own means (the tray icon's message).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::platform {

// Escapes a text for a double-quoted PowerShell string: ` first (so the
// escapes added for $ and " are not doubled), then $ and ".
std::string EscapeToast(std::string_view text);

// The seven-line script with both texts escaped.
std::string ToastScript(std::string_view title, std::string_view message);

// Name pattern of the script files in the user's temporary folder.
inline constexpr const char* toastScriptPattern = "tandril-toast-*.ps1";

// Which step of ShowToast failed: a detail of its error, found with As<>.
enum class ToastStep { CreateScript, WriteScript, Start };
struct ToastFailure {
  ToastStep step;
};
// "failed to create toast script", "failed to write toast script", "failed to show toast".
const char* ToastFailureText(ToastStep step);

// Whether this system shows toasts through ShowToast.
bool NativeToasts();

// Writes the script into a new file in `tempDir` (the user's temporary folder
// when empty) and starts PowerShell on it without a window; returns once it
// started. The file is deleted when PowerShell ends, or at once when it could
// not start. Fails everywhere but on Windows.
Status ShowToast(std::string_view title, std::string_view message, const std::string& tempDir = {});

}  // namespace tandril::platform
