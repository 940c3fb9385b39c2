#include <windows.h>

#include "platform/message_box.h"
#include "platform/utf16.h"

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

int box(const std::string& title, const std::string& text, UINT flags) {
  auto t = Utf8ToUtf16(title);
  auto m = Utf8ToUtf16(text);
  return MessageBoxW(nullptr, m ? m->c_str() : L"", t ? t->c_str() : L"", flags | MB_SETFOREGROUND);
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

MessageBoxes& SystemMessageBoxes() {
  static nativeBoxes b;
  return b;
}

}  // namespace tandril::platform
