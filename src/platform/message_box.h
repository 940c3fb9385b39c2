// The native message box: information, warning and error notes, and a Yes/No
// question. On Linux without a display the boxes are written to standard error
// and the question is answered on standard input; the desktop side puts its
// own boxes in their place when there is a display.
#pragma once

#include <string>

#include "core/error.h"

namespace tandril::platform {

// The system's own message box with the flags and answers of the Windows one
// (MB_ICONERROR, MB_YESNO, …; IDOK, IDYES, …). Windows: MessageBoxW with no
// owner, brought to the front; a text or title it cannot take, or a failing
// call, is an error. Linux: the text on standard error and answer 0 (the
// desktop side shows the real box when there is a display).
Result<int> NativeMessageBox(const std::string& title, const std::string& text, unsigned flags);

enum class MessageIcon { Information, Warning, Error };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void Show(MessageIcon icon, const std::string& title, const std::string& text) = 0;
  // Warning icon, "No" as the default; true only when the user answers Yes.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
};

MessageBoxes& SystemMessageBoxes();
// Makes SystemMessageBoxes return `boxes` from now on (nullptr: the built-in ones).
void SetSystemMessageBoxes(MessageBoxes* boxes);

}  // namespace tandril::platform
