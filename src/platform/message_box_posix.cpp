#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/message_box.h"

namespace tandril::platform {

Result<int> NativeMessageBox(const std::string& title, const std::string& text, unsigned flags) {
  std::fprintf(stderr, "\n[%s]\n%s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  // Only a Yes/No question is answered here, the other boxes are just told.
  const unsigned buttons = flags & 0x0F;
  if (buttons != mb::YesNo && buttons != mb::YesNoCancel) return 0;
  // Anything but "y" or "yes" is No; no input at all (no terminal) is a box
  // closed without an answer.
  std::fprintf(stderr, "[y/N] ");
  std::fflush(stderr);
  std::string line;
  if (!std::getline(std::cin, line)) return 0;
  std::string answer;
  for (char c : line)
    if (!std::isspace(static_cast<unsigned char>(c)))
      answer += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes" ? mb::IdYes : mb::IdNo;
}

}  // namespace tandril::platform
