#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/message_box.h"

namespace tandril::platform {

namespace {

void print(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "\n[%s]\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

class stderrBoxes final : public MessageBoxes {
 public:
  void Show(MessageIcon, const std::string& title, const std::string& text) override { print(title, text); }

  // Anything but "y" or "yes" is No, also the end of the input (no terminal).
  bool AskYesNo(const std::string& title, const std::string& text) override {
    print(title, text);
    std::fprintf(stderr, "[y/N] ");
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) return false;
    std::string answer;
    for (char c : line)
      if (!std::isspace(static_cast<unsigned char>(c)))
        answer += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return answer == "y" || answer == "yes";
  }
};

}  // namespace

Result<int> NativeMessageBox(const std::string& title, const std::string& text, unsigned) {
  print(title, text);
  return 0;
}

namespace {
MessageBoxes* replacement = nullptr;
}  // namespace

MessageBoxes& SystemMessageBoxes() {
  static stderrBoxes b;
  return replacement ? *replacement : b;
}

void SetSystemMessageBoxes(MessageBoxes* boxes) { replacement = boxes; }

}  // namespace tandril::platform
