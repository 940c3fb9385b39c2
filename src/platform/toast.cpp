/*
 * Builds the PowerShell text that shows a toast, and the wording for a step that failed.
 * ToastScript sends the title and the message through EscapeToast before it places them in the
 * script's double-quoted strings.
 */
#include "platform/toast.h"

#include <fmt/format.h>

namespace tandril::platform {

// Works in a single pass over the input, so a backtick it adds is never looked at again: a$b
// becomes a`$b, and a lone backtick becomes two.
std::string EscapeToast(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '`') {
      out += "``";
    } else if (c == '$' || c == '"') {
      out += '`';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string ToastScript(std::string_view title, std::string_view message) {
  // The two {} are filled in order, title then message. A literal brace added to the script would
  // have to be doubled for fmt.
  return fmt::format(
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
      "| Out-Null\n"
      "$template = "
      "[Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent([Windows.UI.Notifications."
      "ToastTemplateType]::ToastText02)\n"
      "$texts = $template.GetElementsByTagName(\"text\")\n"
      "$texts.Item(0).AppendChild($template.CreateTextNode(\"{}\")) | Out-Null\n"
      "$texts.Item(1).AppendChild($template.CreateTextNode(\"{}\")) | Out-Null\n"
      "$toast = [Windows.UI.Notifications.ToastNotification]::new($template)\n"
      "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier(\"Tandril\").Show($toast)\n",
      EscapeToast(title), EscapeToast(message));
}

const char* ToastFailureText(ToastStep step) {
  switch (step) {
    case ToastStep::CreateScript:
      return "failed to create toast script";
    case ToastStep::WriteScript:
      return "failed to write toast script";
    case ToastStep::Start:
      return "failed to show toast";
  }
  // The switch has no default, so a compiler can warn when a new step is left out; this line
  // serves values outside the enum.
  return "failed to show toast";
}

}  // namespace tandril::platform
