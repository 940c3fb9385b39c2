#include <windows.h>

#include "platform/message_box.h"
#include "platform/utf16.h"
#include "platform/win_error.h"

namespace tandril::platform {

namespace {

UINT iconFlag(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Warning:
      return MB_ICONWARNING;
    case MessageIcon::Error:
      return MB_ICONERROR;
    case MessageIcon::Information:
      break;
  }
  return MB_ICONINFORMATION;
}

// A NUL would end the text early: such a text is refused rather than cut.
Result<std::wstring> wide(const std::string& s) {
  if (s.find('\0') != std::string::npos) return Fail("contains a NUL character");
  return Utf8ToUtf16(s);
}

int box(const std::string& title, const std::string& text, UINT flags) {
  auto answer = NativeMessageBox(title, text, flags);
  return answer ? *answer : 0;
}

class nativeBoxes final : public MessageBoxes {
 public:
  void Show(MessageIcon icon, const std::string& title, const std::string& text) override {
    box(title, text, MB_OK | iconFlag(icon));
  }
  bool AskYesNo(const std::string& title, const std::string& text) override {
    return box(title, text, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
  }
};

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

namespace {
MessageBoxes* replacement = nullptr;
}  // namespace

MessageBoxes& SystemMessageBoxes() {
  static nativeBoxes b;
  return replacement ? *replacement : b;
}

void SetSystemMessageBoxes(MessageBoxes* boxes) { replacement = boxes; }

}  // namespace tandril::platform
