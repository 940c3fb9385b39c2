#include <cstdio>

#include "app/desktop.h"
#include "platform/message_box.h"

namespace tandril::app {

// A user who started tandril.exe from Explorer has no console to read: the
// same words come as a box.
void tellNoDesktop(const std::string& text) {
  std::fprintf(stderr, "tandril: %s", text.c_str());
  std::string shown = text;
  if (!shown.empty() && shown[0] >= 'a' && shown[0] <= 'z') shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  platform::ShowMessageBox("Tandril", shown, platform::mb::IconInformation);
}

const char* noDesktopHint() {
  return "The sync service runs without it: install it with \"tandril.exe --install\" as administrator. "
         "\"tandril.exe --status\" shows each tenant's state.\n";
}

}  // namespace tandril::app
