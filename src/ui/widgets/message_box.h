// The desktop side's message box: the Windows message box's flags and answers
// (platform/message_box.h), shown as a themed QMessageBox with the same icon,
// buttons and default button. Installed as the process's box at start, so that
// every platform::ShowMessageBox of the desktop process shows this one.
#pragma once

#include <QMessageBox>
#include <memory>
#include <string>

#include "platform/message_box.h"

namespace tandril::ui {

namespace mb = platform::mb;

// The box as the flags describe it, not yet shown.
std::unique_ptr<QMessageBox> NewMessageBox(const std::string& title, const std::string& text, unsigned flags);
// The answer for the button the user pressed; 0 when the box was closed without one.
int AnswerOf(const QMessageBox& box);

// Whether windows can be shown to a person: false without a display and on
// Qt's offscreen and minimal platforms.
bool HasDisplay();

// The box, modal, on the process's application (created when there is none
// yet); without a display the native one (on Linux: standard error, answer 0).
int DesktopMessageBox(const std::string& title, const std::string& text, unsigned flags);
// Makes DesktopMessageBox the box of platform::ShowMessageBox in this process.
void InstallDesktopMessageBox();

}  // namespace tandril::ui
