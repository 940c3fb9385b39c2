// The native message box: information, warning and error notes, and a Yes/No
// question. On Linux, until the desktop side exists, the boxes are written to
// standard error and the question is answered on standard input.
#pragma once

#include <string>

namespace tandril::platform {

enum class MessageIcon { Information, Warning, Error };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void Show(MessageIcon icon, const std::string& title, const std::string& text) = 0;
  // Warning icon, "No" as the default; true only when the user answers Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
};

MessageBoxes& SystemMessageBoxes();

}  // namespace tandril::platform
