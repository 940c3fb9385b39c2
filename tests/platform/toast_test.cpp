/*
 * Compares the PowerShell text that shows a Windows notification; no script is run. EscapeToast()
 * is checked alone first, then ToastScript() line by line with a title and a body that contain the
 * characters to be escaped.
 */
#include "platform/toast.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tandril::platform {
namespace {

// Inside double quotes PowerShell expands $, ends the string at " and takes the backtick as its
// escape character, so each of the three gets a backtick in front. The three characters `$" thus
// become six: ``, `$ and `".
TEST(Toast, EscapeKeepsEveryTextIntactInsideDoubleQuotes) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"$env:USERNAME", "`$env:USERNAME"},
      {"say \"hi\"", "say `\"hi`\""},
      {"a`b", "a``b"},
      // The escapes added for $ and " are not doubled again.
      {"`$\"", "```$`\""},
      {"Größe: 5 €", "Größe: 5 €"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeToast(c.in), c.out) << c.in;
}

TEST(Toast, ScriptIsSevenLinesWithBothTextsEscaped) {
  const std::string script = ToastScript("Update \"1.2\"", "costs $5 `now`");
  std::vector<std::string> lines;
  std::istringstream in(script);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 7u);
  // getline() drops the line ends and yields no empty line after the last one, so the final
  // newline needs its own check.
  EXPECT_EQ(script.back(), '\n');
  EXPECT_EQ(lines[0],
            "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = "
            "WindowsRuntime] | Out-Null");
  EXPECT_EQ(lines[1],
            "$template = [Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent([Windows.UI."
            "Notifications.ToastTemplateType]::ToastText02)");
  EXPECT_EQ(lines[2], "$texts = $template.GetElementsByTagName(\"text\")");
  EXPECT_EQ(lines[3], "$texts.Item(0).AppendChild($template.CreateTextNode(\"Update `\"1.2`\"\")) | Out-Null");
  EXPECT_EQ(lines[4], "$texts.Item(1).AppendChild($template.CreateTextNode(\"costs `$5 ``now``\")) | Out-Null");
  EXPECT_EQ(lines[5], "$toast = [Windows.UI.Notifications.ToastNotification]::new($template)");
  EXPECT_EQ(lines[6],
            "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier(\"Tandril\").Show($toast)");
}

}  // namespace
}  // namespace tandril::platform
