#include <windows.h>

#include "platform/message_box.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

namespace {

// A NUL would end the text early: such a text is refused rather than cut.
Result<std::wstring> wide(const std::string& s) {
  if (s.find('\0') != std::string::npos) return Fail("contains a NUL character");
  return Utf8ToUtf16(s);
}

}  // namespace

Result<int> NativeMessageBox(const std::string& title, const std::string& text, unsigned flags) {
  auto m = wide(text);
  if (!m) return FailWrap(m.error(), "winui: invalid message text");
  auto t = wide(title);
  if (!t) return FailWrap(t.error(), "winui: invalid message title");
  // Comes to the front even when the process has no window of its own.
  int answer = MessageBoxW(nullptr, m->c_str(), t->c_str(), flags | MB_SETFOREGROUND | MB_TOPMOST);
  if (answer == 0) return Fail(Wrap(LastWindowsError(), "winui: MessageBox failed"));
  return answer;
}

}  // namespace tandril::platform
